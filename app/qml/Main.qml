import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The one window. Its content is the unlock gate's place; until the gate exists it holds the
// home screen directly.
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
        sourceComponent: HomeScreen {
            onToggleThemeRequested: window.app.toggleTheme()
        }
    }
}
