pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import Kestrim.Theme
import Kestrim.Ui

// The plain export: first the warning that the file holds every secret unprotected. Only the
// red confirmation, and the user's verification after it, lead to the file dialog, and only a
// file chosen after them is written. The
// dialog closes once the file is complete and stays open with the reason when it is not.
AlertDialog {
    id: dialog

    required property PlainExportController controller
    readonly property alias fileDialog: fileDialog

    title: Texts.exportLinksTitle
    text: Texts.exportLinksWarning
    textColor: Theme.onSurface

    onAboutToShow: dialog.controller.beginPlainExport()
    // The safe answer has the focus first.
    initialFocus: cancelButton
    onRejected: dialog.controller.cancelPlainExport()

    function confirmAndChooseFile() {
        dialog.controller.confirmPlainExport()
    }
    Connections {
        target: dialog.controller
        function onPlainExportVerified() { dialog.openFileDialog() }
    }
    function openFileDialog() {
        fileDialog.currentFolder = dialog.controller.defaultFolder
        fileDialog.selectedFile = dialog.controller.defaultFolder + "/" + dialog.controller.linksFileName
        fileDialog.open()
    }
    // The file dialog's answer (a file URL).
    function saveTo(file) {
        const written = dialog.controller.writePlainExport(file)
        if (written)
            dialog.accept()
        return written
    }

    FileDialog {
        id: fileDialog
        objectName: "linksFileDialog"
        // Qt looks for the window once, when the dialog is created, and may find none yet; its
        // own (non-native) file dialog then never shows.
        parentWindow: dialog.parent ? dialog.parent.Window.window : null
        title: Texts.exportLinksMenu
        fileMode: FileDialog.SaveFile
        defaultSuffix: "txt"
        nameFilters: [Texts.textFileFilter]
        onAccepted: dialog.saveTo(selectedFile)
        // No file: the confirmation is not kept for a later one.
        onRejected: dialog.controller.cancelPlainExport()
    }

    fields: [
        Text {
            objectName: "exportLinksError"
            width: parent ? parent.width : 0
            visible: text !== ""
            text: dialog.controller.plainExportError
            font: Theme.bodyMedium
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    ]

    TextButton {
        id: cancelButton
        objectName: "exportLinksCancel"
        text: Texts.cancel
        onClicked: dialog.reject()
    }
    TextButton {
        objectName: "exportLinksConfirm"
        text: Texts.exportUnprotected
        danger: true
        enabled: !dialog.controller.verifying
        onClicked: dialog.confirmAndChooseFile()
    }
}
