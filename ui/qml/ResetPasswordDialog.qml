pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// Second dialog of the password reset: the token from the e-mail and the new password. Confirm
// sends a request each time it is pressed and leaves the dialog open; the controller asks for it
// to close when a reply arrives. Every way of closing is reported to the controller.
AlertDialog {
    id: dialog

    required property CloudAuthScreenController controller

    title: Texts.enterResetToken
    initialFocus: tokenField
    onAccepted: dialog.controller.resetDialogClosed()
    onRejected: dialog.controller.resetDialogClosed()

    Connections {
        target: dialog.controller
        function onResetDialogCloseRequested() { dialog.close() }
    }

    fields: [
        OutlinedTextField {
            id: tokenField
            objectName: "resetTokenField"
            width: parent ? parent.width : 0
            label: Texts.enterResetToken
            leadingIconName: "key"
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            text: dialog.controller.resetToken
            onTextEdited: dialog.controller.resetToken = text
        },
        OutlinedTextField {
            objectName: "newPasswordField"
            width: parent ? parent.width : 0
            label: Texts.enterNewPassword
            leadingIconName: "lock_outline"
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            text: dialog.controller.newPassword
            onTextEdited: dialog.controller.newPassword = text
        }
    ]

    TextButton {
        objectName: "resetCancelButton"
        text: Texts.cancel
        onClicked: dialog.close()
    }
    FilledButton {
        objectName: "confirmResetButton"
        text: Texts.confirm
        onClicked: dialog.controller.confirmReset()
    }
}
