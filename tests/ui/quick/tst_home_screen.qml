import QtQuick
import QtTest
import Kestrim.Theme
import Kestrim.Ui

Item {
    id: root
    width: 440
    height: 850

    Component {
        id: homeComponent
        HomeScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "HomeScreen"
        when: windowShown

        property var home
        property var list

        function init() {
            TestSupport.resetStore()
            home = createTemporaryObject(homeComponent, root)
            list = findChild(home, "vaultList")
            tryCompare(list, "count", 3)
            waitForRendering(list)
            // The dialogs are made once the cards are on screen.
            tryVerify(() => findChild(home, "homeDialogs") !== null)
        }

        function cleanup() {
            const dialog = findChild(home, "deleteDialog")
            if (dialog.opened)
                dialog.close()
            const sheet = findChild(home, "entrySheet")
            if (sheet.opened)
                sheet.close()
        }

        function swipeTowardsStart(card) {
            mouseDrag(card, card.width - 10, card.height / 2, -card.width * 0.9, 0)
        }

        function test_swipeFromStartEdgeDoesNothing() {
            const card = list.itemAtIndex(0)
            mouseDrag(card, 10, card.height / 2, card.width * 0.9, 0)
            wait(300)
            compare(card.swipe.position, 0)
            verify(!findChild(home, "deleteDialog").opened)
        }

        function test_swipeAnsweredWithCancelKeepsTheEntry() {
            const card = list.itemAtIndex(1)
            swipeTowardsStart(card)
            const dialog = findChild(home, "deleteDialog")
            tryVerify(() => dialog.opened)
            compare(dialog.text, "\"Bravo\"\nThis action cannot be undone.")
            mouseClick(findChild(dialog.contentItem, "deleteCancelButton"))
            tryCompare(card.swipe, "position", 0)
            compare(list.count, 3)
            compare(TestSupport.vaultWrites(), 0)
        }

        function test_swipeAnsweredWithDeleteRemovesAndSaves() {
            const card = list.itemAtIndex(2)
            swipeTowardsStart(card)
            const dialog = findChild(home, "deleteDialog")
            tryVerify(() => dialog.opened)
            // An entry without a name is called by its domain.
            compare(dialog.text, "\"charlie.example\"\nThis action cannot be undone.")
            mouseClick(findChild(dialog.contentItem, "deleteConfirmButton"))
            tryCompare(list, "count", 2)
            tryVerify(() => TestSupport.vaultWrites() === 1)
            verify(TestSupport.storedVault().indexOf("charlie") < 0)
            verify(TestSupport.storedVault().indexOf("Bravo") > 0)
        }

        function test_longPressOpensTheDialogPrefilled() {
            const card = list.itemAtIndex(1)
            mousePress(card, 40, card.height / 2)
            const sheet = findChild(home, "entrySheet")
            tryVerify(() => sheet.opened, 3000)
            mouseRelease(card, 40, card.height / 2)
            compare(findChild(sheet.contentItem, "serviceField").text, "Bravo")
            compare(home.controller.entryDialog.editing, true)
            compare(home.controller.entryDialog.digitsIndex, 1)
        }

        function test_codesFollowTheClock() {
            // Entry 0 is the RFC 6238 seed: 287082 in the step of t = 59 s, 359152 one step on.
            TestSupport.setClock(home.controller, 59000)
            const card = list.itemAtIndex(0)
            tryCompare(findChild(card, "code"), "text", "287 082", 3000)
            compare(findChild(card, "nextCode").text, "359 152")
            TestSupport.setClock(home.controller, 60000)
            tryCompare(findChild(card, "code"), "text", "359 152", 3000)
        }

        function test_clickOnTheCodeCopiesItUnformatted() {
            const card = list.itemAtIndex(0)
            const code = findChild(card, "code")
            mouseClick(code)
            const copied = TestSupport.clipboardText()
            compare(copied.length, 6)
            verify(/^[0-9]{6}$/.test(copied))
            compare(code.text.replace(" ", ""), copied)
            compare(findChild(home, "messageBar").text, "Code copied!")
            verify(!findChild(home, "entrySheet").opened)
        }

        // The keyboard alone.
        function tabUntil(found) {
            for (let i = 0; i < 12 && !found(); ++i)
                keyClick(Qt.Key_Tab)
            verify(found(), "Tab never reached the wanted control")
        }
        function focusCard(index) {
            tabUntil(() => list.activeFocus)
            list.currentIndex = index
            tryVerify(() => list.itemAtIndex(index).activeFocus)
        }

        function test_tabAndArrowsWalkTheScreen() {
            tabUntil(() => findChild(home, "themeButton").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(findChild(home, "cloudButton").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(list.itemAtIndex(0).activeFocus)
            keyClick(Qt.Key_Down)
            verify(list.itemAtIndex(1).activeFocus)
            keyClick(Qt.Key_Tab)
            verify(list.itemAtIndex(2).activeFocus)
            // After the last card Tab leaves the list for the add button, Shift+Tab comes back.
            keyClick(Qt.Key_Tab)
            verify(findChild(home, "addButton").activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(list.itemAtIndex(2).activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(list.itemAtIndex(1).activeFocus)
            keyClick(Qt.Key_Home)
            compare(list.currentIndex, 0)
            keyClick(Qt.Key_End)
            compare(list.currentIndex, 2)
            keyClick(Qt.Key_PageUp)
            compare(list.currentIndex, 0)
        }

        function test_keysOnACard_data() {
            return [
                { tag: "Enter copies", card: 0, key: Qt.Key_Return, modifiers: Qt.NoModifier, digits: 6 },
                { tag: "Ctrl+C copies", card: 1, key: Qt.Key_C, modifiers: Qt.ControlModifier, digits: 8 },
            ]
        }
        function test_keysOnACard(data) {
            focusCard(data.card)
            keyClick(data.key, data.modifiers)
            const copied = TestSupport.clipboardText()
            compare(copied.length, data.digits)
            compare(findChild(list.itemAtIndex(data.card), "code").text.replace(" ", ""), copied)
            compare(findChild(home, "messageBar").text, "Code copied!")
        }

        function test_editByKeyboard() {
            focusCard(1)
            keyClick(Qt.Key_F2)
            const sheet = findChild(home, "entrySheet")
            tryVerify(() => sheet.opened)
            const field = findChild(sheet.contentItem, "serviceField")
            verify(field.activeFocus)
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_2)
            keyClick(Qt.Key_Return)
            tryVerify(() => !sheet.visible)
            tryVerify(() => TestSupport.vaultWrites() === 1)
            verify(TestSupport.storedVault().indexOf("\"Bravo2\"") > 0)
            // The focus is back on the card that was edited.
            tryVerify(() => list.itemAtIndex(1).activeFocus)
        }

        function test_addByKeyboardWithAdvancedChoices() {
            keySequence("Ctrl+N")
            const sheet = findChild(home, "entrySheet")
            tryVerify(() => sheet.opened)
            keyClick(Qt.Key_D)
            keyClick(Qt.Key_E)
            keyClick(Qt.Key_Tab) // user
            keyClick(Qt.Key_Tab) // domain
            keyClick(Qt.Key_Tab) // secret
            verify(findChild(sheet.contentItem, "secretField").activeFocus)
            for (const k of [Qt.Key_M, Qt.Key_Z, Qt.Key_X, Qt.Key_W])
                keyClick(k)
            keyClick(Qt.Key_Tab)
            const advanced = findChild(sheet.contentItem, "advancedButton")
            verify(advanced.activeFocus)
            keyClick(Qt.Key_Space)
            verify(home.controller.entryDialog.showAdvanced)
            keyClick(Qt.Key_Tab)
            const algorithm = findChild(sheet.contentItem, "algorithmChoice")
            verify(algorithm.activeFocus)
            keyClick(Qt.Key_Down) // SHA256
            compare(home.controller.entryDialog.algorithm, "SHA256")
            keyClick(Qt.Key_Tab) // digits
            keyClick(Qt.Key_Tab) // period
            keyClick(Qt.Key_Tab) // cancel
            keyClick(Qt.Key_Tab) // save
            verify(findChild(sheet.contentItem, "saveButton").activeFocus)
            keyClick(Qt.Key_Space)
            tryCompare(list, "count", 4)
            tryVerify(() => TestSupport.vaultWrites() === 1)
            verify(TestSupport.storedVault().indexOf(
                       "{\"name\":\"de\",\"username\":\"\",\"issuer\":\"\",\"secret\":\"MZXW\",\"algorithm\":\"SHA256\"") > 0)
        }

        // The dialogs wait until the first cards are drawn, but one asked for earlier comes at once.
        function test_aDialogAskedForBeforeTheCardsOpens() {
            const early = createTemporaryObject(homeComponent, root)
            verify(findChild(early, "homeDialogs") === null)
            early.controller.showEntryDialog(-1)
            const sheet = findChild(early, "entrySheet")
            verify(sheet)
            tryVerify(() => sheet.opened)
            sheet.close()
            tryVerify(() => !sheet.visible)
        }

        function test_escapeCancelsTheEntryDialog() {
            keySequence("Ctrl+N")
            const sheet = findChild(home, "entrySheet")
            tryVerify(() => sheet.opened)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)
            compare(list.count, 3)
            compare(TestSupport.vaultWrites(), 0)
        }

        function test_deleteByKeyboard() {
            focusCard(2)
            keyClick(Qt.Key_Delete)
            const dialog = findChild(home, "deleteDialog")
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape) // counts as no
            tryVerify(() => !dialog.visible)
            compare(list.count, 3)
            tryVerify(() => list.itemAtIndex(2).activeFocus)

            // The safe answer has the focus, with its ring: Enter there keeps the entry.
            keyClick(Qt.Key_Delete)
            tryVerify(() => dialog.opened)
            const cancel = findChild(dialog.contentItem, "deleteCancelButton")
            tryVerify(() => cancel.activeFocus)
            verify(cancel.visualFocus)
            keyClick(Qt.Key_Return)
            tryVerify(() => !dialog.visible)
            compare(list.count, 3)
            tryVerify(() => list.itemAtIndex(2).activeFocus)

            // Tab, then Enter on "Delete", deletes.
            keyClick(Qt.Key_Delete)
            tryVerify(() => dialog.opened)
            tryVerify(() => cancel.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(findChild(dialog.contentItem, "deleteConfirmButton").activeFocus)
            keyClick(Qt.Key_Return)
            tryCompare(list, "count", 2)
            tryVerify(() => TestSupport.vaultWrites() === 1)
            verify(TestSupport.storedVault().indexOf("charlie") < 0)
            // The focus stays in the list, on the card that took the deleted one's place.
            // The view moves its current index in its next layout pass, after the count.
            tryVerify(() => list.activeFocus)
            tryCompare(list, "currentIndex", 1)
        }

        // "Import from file…" by keys: the add sheet closes and Qt's own file dialog (no desktop
        // dialog under the test platform) has the keyboard; Tab stays in it, Escape closes it and
        // the keyboard is back on the card.
        function test_importFileDialogByKeys() {
            focusCard(1)
            keySequence("Ctrl+N")
            const sheet = findChild(home, "entrySheet")
            tryVerify(() => sheet.opened)
            const button = findChild(sheet.contentItem, "importFileButton")
            button.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            const fileDialog = findChild(home, "importFileDialog")
            tryCompare(fileDialog, "visible", true)
            tryVerify(() => !sheet.visible)
            const inFileDialog = () => {
                for (let item = home.Window.activeFocusItem; item; item = item.parent)
                    if (item.objectName === "fileDialogListView")
                        return true
                return false
            }
            tryVerify(inFileDialog)
            keyClick(Qt.Key_Tab)
            verify(!list.activeFocus && !list.itemAtIndex(1).activeFocus)
            keyClick(Qt.Key_Escape)
            tryCompare(fileDialog, "visible", false)
            tryVerify(() => list.itemAtIndex(1).activeFocus)
        }

        // Bringing accounts in and taking them out start from the add sheet, by keys as well.
        function test_addSheetCarriesTheTransferActions() {
            const sheet = findChild(home, "entrySheet")
            keySequence("Ctrl+N")
            tryVerify(() => sheet.opened)
            for (const name of ["scanScreenButton", "importFileButton", "pasteButton",
                                "backupButton", "exportLinksButton"])
                verify(findChild(sheet.contentItem, name).visible, name)

            // Shift+Tab from the first field reaches the actions above it. A pasted account
            // link comes back in the sheet, filled in.
            TestSupport.setClipboardText("otpauth://totp/Pasted:me?secret=JBSWY3DPEHPK3PXQ")
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(findChild(sheet.contentItem, "pasteButton").activeFocus)
            keyClick(Qt.Key_Space)
            tryCompare(home.controller.entryDialog, "serviceName", "Pasted")
            tryVerify(() => sheet.opened)
            compare(findChild(sheet.contentItem, "serviceField").text, "Pasted")

            // A link that cannot be imported says why under the secret field.
            const secret = findChild(sheet.contentItem, "secretField")
            const problem = findChild(sheet.contentItem, "secretProblem")
            verify(!problem.visible)
            TestSupport.setClipboardText("otpauth://hotp/Bank:me?secret=JBSWY3DP&counter=1")
            secret.forceActiveFocus()
            secret.selectAll()
            keySequence(StandardKey.Paste)
            tryVerify(() => problem.visible)
            compare(problem.text, home.controller.entryDialog.secretProblem)
            verify(problem.text !== "")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !sheet.visible)

            // The backup closes the sheet and asks for its password.
            keySequence("Ctrl+N")
            tryVerify(() => sheet.opened)
            mouseClick(findChild(sheet.contentItem, "backupButton"))
            const backup = findChild(home, "backupDialog")
            tryVerify(() => backup.opened)
            tryVerify(() => !sheet.visible)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !backup.visible)

            // Editing an account offers none of them.
            focusCard(0)
            keyClick(Qt.Key_F2)
            tryVerify(() => sheet.opened)
            verify(!findChild(sheet.contentItem, "importActions").visible)
            verify(!findChild(sheet.contentItem, "exportActions").visible)
            compare(list.count, 3)
        }

        function test_appBarButtonsByKeyboard() {
            const spy = signalSpy.createObject(home, { target: home, signalName: "toggleThemeRequested" })
            tabUntil(() => findChild(home, "themeButton").activeFocus)
            keyClick(Qt.Key_Space)
            compare(spy.count, 1)
            keyClick(Qt.Key_Tab)
            verify(findChild(home, "cloudButton").activeFocus)
        }

        function test_cardsSpeakOnce() {
            TestSupport.setClock(home.controller, 59000)
            const card = list.itemAtIndex(0)
            tryCompare(findChild(card, "code"), "text", "287 082", 3000)
            compare(card.Accessible.name, "Alpha, a@example.com, code 287 082, 1 second left")
            compare(card.Accessible.description, "Next code 359 152")
            compare(list.itemAtIndex(1).Accessible.name.indexOf("Bravo, code "), 0)
            compare(findChild(home, "addButton").Accessible.name, "Add Account")
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
