pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The home screen's dialogs and sheets: the entry sheet, the delete confirmation, the cloud
// menu and its dialogs, import, backup, plain export and the QR code. The home screen makes them
// once its first cards are on screen, or at once when one is asked for before then.
Item {
    id: dialogs

    required property HomeScreenController controller
    required property BackupController backup
    required property PlainExportController plainExport
    required property QrRevealController qrReveal
    // Nothing covers the home screen and the gate is open: paste, drops and links handed over
    // are taken.
    property bool homeInReach: true

    readonly property alias entrySheet: entrySheet
    readonly property alias deleteDialog: deleteDialog
    readonly property alias cloudMenu: cloudMenu
    readonly property alias changePasswordDialog: changePasswordDialog
    readonly property alias importDialog: importDialog
    readonly property alias removalDialog: removalDialog
    readonly property alias quitDialog: quitDialog
    readonly property alias endToEndOfferDialog: endToEndOfferDialog

    // The user chose to quit with changes the store has not taken.
    signal quitRequested

    // While one of them (or a file dialog of theirs) is open, the home screen is covered.
    readonly property bool covered: entrySheet.visible || deleteDialog.visible || cloudMenu.visible
                                    || changePasswordDialog.visible || deleteAccountDialog.visible
                                    || replaceCloudCopyDialog.visible || importDialog.sheet.visible
                                    || backupDialog.visible || exportLinksDialog.visible
                                    || showQrDialog.visible || removalDialog.visible
                                    || quitDialog.visible || importDialog.fileDialog.visible
                                    || endToEndOfferDialog.visible
                                    || backupDialog.fileDialog.visible
                                    || exportLinksDialog.fileDialog.visible

    EntryDialog {
        id: entrySheet
        objectName: "entrySheet"
        dialog: dialogs.controller.entryDialog
        onShowQrRequested: dialogs.qrReveal.requestQrForEditedEntry()
        onScanScreenRequested: importDialog.scanScreen()
        onImportFileRequested: importDialog.chooseFile()
        onPasteRequested: importDialog.paste()
        onBackupRequested: backupDialog.open()
        onExportLinksRequested: exportLinksDialog.open()
    }

    BackupDialog {
        id: backupDialog
        objectName: "backupDialog"
        controller: dialogs.backup
    }
    ExportLinksDialog {
        id: exportLinksDialog
        objectName: "exportLinksDialog"
        controller: dialogs.plainExport
    }
    ShowQrDialog {
        id: showQrDialog
        objectName: "showQrDialog"
        controller: dialogs.qrReveal
    }
    AlertDialog {
        id: deleteDialog
        objectName: "deleteDialog"

        property TokenCard card
        // The entry asked about, so the vault changing meanwhile cannot make it delete another.
        property int index: -1
        property string key
        property string displayName

        function ask(card) {
            deleteDialog.card = card
            index = card.index
            key = dialogs.controller.entryKey(card.index)
            displayName = card.displayName
            open()
        }

        title: Texts.deleteEntryTitle
        text: Texts.deleteEntryContent(displayName)
        onAccepted: {
            card = null
            dialogs.controller.deleteEntry(index, key)
        }
        onRejected: {
            if (card)
                card.swipe.close()
            card = null
        }

        TextButton {
            objectName: "deleteCancelButton"
            text: Texts.cancel
            onClicked: deleteDialog.reject()
        }
        TextButton {
            objectName: "deleteConfirmButton"
            text: Texts.deleteButton
            danger: true
            onClicked: deleteDialog.accept()
        }
    }

    CloudMenuSheet {
        id: cloudMenu
        objectName: "cloudMenu"
        home: dialogs.controller
        onDeleteAccountRequested: deleteAccountDialog.open()
        onReplaceCloudCopyRequested: replaceCloudCopyDialog.open()
    }
    ChangePasswordDialog {
        id: changePasswordDialog
        objectName: "changePasswordDialog"
        controller: dialogs.controller.changePasswordDialog
    }

    AlertDialog {
        id: deleteAccountDialog
        objectName: "deleteAccountDialog"
        title: Texts.deleteAccount
        text: Texts.deleteAccountContent
        onAccepted: dialogs.controller.startDeleteAccount()

        TextButton {
            objectName: "deleteAccountCancel"
            text: Texts.cancel
            onClicked: deleteAccountDialog.reject()
        }
        TextButton {
            objectName: "deleteAccountConfirm"
            text: Texts.deleteButton
            danger: true
            onClicked: deleteAccountDialog.accept()
        }
    }

    AlertDialog {
        id: replaceCloudCopyDialog
        objectName: "replaceCloudCopyDialog"
        title: Texts.replaceCloudCopyTitle
        text: Texts.replaceCloudCopyContent
        onAccepted: dialogs.controller.startReplaceCloudVault()

        TextButton {
            objectName: "replaceCloudCopyCancel"
            text: Texts.cancel
            onClicked: replaceCloudCopyDialog.reject()
        }
        TextButton {
            objectName: "replaceCloudCopyConfirm"
            text: Texts.replaceButton
            danger: true
            onClicked: replaceCloudCopyDialog.accept()
        }
    }

    // A sync would remove more than half of this device's entries: the user decides. Every way
    // of closing but Remove keeps them.
    AlertDialog {
        id: removalDialog
        objectName: "removalDialog"
        title: Texts.removeEntriesTitle
        text: Texts.removeEntriesContent(dialogs.controller.pendingRemoval)
        onAccepted: dialogs.controller.confirmRemoval(true)
        onRejected: dialogs.controller.confirmRemoval(false)

        TextButton {
            objectName: "removalKeepButton"
            text: Texts.keepEntries
            onClicked: removalDialog.reject()
        }
        TextButton {
            objectName: "removalRemoveButton"
            text: Texts.removeButton
            danger: true
            onClicked: removalDialog.accept()
        }
    }

    // After a sign-in to an account the service can read: move it to end-to-end encryption?
    // Every way of closing but Turn on leaves it as it is (and asks again at the next sign-in).
    AlertDialog {
        id: endToEndOfferDialog
        objectName: "endToEndOfferDialog"
        title: Texts.endToEndOfferTitle
        text: Texts.endToEndOfferContent
        onAccepted: dialogs.controller.answerEndToEndOffer(true)
        onRejected: dialogs.controller.answerEndToEndOffer(false)

        TextButton {
            objectName: "endToEndNotNowButton"
            text: Texts.notNow
            onClicked: endToEndOfferDialog.reject()
        }
        TextButton {
            objectName: "endToEndTurnOnButton"
            text: Texts.turnOn
            onClicked: endToEndOfferDialog.accept()
        }
    }

    AlertDialog {
        id: quitDialog
        objectName: "quitDialog"
        title: Texts.quitUnsavedTitle
        text: Texts.quitUnsavedContent
        onAccepted: dialogs.quitRequested()

        TextButton {
            objectName: "quitCancelButton"
            text: Texts.cancel
            onClicked: quitDialog.reject()
        }
        TextButton {
            objectName: "quitAnywayButton"
            text: Texts.quitAnyway
            danger: true
            onClicked: quitDialog.accept()
        }
    }

    ImportDialog {
        id: importDialog
        objectName: "importDialog"
        anchors.fill: parent
        home: dialogs.controller
        homeInReach: dialogs.homeInReach
    }
}
