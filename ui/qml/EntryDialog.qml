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

    title: sheet.dialog.editing ? Texts.editEntry : Texts.addAccount
    // In edit mode: the stored account is to be shown as a QR code.
    signal showQrRequested
    // In add mode: accounts brought in from elsewhere, or all of them taken out. The sheet
    // closes first; the home screen carries the request out.
    signal scanScreenRequested
    signal importFileRequested
    signal pasteRequested
    signal backupRequested
    signal exportLinksRequested

    function closeAnd(request) {
        close()
        request()
    }

    // The fields show the dialog's values when it opens, and again when it is filled anew while
    // open (a pasted link). The sheet may be made after the dialog was opened.
    function fill() {
        serviceField.text = sheet.dialog.serviceName
        userField.text = sheet.dialog.username
        domainField.text = sheet.dialog.domain
        secretField.text = sheet.dialog.secret
    }
    Connections {
        target: sheet.dialog
        function onOpened() { sheet.fill() }
        function onCloseRequested() { sheet.close() }
    }
    onAboutToShow: fill()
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
        // Instead of typing: a QR code on the screen, a file, or what the clipboard holds.
        ColumnLayout {
            objectName: "importActions"
            Layout.fillWidth: true
            visible: !sheet.dialog.editing
            spacing: 0
            TextButton {
                objectName: "scanScreenButton"
                iconName: "qr_code_scanner"
                text: Texts.scanScreen
                onClicked: sheet.closeAnd(sheet.scanScreenRequested)
            }
            TextButton {
                objectName: "importFileButton"
                iconName: "file_open"
                text: Texts.importFromFile
                onClicked: sheet.closeAnd(sheet.importFileRequested)
            }
            TextButton {
                objectName: "pasteButton"
                iconName: "content_paste"
                text: Texts.pasteLinkOrQr
                onClicked: sheet.closeAnd(sheet.pasteRequested)
            }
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
        // Why a pasted account link cannot be imported; it stays in the field as typed.
        Text {
            objectName: "secretProblem"
            Layout.fillWidth: true
            Layout.topMargin: -Theme.spacingMedium
            leftPadding: Theme.spacingLarge
            visible: text !== ""
            text: sheet.dialog.secretProblem
            font: Theme.bodySmall
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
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

        // Taking every account out: an encrypted backup or a plain list of links.
        Rectangle {
            Layout.fillWidth: true
            visible: !sheet.dialog.editing
            implicitHeight: 1
            color: Theme.outlineVariant
        }
        ColumnLayout {
            objectName: "exportActions"
            Layout.fillWidth: true
            visible: !sheet.dialog.editing
            spacing: 0
            TextButton {
                objectName: "backupButton"
                iconName: "enhanced_encryption"
                text: Texts.backupMenu
                onClicked: sheet.closeAnd(sheet.backupRequested)
            }
            TextButton {
                objectName: "exportLinksButton"
                iconName: "no_encryption"
                text: Texts.exportLinksMenu
                onClicked: sheet.closeAnd(sheet.exportLinksRequested)
            }
        }
    }
}
