import QtQuick
import QtTest
import Kestrim.Theme
import Kestrim.Ui

Item {
    id: root
    width: 440
    height: 850

    Component {
        id: lockedPageComponent
        LockedPage {
            anchors.fill: parent
        }
    }

    Component {
        id: gateComponent
        BiometricWrapper {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: authenticateSpy
        signalName: "authenticateRequested"
    }

    TestCase {
        name: "LockedPage"
        when: windowShown

        function test_buttonPresentAndEnabled() {
            const page = createTemporaryObject(lockedPageComponent, root)
            authenticateSpy.clear()
            authenticateSpy.target = page
            const button = findChild(page, "authenticateButton")
            verify(button)
            verify(button.visible)
            verify(button.enabled)
            compare(button.text, "Authenticate")
            compare(button.iconName, "fingerprint")
            compare(findChild(page, "padlock").color, Theme.seed)
            compare(findChild(page, "prompt").text, "Unlock to view your 2FA codes")
            mouseClick(button)
            compare(authenticateSpy.count, 1)
        }

        function test_errorTextShownInRedWhenSet() {
            const page = createTemporaryObject(lockedPageComponent, root)
            const error = findChild(page, "errorText")
            verify(!error.visible)
            page.errorMessage = "Authentication agent went away"
            verify(error.visible)
            compare(error.text, "Authentication agent went away")
            compare(error.color, Theme.danger)
            compare(error.font.pixelSize, 12)
            page.errorMessage = ""
            verify(!error.visible)
        }
    }

    TestCase {
        name: "BiometricWrapper"
        when: windowShown

        // No polkit authority answers (as on this machine): the spinner gives way to the home
        // screen without a prompt.
        function test_opensAtOnceWithoutAuthority() {
            TestSupport.useNoAuthority()
            const gate = createTemporaryObject(gateComponent, root)
            verify(findChild(gate, "gateSpinner"))
            tryVerify(() => gate.homeScreen !== null)
            compare(gate.homeScreen.objectName, "homeScreen")
            verify(!findChild(gate, "lockedPage"))
        }

        function test_cancelledPromptLeavesLockedPageAndButtonAsksAgain() {
            TestSupport.usePrompt()
            const gate = createTemporaryObject(gateComponent, root)
            tryVerify(() => findChild(gate, "lockedPage") !== null)
            compare(TestSupport.prompts(), 1)
            const page = findChild(gate, "lockedPage")
            verify(!findChild(page, "errorText").visible)
            verify(gate.homeScreen === null)
            mouseClick(findChild(page, "authenticateButton"))
            compare(TestSupport.prompts(), 2)
            verify(gate.homeScreen === null)
        }
    }
}
