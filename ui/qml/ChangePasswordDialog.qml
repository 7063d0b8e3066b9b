pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The password change: a new password and its confirmation, both masked. Confirm lets the
// controller check them; it closes the dialog only when they pass. Any other close is a no.
AlertDialog {
    id: dialog

    required property ChangePasswordDialogController controller

    title: Texts.changePassword
    initialFocus: newPasswordField
    // Escape, a click outside and Cancel all end here; after a passing Confirm this is a no-op.
    onRejected: dialog.controller.cancel()

    Connections {
        target: dialog.controller
        function onCloseRequested() { dialog.close() }
    }

    fields: [
        Text {
            objectName: "changePasswordError"
            width: parent ? parent.width : 0
            visible: text !== ""
            text: dialog.controller.errorText
            font.pixelSize: 13
            font.family: Theme.bodyMedium.family
            // The scheme's error colour: red, and readable on the dialog in both themes.
            color: Theme.error
            wrapMode: Text.Wrap
        },
        OutlinedTextField {
            id: newPasswordField
            objectName: "changePasswordNewField"
            width: parent ? parent.width : 0
            label: Texts.enterNewPassword
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            text: dialog.controller.newPassword
            onTextEdited: dialog.controller.newPassword = text
            onAccepted: confirmationField.forceActiveFocus()
        },
        OutlinedTextField {
            id: confirmationField
            objectName: "changePasswordConfirmField"
            width: parent ? parent.width : 0
            label: Texts.confirmNewPassword
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            text: dialog.controller.confirmation
            onTextEdited: dialog.controller.confirmation = text
            onAccepted: dialog.controller.confirm()
        }
    ]

    TextButton {
        objectName: "changePasswordCancel"
        text: Texts.cancel
        onClicked: dialog.reject()
    }
    FilledButton {
        objectName: "changePasswordConfirm"
        text: Texts.confirm
        onClicked: dialog.controller.confirm()
    }
}
