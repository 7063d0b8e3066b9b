pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Kestrim.Theme
import Kestrim.Ui

// The encrypted backup: the backup password twice, then a file to save to. The controller checks
// the fields and writes the file; the dialog closes only once the file is complete, and stays
// open with the reason when it is not. Escape, Cancel and a click outside close it without a
// backup, except while the file is being written.
AlertDialog {
    id: dialog

    required property BackupController controller
    readonly property alias fileDialog: fileDialog

    title: Texts.backupTitle
    text: Texts.backupExplanation
    closePolicy: dialog.controller.busy ? T.Popup.NoAutoClose
                                        : T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    onAboutToShow: dialog.controller.beginBackup()
    initialFocus: passwordField
    onRejected: dialog.controller.cancelBackup()

    // The passwords are checked and the user verified; then: where to save.
    function chooseFile() {
        dialog.controller.confirmBackup()
    }
    function openFileDialog() {
        fileDialog.currentFolder = dialog.controller.defaultFolder
        fileDialog.selectedFile = dialog.controller.defaultFolder + "/" + dialog.controller.backupFileName
        fileDialog.open()
    }
    // The file dialog's answer (a file URL).
    function saveTo(file) {
        dialog.controller.writeBackup(file)
    }

    Connections {
        target: dialog.controller
        function onBackupVerified() { dialog.openFileDialog() }
        function onBackupFinished(ok) {
            if (ok)
                dialog.accept()
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "backupFileDialog"
        // Qt looks for the window once, when the dialog is created, and may find none yet; its
        // own (non-native) file dialog then never shows.
        parentWindow: dialog.parent ? dialog.parent.Window.window : null
        title: Texts.saveBackup
        fileMode: FileDialog.SaveFile
        defaultSuffix: "kestrim"
        nameFilters: [Texts.backupFileFilter]
        onAccepted: dialog.saveTo(selectedFile)
    }

    fields: [
        Text {
            objectName: "backupError"
            width: parent ? parent.width : 0
            visible: text !== ""
            text: dialog.controller.backupError
            font: Theme.bodyMedium
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        },
        OutlinedTextField {
            id: passwordField
            objectName: "backupPasswordField"
            width: parent ? parent.width : 0
            label: Texts.backupPassword
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            enabled: !dialog.controller.busy
            text: dialog.controller.backupPassword
            onTextEdited: dialog.controller.backupPassword = text
            onAccepted: confirmationField.forceActiveFocus()
            Accessible.name: Texts.backupPassword
        },
        OutlinedTextField {
            id: confirmationField
            objectName: "backupConfirmationField"
            width: parent ? parent.width : 0
            label: Texts.repeatBackupPassword
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            enabled: !dialog.controller.busy
            text: dialog.controller.backupConfirmation
            onTextEdited: dialog.controller.backupConfirmation = text
            onAccepted: dialog.chooseFile()
            Accessible.name: Texts.repeatBackupPassword
        }
    ]

    TextButton {
        objectName: "backupCancel"
        text: Texts.cancel
        enabled: !dialog.controller.busy
        onClicked: dialog.reject()
    }
    FilledButton {
        objectName: "backupSave"
        text: Texts.saveBackup
        busy: dialog.controller.busy || dialog.controller.verifying
        enabled: !busy
        Accessible.role: Accessible.Button
        Accessible.name: Texts.saveBackup
        onClicked: dialog.chooseFile()
    }
}
