import QtQuick
import QtTest
import Kestrim.Theme
import Kestrim.Ui

// The import sheet by keyboard alone: the accounts found, Space to check, Tab to move, Enter to
// import, Escape to cancel, and the password of an encrypted file.
Item {
    id: root
    width: 440
    height: 850

    Component {
        id: screenComponent
        Item {
            id: screenItem
            anchors.fill: parent
            readonly property HomeScreenController home: ScreenFactory.homeScreen(screenItem)
            property alias importDialog: importDialog
            Component.onCompleted: home.start()
            ImportDialog {
                id: importDialog
                home: screenItem.home
            }
        }
    }

    TestCase {
        name: "ImportDialog"
        when: windowShown

        property var screen
        property var importer
        property var sheet

        function init() {
            TestSupport.resetStore()
            screen = createTemporaryObject(screenComponent, root)
            tryCompare(screen.home, "vaultEmpty", false)
            importer = screen.importDialog.controller
            sheet = screen.importDialog.sheet
        }

        function cleanup() {
            if (sheet && sheet.opened)
                sheet.close()
        }

        function openPreview(file) {
            importer.importFile(TestSupport.sampleUrl(file))
            tryCompare(importer, "stage", ImportController.Preview)
            tryCompare(sheet, "opened", true)
        }

        function accountRow(index) {
            return findChild(sheet.contentItem, "importAccount" + index)
        }

        function test_keysCheckMoveAndImport() {
            openPreview("aegis_plain.json")
            const list = findChild(sheet.contentItem, "importAccountList")
            compare(list.count, 2)
            // The vault already holds GitHub's secret: marked and unchecked.
            const first = accountRow(0)
            const second = accountRow(1)
            verify(!first.checked)
            verify(first.existing)
            compare(first.Accessible.description, Texts.alreadyInVault)
            verify(second.checked)
            tryVerify(() => first.activeFocus)
            verify(first.visualFocus)

            keyClick(Qt.Key_Space)
            verify(first.checked)
            keyClick(Qt.Key_Tab)
            verify(second.activeFocus)
            keyClick(Qt.Key_Space)
            verify(!second.checked)
            compare(importer.accounts.checkedCount, 1)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            tryCompare(importer, "stage", ImportController.Closed)
            tryCompare(sheet, "visible", false)
            tryVerify(() => TestSupport.storedVault().indexOf("example.org") >= 0)
            compare(TestSupport.storedNames(), ["Alpha", "Bravo", "", "GitHub", "example.org"])
        }

        function test_tabReachesTheButtons() {
            openPreview("andotp_plain.json")
            tryVerify(() => accountRow(0).activeFocus)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            const cancel = findChild(sheet.contentItem, "importCancelButton")
            verify(cancel.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(findChild(sheet.contentItem, "importConfirmButton").activeFocus)
        }

        // The sheet places the focus once more when it has slid in; a Tab pressed before then
        // must not be undone.
        function test_focusMovedWhileOpeningStays() {
            openPreview("andotp_plain.json")
            tryVerify(() => accountRow(0).activeFocus)
            keyClick(Qt.Key_Tab)
            verify(accountRow(1).activeFocus)
            sheet.focusFirst(true) // what the sheet does when it has opened
            // Deferred calls run in the order they were asked for: once this one has run, so has
            // the sheet's.
            let ran = false
            Qt.callLater(() => { ran = true })
            tryVerify(() => ran)
            verify(accountRow(1).activeFocus)
        }

        function test_escapeCancels() {
            openPreview("andotp_plain.json")
            tryVerify(() => accountRow(0).activeFocus)
            const before = TestSupport.storedVault()
            keyClick(Qt.Key_Escape)
            tryCompare(importer, "stage", ImportController.Closed)
            tryCompare(sheet, "visible", false)
            compare(TestSupport.storedVault(), before)
            compare(screen.home.entries.rowCount(), 3)
        }

        function test_passwordByKeyboard() {
            importer.importFile(TestSupport.sampleUrl("twofas_encrypted.2fas"))
            tryCompare(importer, "stage", ImportController.Password)
            tryCompare(sheet, "opened", true)
            const field = findChild(sheet.contentItem, "importPasswordField")
            tryVerify(() => field.activeFocus)
            compare(field.Accessible.name, Texts.password)
            keyClick(Qt.Key_W)
            keyClick(Qt.Key_Return)
            tryCompare(findChild(sheet.contentItem, "importProblem"), "text", Texts.wrongImportPassword)
            compare(importer.stage, ImportController.Password)
            compare(field.text, "") // the field keeps no password once it is handed on
            tryVerify(() => field.activeFocus)
            for (const key of "twofas-pass")
                keyClick(key)
            keyClick(Qt.Key_Return)
            tryCompare(importer, "stage", ImportController.Preview)
            tryVerify(() => accountRow(0) && accountRow(0).activeFocus)
            compare(findChild(sheet.contentItem, "importSkipped").visible, true)
        }

        function test_pasteShortcutOpensTheEntryDialogForALink() {
            TestSupport.setClipboardText("otpauth://totp/Paste:me?secret=JBSWY3DPEHPK3PXQ")
            let requested = 0
            const count = () => ++requested
            screen.home.entryDialogRequested.connect(count)
            keySequence(StandardKey.Paste)
            tryCompare(screen.home.entryDialog, "serviceName", "Paste")
            compare(requested, 1)
            screen.home.entryDialogRequested.disconnect(count)
        }
    }
}
