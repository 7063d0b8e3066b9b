import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The one window. Its one top-level screen is the unlock gate, which shows the home screen once
// the user has passed.
Window {
    id: window

    required property QtObject app

    width: 440
    height: 850
    visible: true
    title: Texts.appTitle
    color: Theme.surface

    Binding {
        target: Theme
        property: "dark"
        value: window.app.dark
    }

    Loader {
        id: gate
        objectName: "gate"
        anchors.fill: parent
        sourceComponent: BiometricWrapper {
            onToggleThemeRequested: window.app.toggleTheme()
        }
    }
}
