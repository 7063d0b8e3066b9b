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

        // ---- What is covered is out of reach ----

        readonly property string link: "otpauth://totp/Example:erin?secret=JBSWY3DPEHPK3PXP&issuer=Example"

        // A gate open on the two stored accounts, the first card with the keyboard focus.
        function openGate() {
            TestSupport.dropWaitingLinks()
            TestSupport.storeVault()
            TestSupport.usePromptThatVerifies()
            const gate = createTemporaryObject(gateComponent, root)
            tryVerify(() => gate.homeScreen !== null)
            const home = gate.homeScreen
            const list = findChild(home, "vaultList")
            tryCompare(list, "count", 2)
            tryVerify(() => home.madeDialogs !== null)
            list.currentIndex = 0
            list.forceActiveFocus(Qt.TabFocusReason)
            verify(list.currentItem.activeFocus)
            return { gate: gate, home: home, list: list, card: list.currentItem }
        }

        // What the input did to the home screen.
        function effect(home) {
            const dialogs = home.madeDialogs
            if (dialogs && dialogs.entrySheet.visible)
                return "entry"
            if (dialogs && dialogs.deleteDialog.visible)
                return "delete"
            if (dialogs && dialogs.importDialog.sheet.visible)
                return "import"
            if (home.controller.messages.shown && home.controller.messages.text === Texts.codeCopied)
                return "copied"
            return "nothing"
        }

        function cover(how, at) {
            if (how === "idle") {
                TestSupport.idleFor(5)
            } else if (how === "session") {
                TestSupport.lockSession()
            } else if (how === "cloud page") {
                at.home.controller.cloudButtonClicked()
                tryVerify(() => findChild(at.home, "loginEmailField") !== null)
            } else if (how === "sheet") {
                at.home.madeDialogs.cloudMenu.open()
                tryCompare(at.home.madeDialogs.cloudMenu, "opened", true)
            } else if (how === "dialog") {
                at.home.madeDialogs.quitDialog.open()
                tryCompare(at.home.madeDialogs.quitDialog, "opened", true)
            }
        }

        function uncover(how, at) {
            if (how === "idle" || how === "session") {
                mouseClick(findChild(at.gate, "authenticateButton"))
                tryVerify(() => at.gate.homeScreen !== null)
            } else if (how === "cloud page") {
                keyClick(Qt.Key_Escape)
                tryVerify(() => findChild(at.home, "loginEmailField") === null)
            } else if (how === "sheet") {
                at.home.madeDialogs.cloudMenu.close()
                tryCompare(at.home.madeDialogs.cloudMenu, "visible", false)
            } else if (how === "dialog") {
                at.home.madeDialogs.quitDialog.close()
                tryCompare(at.home.madeDialogs.quitDialog, "visible", false)
            }
        }

        function send(input, at) {
            if (input === "Ctrl+N") {
                keyClick(Qt.Key_N, Qt.ControlModifier)
            } else if (input === "Ctrl+V with a link") {
                TestSupport.setClipboard(link)
                keyClick(Qt.Key_V, Qt.ControlModifier)
            } else if (input === "F2") {
                keyClick(Qt.Key_F2)
            } else if (input === "Delete") {
                keyClick(Qt.Key_Delete)
            } else if (input === "Enter") {
                keyClick(Qt.Key_Return)
            } else if (input === "dropped file") {
                verify(TestSupport.dropFile(at.gate, link))
            } else if (input === "link handed over") {
                TestSupport.handOver(link)
            } else if (input === "accessible press on a card") {
                TestSupport.pressAccessibly(at.card)
            }
        }

        // Each input once with nothing covering the home screen (what it does there: a dropped
        // file opens the import preview), and once
        // under each cover (nothing, and no secret shown; a handed-over link waits for the
        // cover to go).
        function test_coveredHomeTakesNothing_data() {
            const inputs = {
                "Ctrl+N": "entry", "Ctrl+V with a link": "entry", "F2": "entry", "Delete": "delete",
                "Enter": "copied", "dropped file": "import", "link handed over": "entry",
                "accessible press on a card": "copied",
            }
            const rows = []
            for (const state of ["nothing", "idle", "session", "cloud page", "sheet", "dialog"]) {
                for (const input in inputs)
                    rows.push({ tag: state + " / " + input, state: state, input: input,
                                effect: state === "nothing" ? inputs[input] : "nothing" })
            }
            return rows
        }

        function test_coveredHomeTakesNothing(data) {
            const at = openGate()
            cover(data.state, at)
            send(data.input, at)
            if (data.effect !== "nothing") {
                tryVerify(() => effect(at.home) === data.effect, 5000, effect(at.home))
                return
            }
            // Work the input queued, if any, has run once a call queued after it has.
            const markers = TestSupport.markersRun()
            TestSupport.queueMarker()
            tryVerify(() => TestSupport.markersRun() > markers)
            compare(effect(at.home), "nothing")
            compare(at.list.count, 2)
            if (data.input !== "link handed over")
                return
            // The link waits for the cover to go, then opens.
            compare(TestSupport.waitingLinks(), 1)
            uncover(data.state, at)
            tryVerify(() => effect(at.home) === "entry", 5000, effect(at.home))
            compare(TestSupport.waitingLinks(), 0)
        }

        // Behind the locked page and the cloud page, a screen reader finds no card, no code and
        // no control of the home screen; with nothing in front, it finds them.
        function test_coveredHomeIsOutOfTheTree_data() {
            return [
                { tag: "nothing in front", state: "nothing", inTree: true },
                { tag: "locked again when idle", state: "idle", inTree: false },
                { tag: "locked with the session", state: "session", inTree: false },
                { tag: "cloud page", state: "cloud page", inTree: false },
                { tag: "a sheet", state: "sheet", inTree: false },
            ]
        }

        function test_coveredHomeIsOutOfTheTree(data) {
            const at = openGate()
            cover(data.state, at)
            const tree = TestSupport.accessibleTree(at.gate)
            const cards = tree.filter(n => n.indexOf("Alpha") >= 0 || n.indexOf("Bravo") >= 0)
            const addButton = tree.filter(n => n.indexOf("|" + Texts.addAccount + "|") >= 0)
            compare(cards.length > 0, data.inTree, tree.join("\n"))
            compare(addButton.length > 0, data.inTree, tree.join("\n"))
            if (data.state === "cloud page") {
                verify(tree.some(n => n.indexOf("|" + Texts.email + "|") >= 0), tree.join("\n"))
                // The masked field is named by its label too.
                verify(tree.some(n => n.indexOf("|" + Texts.password + "|") >= 0), tree.join("\n"))
            }
            // Uncovered, all of it is back.
            uncover(data.state, at)
            tryVerify(() => TestSupport.accessibleTree(at.gate).some(n => n.indexOf("Alpha") >= 0))
        }

        // After the gate opens again (and after the cloud page closes), the card that had the
        // keyboard has it again: F2 edits it, ↓ moves on.
        function test_focusReturnsWhereItWas_data() {
            return [
                { tag: "unlocked", state: "idle" },
                { tag: "cloud page closed", state: "cloud page" },
                { tag: "sheet closed", state: "sheet" },
            ]
        }

        function test_focusReturnsWhereItWas(data) {
            const at = openGate()
            keyClick(Qt.Key_Down)
            verify(at.list.itemAtIndex(1).activeFocus)
            cover(data.state, at)
            verify(!at.list.itemAtIndex(1).activeFocus)
            uncover(data.state, at)
            tryVerify(() => at.list.itemAtIndex(1).activeFocus)
            keyClick(Qt.Key_F2)
            tryVerify(() => effect(at.home) === "entry")
            compare(at.home.controller.entryDialog.serviceName, "Bravo")
        }

        // A link given on the command line (the desktop's otpauth handler starting the app)
        // waits behind the gate and opens once it is passed: an account link in the filled entry
        // sheet, a transfer link in the import preview.
        function test_linkGivenAtStart_data() {
            const migration = "otpauth-migration://offline?data=CioKCkhlbGxvId6tvu8SDE1pZ3JhdGVkOmtpbR" +
                "oITWlncmF0ZWQgASgBMAIQARgBIAAoKg%3D%3D"
            return [
                { tag: "account link, gate asks", link: link, prompt: true, effect: "entry" },
                { tag: "account link, nothing to ask", link: link, prompt: false, effect: "entry" },
                { tag: "transfer link, gate asks", link: migration, prompt: true, effect: "import" },
            ]
        }

        function test_linkGivenAtStart(data) {
            TestSupport.dropWaitingLinks()
            TestSupport.storeVault()
            TestSupport.handOver(data.link)
            if (data.prompt)
                TestSupport.usePrompt()
            else
                TestSupport.useNoAuthority()
            const gate = createTemporaryObject(gateComponent, root)
            if (data.prompt) {
                tryVerify(() => findChild(gate, "lockedPage") !== null)
                compare(TestSupport.waitingLinks(), 1)
                TestSupport.usePromptThatVerifies()
                mouseClick(findChild(gate, "authenticateButton"))
            }
            tryVerify(() => gate.homeScreen !== null)
            tryVerify(() => effect(gate.homeScreen) === data.effect, 5000, effect(gate.homeScreen))
            compare(TestSupport.waitingLinks(), 0)
            if (data.effect === "entry")
                compare(gate.homeScreen.controller.entryDialog.serviceName, "Example")
        }
    }
}
