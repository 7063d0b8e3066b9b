import QtQuick
import QtQuick.Window
import Kestrim.Theme
import Kestrim.Ui

// No `pragma ComponentBehavior: Bound` here: Qt 6.4's Loader cannot create a component of a bound
// file (it gives the item a context of its own, which a bound component refuses). The components
// below reach this file's ids through the enclosing context instead; qmllint cannot follow that,
// and the lines that do it say so.

// The one window. Its one top-level screen is the unlock gate, which shows the home screen once
// the user has passed.
Window {
    id: window

    // The application object (KestrimAuthApp): not a QML type, so qmllint cannot see its members;
    // the three lines that use them say so.
    required property QtObject app

    // 440 × 850 where the screen has room, never more than its free area (a laptop at 1366 × 768,
    // or a screen scaled to 200 %): the list and the dialogs scroll, so everything stays within
    // reach down to the minimum size.
    readonly property int preferredWidth: 440
    readonly property int preferredHeight: 850
    // Room for the window's title bar and frame, which the free area does not leave out.
    readonly property int frameAllowance: 48

    width: Math.min(preferredWidth, Screen.desktopAvailableWidth)
    height: Math.min(preferredHeight, Screen.desktopAvailableHeight - frameAllowance)
    minimumWidth: 320
    minimumHeight: 320
    visible: true
    title: Texts.appTitle
    color: Theme.surface

    // The remembered theme from the first frame on; a switch later fades to the other one.
    Component.onCompleted: Theme.showDark(window.app.dark) // qmllint disable type
    Connections {
        target: window.app
        function onThemeModeChanged() { Theme.dark = window.app.dark } // qmllint disable type
    }

    Loader {
        id: gate
        objectName: "gate"
        anchors.fill: parent
        focus: true
        sourceComponent: BiometricWrapper {
            focus: true
            onToggleThemeRequested: window.app.toggleTheme() // qmllint disable type unqualified
        }
    }
}
