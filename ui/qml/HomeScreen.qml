pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme
import Kestrim.Ui

// The vault: app bar with the word mark and the theme and cloud buttons, the list of token
// cards (or the empty-vault hint), the add button and the transient messages.
Item {
    id: root

    readonly property alias controller: controller

    signal toggleThemeRequested

    HomeScreenController {
        id: controller
    }
    Component.onCompleted: controller.start()

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    Rectangle {
        id: appBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Theme.appBarHeight
        color: list.contentY > list.originY ? Theme.surfaceContainer : Theme.surface
        z: 2

        KestrimLogo {
            anchors { left: parent.left; leftMargin: Theme.spacingLarge; verticalCenter: parent.verticalCenter }
        }
        Row {
            anchors { right: parent.right; rightMargin: Theme.spacingSmall; verticalCenter: parent.verticalCenter }
            spacing: Theme.spacingXSmall
            IconButton {
                objectName: "themeButton"
                iconName: Theme.dark ? "light_mode" : "dark_mode"
                toolTipText: Theme.dark ? Texts.lightMode : Texts.darkMode
                onClicked: root.toggleThemeRequested()
            }
            IconButton {
                objectName: "cloudButton"
                iconName: !controller.signedIn ? "cloud_off"
                        : controller.cloudVaultUnreadable ? "sync_problem" : "cloud_done"
                iconColor: !controller.signedIn ? Theme.onSurfaceVariant
                         : controller.cloudVaultUnreadable ? Theme.danger : Theme.success
                toolTipText: Texts.cloudSync
                onClicked: controller.cloudButtonClicked()
            }
        }
    }

    // The stored vault cannot be read (a locked keyring, say): said for as long as it lasts.
    Rectangle {
        id: unavailableBanner
        objectName: "storedVaultUnavailableBanner"
        anchors { left: parent.left; right: parent.right; top: appBar.bottom; margins: Theme.spacingLarge; topMargin: Theme.spacingSmall }
        visible: controller.storedVaultUnavailable
        height: visible ? bannerColumn.implicitHeight + 32 : 0
        radius: Theme.cornerMedium
        color: Theme.surfaceContainerHighest
        Accessible.role: Accessible.AlertMessage
        Accessible.name: Texts.storedVaultUnavailable

        Column {
            id: bannerColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spacingLarge }
            spacing: Theme.spacingSmall
            Row {
                width: parent.width
                spacing: Theme.spacingMedium
                Icon {
                    name: "warning"
                    color: Theme.danger
                }
                Text {
                    width: parent.width - 36
                    text: Texts.storedVaultUnavailable
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }
            }
            TextButton {
                objectName: "retryLoadButton"
                anchors.right: parent.right
                text: Texts.tryAgain
                onClicked: controller.retryLoad()
            }
        }
    }

    ListView {
        id: list
        objectName: "vaultList"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                  top: unavailableBanner.visible ? unavailableBanner.bottom : appBar.bottom }
        model: controller.entries
        spacing: Theme.spacingMedium
        topMargin: Theme.spacingSmall
        bottomMargin: 96 // keeps the last card clear of the add button
        leftMargin: Theme.spacingLarge
        rightMargin: Theme.spacingLarge
        // Only cards in view exist, so codes are computed for visible entries alone.
        cacheBuffer: 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: TokenCard {
            width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
            home: controller
            onEditRequested: controller.showEntryDialog(index)
            onDeleteRequested: deleteDialog.ask(this)
        }

        remove: Transition {
            NumberAnimation { property: "x"; to: -list.width; duration: 200; easing.type: Easing.InCubic }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: 200; easing.type: Easing.OutCubic }
        }
    }

    Text {
        objectName: "emptyVaultText"
        anchors.centerIn: list
        width: parent.width - 64
        visible: controller.vaultEmpty && !controller.storedVaultUnavailable
        text: Texts.emptyVault
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Fab {
        objectName: "addButton"
        anchors { right: parent.right; bottom: parent.bottom; margins: Theme.spacingLarge }
        iconName: "add"
        onClicked: controller.showEntryDialog(-1)
    }

    EntryDialog {
        id: entrySheet
        objectName: "entrySheet"
        dialog: controller.entryDialog
    }
    Connections {
        target: controller
        function onEntryDialogRequested() { entrySheet.open() }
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
            key = controller.entryKey(card.index)
            displayName = card.displayName
            open()
        }

        title: Texts.deleteEntryTitle
        text: Texts.deleteEntryContent(displayName)
        onAccepted: {
            card = null
            controller.deleteEntry(index, key)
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
        home: controller
        onDeleteAccountRequested: deleteAccountDialog.open()
        onReplaceCloudCopyRequested: replaceCloudCopyDialog.open()
    }
    Connections {
        target: controller
        function onCloudMenuRequested() { cloudMenu.open() }
        function onChangePasswordDialogRequested() { changePasswordDialog.open() }
        function onCloudAuthScreenRequested(screen) { authPage.show(screen) }
    }

    ChangePasswordDialog {
        id: changePasswordDialog
        objectName: "changePasswordDialog"
        controller: controller.changePasswordDialog
    }

    AlertDialog {
        id: deleteAccountDialog
        objectName: "deleteAccountDialog"
        title: Texts.deleteAccount
        text: Texts.deleteAccountContent
        onAccepted: controller.startDeleteAccount()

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
        onAccepted: controller.startReplaceCloudVault()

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

    Snackbar {
        objectName: "messageBar"
        text: controller.messages.text
        shown: controller.messages.shown
        bottomMargin: 88
    }

    // The cloud account page, a full page above everything else here while it is open.
    CloudAuthPageHost {
        id: authPage
        objectName: "cloudAuthPage"
        anchors.fill: parent
        z: 10
    }
}
