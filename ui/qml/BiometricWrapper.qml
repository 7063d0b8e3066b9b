import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The unlock gate, the window's one top-level screen: a spinner while the verification service
// is probed, the locked page until the user has passed, then the home screen for good.
Item {
    id: root

    readonly property alias controller: controller
    // The home screen once the gate has opened; null before.
    readonly property Item homeScreen: controller.authenticated ? content.item : null

    signal toggleThemeRequested

    BiometricWrapperController {
        id: controller
    }
    Component.onCompleted: controller.startAfterFirstFrame(root)

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    Loader {
        id: content
        objectName: "gateContent"
        anchors.fill: parent
        sourceComponent: controller.authenticated ? homeComponent
                       : controller.checking ? spinnerComponent : lockedComponent
    }

    Component {
        id: spinnerComponent
        Item {
            id: spinnerPage
            objectName: "gateSpinner"
            // Appears only when the check takes a moment: a quick answer shows no flash, and the
            // window's first frame stays a plain surface.
            property bool shown: false
            Timer {
                interval: 150
                running: true
                onTriggered: spinnerPage.shown = true
            }
            Spinner {
                anchors.centerIn: parent
                visible: spinnerPage.shown
                running: visible
            }
        }
    }

    Component {
        id: lockedComponent
        LockedPage {
            objectName: "lockedPage"
            errorMessage: controller.errorMessage
            onAuthenticateRequested: controller.requestAuthentication()
        }
    }

    Component {
        id: homeComponent
        HomeScreen {
            objectName: "homeScreen"
            onToggleThemeRequested: root.toggleThemeRequested()
        }
    }
}
