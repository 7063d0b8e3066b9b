import QtQuick
import Kestrim.Ui

// No `pragma ComponentBehavior: Bound` here: Qt 6.4's Loader cannot create a component of a bound
// file (it gives the item a context of its own, which a bound component refuses). The components
// below reach this file's ids through the enclosing context instead; qmllint cannot follow that,
// and the lines that do it say so.

// Holds the cloud account page while it is open: a full page above the home screen that slides
// in from the end edge and goes when its controller closes.
Loader {
    id: host

    property CloudAuthScreenController screen: null

    function show(screen) {
        host.screen = screen
        host.active = true
    }

    active: false
    focus: active
    sourceComponent: pageComponent
    // The page takes the keyboard at once (its first field, see the page's onCompleted): the home
    // screen underneath is out of reach.
    onLoaded: host.forceActiveFocus(Qt.OtherFocusReason)

    // The page is opaque to input as well: nothing reaches the home screen underneath.
    MouseArea {
        anchors.fill: parent
        z: -1
        enabled: host.active
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    Component {
        id: pageComponent
        CloudAuthScreen {
            id: page
            controller: host.screen // qmllint disable unqualified
            focus: true
            // Within the page's focus scope, so the host taking the keyboard once loaded gives it
            // to this field.
            Component.onCompleted: page.focusFirstField()
            // Escape and Alt+Left (back) leave the page.
            Keys.onEscapePressed: host.screen.close() // qmllint disable unqualified
            Keys.onPressed: (event) => {
                if (event.matches(StandardKey.Back)) {
                    host.screen.close()
                    event.accepted = true
                }
            }
            NumberAnimation on x {
                from: host.width // qmllint disable unqualified
                to: 0
                duration: 250
                easing.type: Easing.OutCubic
            }
        }
    }

    Connections {
        target: host.screen
        function onClosed() {
            host.active = false
            host.screen = null
        }
    }
}
