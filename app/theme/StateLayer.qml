import QtQuick

// Hover and press feedback of Material 3: a film of the content colour over the container.
Rectangle {
    property bool hovered: false
    property bool pressed: false
    property bool focused: false

    opacity: pressed ? 0.12 : (focused ? 0.12 : (hovered ? 0.08 : 0))
    Behavior on opacity {
        NumberAnimation {
            duration: 90
        }
    }
}
