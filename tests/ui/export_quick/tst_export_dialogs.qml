import QtQuick
import QtTest
import Kestrim.Theme
import Kestrim.Ui

// The backup, plain export and QR dialogs driven by the keyboard alone.
Item {
    id: root
    width: 440
    height: 850

    // Made once the window is shown, as the app makes its screen inside its window.
    Component {
        id: screenComponent
        Item {
            id: screenItem
            readonly property HomeScreenController home: ScreenFactory.homeScreen(screenItem)
            readonly property BackupController backup: ScreenFactory.backup(
                screenItem, screenItem.home.vaultSession, screenItem.home.messages)
            readonly property PlainExportController plainExport: ScreenFactory.plainExport(
                screenItem, screenItem.home.vaultSession, screenItem.home.messages)
            readonly property QrRevealController qrReveal: ScreenFactory.qrReveal(
                screenItem, screenItem.home.vaultSession, screenItem.home.messages, screenItem.home.entryDialog)
            property alias backupDialog: backupDialog
            property alias linksDialog: linksDialog
            property alias qrDialog: qrDialog
            BackupDialog {
                id: backupDialog
                controller: screenItem.backup
            }
            ExportLinksDialog {
                id: linksDialog
                controller: screenItem.plainExport
            }
            ShowQrDialog {
                id: qrDialog
                controller: screenItem.qrReveal
            }
        }
    }

    TestCase {
        name: "ExportDialogs"
        when: windowShown

        property var home
        property var backup
        property var plainExport
        property var qrReveal
        property var backupDialog
        property var linksDialog
        property var qrDialog

        function initTestCase() {
            const screen = screenComponent.createObject(root) // for every test of the case
            home = screen.home
            backup = screen.backup
            plainExport = screen.plainExport
            qrReveal = screen.qrReveal
            backupDialog = screen.backupDialog
            linksDialog = screen.linksDialog
            qrDialog = screen.qrDialog
            home.start()
            tryCompare(home, "vaultEmpty", false)
        }

        function cleanup() {
            for (const popup of [backupDialog, linksDialog, qrDialog]) {
                if (popup.fileDialog && popup.fileDialog.visible)
                    popup.fileDialog.close()
                if (popup.visible)
                    popup.close()
                tryCompare(popup, "visible", false)
            }
            TestSupport.removeFiles()
        }

        function field(popup, name) {
            return findChild(popup.contentItem, name)
        }

        function type(text) {
            for (const c of text)
                keyClick(c)
        }

        function openBackup() {
            backupDialog.open()
            tryCompare(backupDialog, "opened", true)
            tryVerify(() => field(backupDialog, "backupPasswordField").activeFocus)
        }

        function test_backupPasswordsByKeys_data() {
            return [
                { tag: "empty", password: "", confirmation: "", error: Texts.backupPasswordEmpty },
                { tag: "too short", password: "short", confirmation: "short",
                  error: Texts.passwordTooShort },
                { tag: "mismatch", password: "long enough", confirmation: "long enougH",
                  error: Texts.passwordsDoNotMatch },
            ]
        }
        function test_backupPasswordsByKeys(data) {
            openBackup()
            type(data.password)
            keyClick(Qt.Key_Tab)
            verify(field(backupDialog, "backupConfirmationField").activeFocus)
            type(data.confirmation)
            keyClick(Qt.Key_Return)
            compare(field(backupDialog, "backupError").text, data.error)
            verify(backupDialog.opened)
            verify(!backupDialog.fileDialog.visible)
            // Escape closes it without a file, and the next opening starts empty.
            keyClick(Qt.Key_Escape)
            tryCompare(backupDialog, "visible", false)
            compare(backup.backupPassword, "")
            openBackup()
            compare(field(backupDialog, "backupPasswordField").text, "")
            compare(field(backupDialog, "backupError").text, "")
        }

        function test_backupWrittenByKeys() {
            openBackup()
            type("backup password")
            keyClick(Qt.Key_Return) // on to the confirmation
            verify(field(backupDialog, "backupConfirmationField").activeFocus)
            type("backup password")
            // The user is verified before the file is chosen.
            TestSupport.nextVerification(true)
            const asked = TestSupport.verifications()
            keyClick(Qt.Key_Return)
            tryCompare(backupDialog.fileDialog, "visible", true)
            compare(TestSupport.verifications(), asked + 1)
            compare(field(backupDialog, "backupError").text, "")
            // The file dialog's answer.
            backupDialog.fileDialog.close()
            backupDialog.saveTo(TestSupport.fileUrl("keys.kestrim"))
            tryCompare(backupDialog, "visible", false, 20000)
            verify(TestSupport.fileExists("keys.kestrim"))
            verify(home.messages.text.indexOf("keys.kestrim") >= 0)
        }

        function test_backupButtonsByTab() {
            openBackup()
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            const cancel = findChild(backupDialog, "backupCancel")
            verify(cancel.activeFocus)
            verify(cancel.visualFocus)
            keyClick(Qt.Key_Return)
            tryCompare(backupDialog, "visible", false)
        }

        function test_plainExportByKeys() {
            linksDialog.open()
            tryCompare(linksDialog, "opened", true)
            // The safe answer has the focus: Enter closes without anything written.
            const cancel = findChild(linksDialog, "exportLinksCancel")
            tryVerify(() => cancel.activeFocus)
            verify(cancel.visualFocus)
            keyClick(Qt.Key_Return)
            tryCompare(linksDialog, "visible", false)
            verify(!plainExport.plainExportConfirmed)

            linksDialog.open()
            tryCompare(linksDialog, "opened", true)
            tryVerify(() => cancel.activeFocus)
            keyClick(Qt.Key_Tab)
            const confirm = findChild(linksDialog, "exportLinksConfirm")
            verify(confirm.activeFocus)
            compare(confirm.Accessible.name, Texts.exportUnprotected)
            // A cancelled verification leaves the warning open and writes nothing.
            TestSupport.nextVerification(false)
            keyClick(Qt.Key_Return)
            verify(linksDialog.opened)
            verify(!linksDialog.fileDialog.visible)
            verify(!plainExport.plainExportConfirmed)
            TestSupport.nextVerification(true)
            keyClick(Qt.Key_Return)
            tryCompare(linksDialog.fileDialog, "visible", true)
            verify(plainExport.plainExportConfirmed)
            // The file dialog's answer.
            verify(linksDialog.saveTo(TestSupport.fileUrl("links.txt")))
            tryCompare(linksDialog, "visible", false)
            const lines = TestSupport.fileText("links.txt").split("\n")
            compare(lines.length, 3)
            verify(lines[0].startsWith("otpauth://totp/Alpha"))
            verify(lines[0].indexOf("secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ") > 0)
        }

        function test_plainExportEscapeWritesNothing() {
            linksDialog.open()
            tryCompare(linksDialog, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(linksDialog, "visible", false)
            verify(!linksDialog.saveTo(TestSupport.fileUrl("links.txt")))
            verify(!TestSupport.fileExists("links.txt"))
        }

        function test_qrByKeys_data() {
            return [
                { tag: "verified", verified: true },
                { tag: "cancelled at the prompt", verified: false },
            ]
        }
        function test_qrByKeys(data) {
            TestSupport.nextVerification(data.verified)
            const before = TestSupport.verifications()
            qrReveal.requestQr(1)
            tryCompare(qrDialog, "opened", true)
            compare(field(qrDialog, "qrAccountName").text, "Bravo")
            verify(!field(qrDialog, "qrCode").visible)
            const show = findChild(qrDialog, "qrShow")
            tryVerify(() => show.activeFocus)
            verify(show.visualFocus) // the default button shows the focus ring
            keyClick(Qt.Key_Return)
            tryVerify(() => TestSupport.verifications() === before + 1)
            if (!data.verified) {
                // Back to the question, nothing shown; Escape closes it.
                tryCompare(qrReveal, "qrState", QrRevealController.Confirming)
                verify(!field(qrDialog, "qrCode").visible)
                keyClick(Qt.Key_Escape)
                tryCompare(qrDialog, "visible", false)
                return
            }
            const code = field(qrDialog, "qrCode")
            tryCompare(code, "visible", true)
            verify(code.valid)
            compare(code.Accessible.name, Texts.qrCodeImage)
            compare(qrDialog.title, "Bravo")
            const done = findChild(qrDialog, "qrDone")
            tryVerify(() => done.activeFocus)
            verify(done.visualFocus)
            keyClick(Qt.Key_Escape)
            tryCompare(qrDialog, "visible", false)
            compare(qrReveal.qrState, QrRevealController.Hidden)
            compare(qrReveal.qrLink, "")
        }
    }
}
