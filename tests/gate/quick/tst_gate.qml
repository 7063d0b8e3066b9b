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
            focus: true // as in the app's window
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

        // Locking again covers the home screen at once, dialogs and all; passing the gate again
        // shows the same home screen, its vault not read a second time.
        function test_lockCoversHomeScreenAndUnlockKeepsIt_data() {
            return [
                { tag: "desktop session locked", trigger: () => TestSupport.lockSession() },
                { tag: "idle for the timeout", trigger: () => TestSupport.idleFor(5) },
            ]
        }

        function test_lockCoversHomeScreenAndUnlockKeepsIt(data) {
            TestSupport.storeVault()
            TestSupport.usePromptThatVerifies()
            const gate = createTemporaryObject(gateComponent, root)
            tryVerify(() => gate.homeScreen !== null)
            const home = gate.homeScreen
            const list = findChild(home, "vaultList")
            tryCompare(list, "count", 2)
            compare(TestSupport.vaultReads(), 1)
            verify(TestSupport.holdsHomeController(gate))
            home.controller.showEntryDialog(-1)
            const sheet = findChild(home, "entrySheet")
            tryCompare(sheet, "opened", true)

            data.trigger()
            // At once, without waiting for a frame or an animation.
            verify(gate.homeScreen === null)
            verify(!home.visible)
            verify(!home.enabled)
            verify(!sheet.visible)
            const page = findChild(gate, "lockedPage")
            verify(page)
            verify(page.visible)
            compare(TestSupport.prompts(), 1) // no prompt until the user asks

            // The locked page has the keyboard: Enter asks for a verification.
            keyClick(Qt.Key_Return)
            compare(TestSupport.prompts(), 2)
            tryVerify(() => gate.homeScreen !== null)
            verify(gate.homeScreen === home)
            verify(home.visible)
            verify(!findChild(gate, "lockedPage"))
            compare(list.count, 2)
            compare(TestSupport.vaultReads(), 1)
            // The keyboard is back on the home screen.
            keyClick(Qt.Key_Down)
            verify(list.currentItem.activeFocus)
        }

        // Before anything has the focus, ↓ goes to the cards: the key has to reach the home
        // screen through the gate.
        function test_arrowWithNothingFocusedGoesToTheCards() {
            TestSupport.storeVault()
            TestSupport.useNoAuthority()
            const gate = createTemporaryObject(gateComponent, root)
            tryVerify(() => gate.homeScreen !== null)
            const list = findChild(gate.homeScreen, "vaultList")
            tryCompare(list, "count", 2)
            verify(gate.homeScreen.activeFocus)
            keyClick(Qt.Key_Down)
            verify(list.currentItem.activeFocus)
            compare(list.currentIndex, 0)
        }

        // A gate that opened without asking has nothing to lock.
        function test_gateWithoutVerificationStaysOpen() {
            TestSupport.useNoAuthority()
            const gate = createTemporaryObject(gateComponent, root)
            tryVerify(() => gate.homeScreen !== null)
            TestSupport.lockSession()
            TestSupport.idleFor(60)
            verify(gate.homeScreen !== null)
            verify(gate.homeScreen.visible)
            verify(!findChild(gate, "lockedPage"))
        }
    }
}
