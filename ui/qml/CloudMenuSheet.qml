pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The cloud menu of a signed-in user: the account, whether the service can read its vault (and
// why the last sync failed, when it did),
// then Force Sync (Try again after a failure), Change Password, Logout and Delete Account. Every action closes the sheet first; a click outside only closes it.
BottomSheet {
    id: sheet

    required property HomeScreenController home

    title: Texts.cloudSync
    // The account's avatar, and the column of the protection line's icon below it.
    readonly property int leadWidth: 40
    // The first action has the keyboard focus (Replace after an unreadable copy, else Force Sync).
    onOpened: (replaceAction.visible ? replaceAction : forceSyncAction).forceActiveFocus(Qt.TabFocusReason)

    signal deleteAccountRequested
    signal replaceCloudCopyRequested

    function run(action) {
        close()
        action()
    }

    Row {
        objectName: "cloudAccountRow"
        width: parent.width
        spacing: Theme.spacingLarge

        Rectangle {
            width: sheet.leadWidth
            height: sheet.leadWidth
            radius: sheet.leadWidth / 2
            color: Theme.seed
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                name: "person"
                color: Theme.onSeed
            }
        }
        Column {
            width: parent.width - sheet.leadWidth - Theme.spacingLarge
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "cloudAccountEmail"
                width: parent.width
                text: sheet.home.accountEmail
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.weight: Font.Bold
                color: Theme.onSurface
                elide: Text.ElideMiddle
            }
            Text {
                width: parent.width
                // (Not while a problem below says otherwise.)
                visible: !sheet.home.cloudVaultUnreadable && sheet.home.cloudProblem === ""
                text: Texts.cloudSyncActive
                elide: Text.ElideRight
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
    }

    // Whether the service can read the vault.
    Row {
        objectName: "cloudProtectionRow"
        width: parent.width
        spacing: Theme.spacingLarge
        Accessible.role: Accessible.StaticText
        Accessible.name: protectionText.text

        Icon {
            width: sheet.leadWidth
            size: Theme.iconSize
            anchors.verticalCenter: parent.verticalCenter
            name: sheet.home.endToEnd ? "lock_outline" : "warning"
            color: sheet.home.endToEnd ? Theme.onSurfaceVariant : Theme.danger
            Accessible.ignored: true
        }
        Text {
            id: protectionText
            objectName: "cloudProtectionText"
            width: parent.width - sheet.leadWidth - Theme.spacingLarge
            anchors.verticalCenter: parent.verticalCenter
            text: sheet.home.endToEnd ? Texts.endToEndEncrypted : Texts.serviceCanReadVault
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
    }

    // The cloud copy cannot be read with this password: said here for as long as it is true.
    Text {
        objectName: "cloudVaultUnreadableText"
        width: parent.width
        visible: sheet.home.cloudVaultUnreadable
        text: Texts.cloudVaultUnreadable
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.danger
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The last sync failed: why, for as long as no later one has finished.
    Column {
        objectName: "cloudProblem"
        width: parent.width
        visible: sheet.home.cloudProblem !== "" && !sheet.home.cloudVaultUnreadable
        spacing: Theme.spacingXSmall
        Accessible.role: Accessible.AlertMessage
        Accessible.name: Texts.syncFailed + ". " + sheet.home.cloudProblem
        Text {
            width: parent.width
            text: Texts.syncFailed
            font.family: Theme.titleSmall.family
            font.pixelSize: Theme.titleSmall.pixelSize
            font.weight: Font.Bold
            color: Theme.danger
        }
        Text {
            objectName: "cloudProblemText"
            width: parent.width
            text: sheet.home.cloudProblem
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.outlineVariant
    }

    Column {
        width: parent.width
        CloudMenuRow {
            id: replaceAction
            objectName: "replaceCloudCopyAction"
            width: parent.width
            visible: sheet.home.cloudVaultUnreadable
            iconName: "cloud_upload"
            text: Texts.replaceCloudCopy
            danger: true
            onClicked: sheet.run(() => sheet.replaceCloudCopyRequested())
        }
        CloudMenuRow {
            id: forceSyncAction
            objectName: "forceSyncAction"
            width: parent.width
            iconName: "sync"
            // After a failed sync the same action is the way to try again.
            text: sheet.home.cloudProblem !== "" ? Texts.tryAgain : Texts.forceSync
            onClicked: sheet.run(() => sheet.home.forceSync())
        }
        CloudMenuRow {
            objectName: "changePasswordAction"
            width: parent.width
            iconName: "lock_reset"
            text: Texts.changePassword
            onClicked: sheet.run(() => sheet.home.startChangePassword())
        }
        CloudMenuRow {
            objectName: "logoutAction"
            width: parent.width
            iconName: "logout"
            text: Texts.logout
            onClicked: sheet.run(() => sheet.home.startLogout())
        }
        CloudMenuRow {
            objectName: "deleteAccountAction"
            width: parent.width
            iconName: "delete_forever"
            text: Texts.deleteAccount
            danger: true
            onClicked: sheet.run(() => sheet.deleteAccountRequested())
        }
    }
}
