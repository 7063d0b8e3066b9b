import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// No `pragma ComponentBehavior: Bound` here: Qt 6.4's Loader cannot create a component of a bound
// file (it gives the item a context of its own, which a bound component refuses). The components
// below reach this file's ids through the enclosing context instead; qmllint cannot follow that,
// and the lines that do it say so.

// The unlock gate, the window's one top-level screen: a spinner while the verification service
// is probed, the locked page until the user has passed, then the home screen. When the gate
// locks again the locked page covers the home screen, which is kept as it is (hidden, out of
// reach of keys, pointer and screen readers) and shown again once the user has passed anew.
// The keyboard goes to the page in front: the home screen while the gate is open (back to the
// control that had it before the gate locked), else the spinner or the locked page.
FocusScope {
    id: root

    readonly property BiometricWrapperController controller: ScreenFactory.gate(root)
    // The home screen while the gate is open; null before and while it is locked again.
    readonly property Item homeScreen: root.controller.authenticated ? home.item as Item : null

    signal toggleThemeRequested

    Component.onCompleted: root.controller.startAfterFirstFrame(root)

    Connections {
        target: root.controller
        // Dialogs and menus of the home screen float above the gate: they go at once, without
        // their closing animation.
        function onLocked() {
            root.controller.closePopups(home.item)
            cover.forceActiveFocus()
        }
    }

    // Behind the locked page the home screen is out of sight and out of reach: no key, shortcut,
    // drop, link or screen reader gets to it.
    CoverableLayer {
        id: homeLayer
        objectName: "gateHomeLayer"
        anchors.fill: parent
        covered: !root.controller.authenticated
        visible: !covered
        focus: !covered
        Accessible.name: Texts.appTitle

        Loader {
            id: home
            objectName: "gateHome"
            anchors.fill: parent
            active: root.controller.unlockedOnce
            focus: true
            sourceComponent: homeComponent
        }
    }

    Loader {
        id: cover
        objectName: "gateContent"
        anchors.fill: parent
        active: !root.controller.authenticated
        focus: active
        sourceComponent: root.controller.checking ? spinnerComponent : lockedComponent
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
            focus: true
            errorMessage: root.controller.errorMessage // qmllint disable unqualified
            onAuthenticateRequested: root.controller.requestAuthentication() // qmllint disable unqualified
        }
    }

    Component {
        id: homeComponent
        HomeScreen {
            objectName: "homeScreen"
            focus: true
            onToggleThemeRequested: root.toggleThemeRequested() // qmllint disable unqualified
        }
    }
}
