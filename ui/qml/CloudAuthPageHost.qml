import QtQuick
import Kestrim.Ui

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
    sourceComponent: pageComponent

    Component {
        id: pageComponent
        CloudAuthScreen {
            controller: host.screen
            focus: true
            NumberAnimation on x {
                from: host.width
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
