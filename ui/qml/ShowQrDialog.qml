pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// One account as a QR code, to move it to a phone. The controller leads: the question first,
// then the verification, then the code. The dialog opens when the controller asks and closes
// whenever the controller has hidden the code (for example when the window loses focus); any
// close of the dialog hides it too.
AlertDialog {
    id: dialog

    required property QrRevealController controller
    readonly property bool asking: controller.qrState === QrRevealController.Confirming
                                   || controller.qrState === QrRevealController.Verifying
    readonly property bool shown: controller.qrState === QrRevealController.Shown

    title: dialog.shown ? dialog.controller.qrAccount : Texts.showQrTitle
    text: dialog.shown ? Texts.qrScanHint : Texts.showQrWarning

    initialFocus: showButton
    onRejected: dialog.controller.hideQr()
    onAccepted: dialog.controller.hideQr()
    onShownChanged: {
        if (dialog.shown)
            doneButton.forceActiveFocus(Qt.TabFocusReason)
    }

    Connections {
        target: dialog.controller
        function onQrDialogRequested() { dialog.open() }
        function onQrChanged() {
            if (dialog.controller.qrState === QrRevealController.Hidden && dialog.visible)
                dialog.close()
        }
    }

    fields: [
        Text {
            objectName: "qrAccountName"
            width: parent ? parent.width : 0
            visible: dialog.asking
            text: dialog.controller.qrAccount
            font: Theme.titleMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
        },
        Text {
            objectName: "qrError"
            width: parent ? parent.width : 0
            visible: text !== "" && dialog.asking
            text: dialog.controller.qrError
            font: Theme.bodyMedium
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        },
        Row {
            objectName: "qrVerifying"
            visible: dialog.controller.qrState === QrRevealController.Verifying
            spacing: Theme.spacingMedium
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                running: parent.visible
                size: 20
                strokeWidth: 2.5
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.waitingForVerification
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        },
        // Black on white in both themes: phones read dark modules on a light ground best.
        QrCodeItem {
            id: code
            objectName: "qrCode"
            visible: dialog.shown
            anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
            width: parent ? Math.min(parent.width, 288) : 288
            height: width
            text: dialog.controller.qrLink
            Accessible.role: Accessible.Graphic
            Accessible.name: Texts.qrCodeImage
        },
        Text {
            objectName: "qrUnverifiedNote"
            width: parent ? parent.width : 0
            visible: dialog.shown && dialog.controller.qrShownUnverified
            text: Texts.qrShownWithoutVerification
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    ]

    TextButton {
        objectName: "qrCancel"
        visible: dialog.asking
        text: Texts.cancel
        onClicked: dialog.reject()
    }
    FilledButton {
        id: showButton
        objectName: "qrShow"
        visible: dialog.asking
        text: Texts.showButton
        busy: dialog.controller.qrState === QrRevealController.Verifying
        enabled: dialog.controller.qrState === QrRevealController.Confirming
        Accessible.role: Accessible.Button
        Accessible.name: Texts.showButton
        onClicked: dialog.controller.confirmQr()
    }
    FilledButton {
        id: doneButton
        objectName: "qrDone"
        visible: dialog.shown
        text: Texts.done
        Accessible.role: Accessible.Button
        Accessible.name: Texts.done
        onClicked: dialog.accept()
    }
}
