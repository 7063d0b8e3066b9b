pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme

// Hover and press feedback of Material 3: a film of the content colour over the container.
Rectangle {
    property bool hovered: false
    property bool pressed: false
    property bool focused: false

    opacity: pressed ? Theme.pressedOpacity : focused ? Theme.focusOpacity : hovered ? Theme.hoverOpacity : 0
    Behavior on opacity {
        NumberAnimation {
            duration: 90
        }
    }
}
