pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// First dialog of the password reset: the warning and the e-mail address the token goes to.
// Send Token answers yes; Cancel and every other way of closing answer no.
AlertDialog {
    id: dialog

    required property CloudAuthScreenController controller

    title: Texts.resetPassword
    text: Texts.resetPasswordWarning
    textColor: Theme.error
    initialFocus: emailField
    onAccepted: dialog.controller.requestDialogAnswer(true)
    onRejected: dialog.controller.requestDialogAnswer(false)

    fields: [
        OutlinedTextField {
            id: emailField
            objectName: "resetEmailField"
            width: parent ? parent.width : 0
            label: Texts.email
            leadingIconName: "mail_outline"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            text: dialog.controller.resetEmail
            onTextEdited: dialog.controller.resetEmail = text
        }
    ]

    TextButton {
        objectName: "resetRequestCancelButton"
        text: Texts.cancel
        onClicked: dialog.reject()
    }
    FilledButton {
        objectName: "sendTokenButton"
        text: Texts.sendToken
        onClicked: dialog.accept()
    }
}
