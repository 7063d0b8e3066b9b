pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrim.Theme
import Kestrim.Ui

// The add/edit sheet. All state lives in the EntryDialogController; the fields are filled from
// it when it opens and report every edit back.
BottomSheet {
    id: sheet

    required property EntryDialogController dialog
    // In edit mode: the stored account is to be shown as a QR code.
    signal showQrRequested

    Connections {
        target: sheet.dialog
        function onOpened() {
            serviceField.text = sheet.dialog.serviceName
            userField.text = sheet.dialog.username
            domainField.text = sheet.dialog.domain
            secretField.text = sheet.dialog.secret
        }
        function onCloseRequested() { sheet.close() }
    }
    onOpened: serviceField.forceActiveFocus()

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: Theme.spacingLarge

        Text {
            Layout.fillWidth: true
            text: sheet.dialog.editing ? Texts.editEntry : Texts.addAccount
            font: Theme.titleLarge
            color: Theme.onSurface
        }
        OutlinedTextField {
            id: serviceField
            onAccepted: sheet.dialog.save()
            objectName: "serviceField"
            Layout.fillWidth: true
            label: Texts.serviceName
            onTextEdited: sheet.dialog.serviceName = text
        }
        OutlinedTextField {
            id: userField
            onAccepted: sheet.dialog.save()
            objectName: "userField"
            Layout.fillWidth: true
            label: Texts.usernameOrEmail
            placeholderText: Texts.usernameHint
            onTextEdited: sheet.dialog.username = text
        }
        OutlinedTextField {
            id: domainField
            onAccepted: sheet.dialog.save()
            objectName: "domainField"
            Layout.fillWidth: true
            label: Texts.domain
            placeholderText: Texts.domainHint
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            onTextEdited: sheet.dialog.domain = text
        }
        OutlinedTextField {
            id: secretField
            onAccepted: sheet.dialog.save()
            objectName: "secretField"
            Layout.fillWidth: true
            label: Texts.secretKey
            monospace: true
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
            onTextEdited: sheet.dialog.secret = text
        }

        // The whole row flips the advanced choices on a click; the button in it is what the
        // keyboard and screen readers reach.
        Item {
            objectName: "advancedRow"
            Layout.fillWidth: true
            implicitHeight: advancedButton.implicitHeight
            TapHandler {
                onTapped: sheet.dialog.showAdvanced = !sheet.dialog.showAdvanced
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            TextButton {
                id: advancedButton
                objectName: "advancedButton"
                text: Texts.advanced
                iconName: sheet.dialog.showAdvanced ? "expand_less" : "expand_more"
                iconTrailing: true
                checked: sheet.dialog.showAdvanced
                Accessible.checkable: true
                Accessible.checked: checked
                onClicked: sheet.dialog.showAdvanced = !sheet.dialog.showAdvanced
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: sheet.dialog.showAdvanced
            spacing: Theme.spacingMedium
            OutlinedComboBox {
                objectName: "algorithmChoice"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: Texts.algorithm
                model: sheet.dialog.algorithmItems
                currentIndex: sheet.dialog.algorithmIndex
                onActivated: (index) => sheet.dialog.algorithm = sheet.dialog.algorithmItems[index]
            }
            OutlinedComboBox {
                objectName: "digitsChoice"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: Texts.digits
                model: sheet.dialog.digitsItems
                currentIndex: sheet.dialog.digitsIndex
                onActivated: (index) => sheet.dialog.digits = sheet.dialog.digitsItems[index]
            }
            OutlinedComboBox {
                objectName: "periodChoice"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: Texts.periodSeconds
                model: sheet.dialog.periodItems
                currentIndex: sheet.dialog.periodIndex
                onActivated: (index) => sheet.dialog.period = sheet.dialog.periodItems[index]
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            spacing: Theme.spacingSmall
            TextButton {
                objectName: "showQrButton"
                visible: sheet.dialog.editing
                text: Texts.showAsQr
                onClicked: sheet.showQrRequested()
            }
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "cancelButton"
                text: Texts.cancel
                onClicked: sheet.close()
            }
            FilledButton {
                objectName: "saveButton"
                text: Texts.save
                onClicked: sheet.dialog.save()
            }
        }
    }
}
