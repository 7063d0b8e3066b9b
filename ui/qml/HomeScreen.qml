pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme
import Kestrim.Ui

// The vault: app bar with the word mark and the theme and cloud buttons, the list of token
// cards (or the empty-vault hint), the add button and the transient messages.
// Keyboard: Tab goes theme button, cloud button, cards (Tab and the arrows move from card to
// card, Home/End/PageUp/PageDown scroll), add button; Ctrl+N adds an entry.
Item {
    id: root

    readonly property HomeScreenController controller: ScreenFactory.homeScreen(root)
    // Taking accounts out: the backup, the plain export and one account as a QR code.
    readonly property BackupController backup: ScreenFactory.backup(
        root, root.controller.vaultSession, root.controller.messages)
    readonly property PlainExportController plainExport: ScreenFactory.plainExport(
        root, root.controller.vaultSession, root.controller.messages)
    readonly property QrRevealController qrReveal: ScreenFactory.qrReveal(
        root, root.controller.vaultSession, root.controller.messages, root.controller.entryDialog)

    signal toggleThemeRequested

    Component.onCompleted: root.controller.start()

    // Dialogs, file dialogs and the cloud page above the screen: while one is open, the screen
    // underneath is out of reach (its layer), and when it closes the keyboard focus goes back
    // where it was.
    readonly property bool covered: (madeDialogs !== null && madeDialogs.covered)
                                    || authPage.active
    // Nothing covers the screen and the gate is open: shortcuts, paste, drops and links handed
    // over are taken.
    readonly property bool inReach: content.enabled

    // Before anything has the focus, the arrow keys go to the cards.
    Keys.onPressed: (event) => {
        if (root.inReach && (event.key === Qt.Key_Down || event.key === Qt.Key_Up)) {
            list.forceActiveFocus(Qt.TabFocusReason)
            event.accepted = true
        }
    }

    CoverableLayer {
        id: content
        objectName: "homeContent"
        anchors.fill: parent
        focus: true
        covered: root.covered
        Accessible.name: Texts.appTitle

        Shortcut {
            // Qt 6.4's qmllint does not see the enum StandardKey (a value type's), the engine does.
            sequences: [StandardKey.New] // qmllint disable unqualified
            enabled: root.inReach
            onActivated: root.controller.showEntryDialog(-1)
        }
    
        // No background of its own: the window clears to the surface colour (Main.qml).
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
                    Accessible.name: Theme.dark ? Texts.lightModeSpoken : Texts.darkModeSpoken
                    onClicked: root.toggleThemeRequested()
                }
                IconButton {
                    objectName: "cloudButton"
                    // A copy it cannot read, or a sync that failed: the menu says why.
                    readonly property bool problem: root.controller.signedIn
                                                    && (root.controller.cloudVaultUnreadable
                                                        || root.controller.cloudProblem !== "")
                    iconName: !root.controller.signedIn ? "cloud_off"
                            : problem ? "sync_problem" : "cloud_done"
                    iconColor: !root.controller.signedIn ? Theme.onSurfaceVariant
                             : problem ? Theme.danger : Theme.success
                    toolTipText: problem ? Texts.syncFailed : Texts.cloudSync
                    Accessible.name: Texts.cloudSyncSpoken
                    Accessible.description: problem ? Texts.syncFailed + ". " + root.controller.accountEmail
                                                    : root.controller.accountEmail
                    onClicked: root.controller.cloudButtonClicked()
                }
            }
        }

        // The stored vault cannot be read (a locked keyring, say): said for as long as it lasts.
        Rectangle {
            id: unavailableBanner
            objectName: "storedVaultUnavailableBanner"
            anchors { left: parent.left; right: parent.right; top: appBar.bottom; margins: Theme.spacingLarge; topMargin: Theme.spacingSmall }
            visible: root.controller.storedVaultUnavailable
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
                    onClicked: root.controller.retryLoad()
                }
            }
        }

        // A change the store has not taken yet: said until a retry gets it in.
        Rectangle {
            id: unsavedBanner
            objectName: "unsavedChangesBanner"
            anchors { left: parent.left; right: parent.right; top: unavailableBanner.visible ? unavailableBanner.bottom : appBar.bottom
                      margins: Theme.spacingLarge; topMargin: Theme.spacingSmall }
            visible: root.controller.unsavedChanges && !root.controller.storedVaultUnavailable
            height: visible ? unsavedRow.implicitHeight + 2 * Theme.spacingLarge : 0
            radius: Theme.cornerMedium
            color: Theme.surfaceContainerHighest
            Accessible.role: Accessible.AlertMessage
            Accessible.name: Texts.unsavedChanges

            Row {
                id: unsavedRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.spacingLarge }
                spacing: Theme.spacingMedium
                Icon {
                    id: unsavedIcon
                    name: "warning"
                    color: Theme.danger
                }
                Text {
                    width: parent.width - unsavedIcon.width - parent.spacing
                    text: Texts.unsavedChanges
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }
            }
        }

        ListView {
            id: list
            objectName: "vaultList"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                      top: unsavedBanner.visible ? unsavedBanner.bottom
                         : unavailableBanner.visible ? unavailableBanner.bottom : appBar.bottom }
            model: root.controller.entries
            spacing: Theme.spacingMedium
            topMargin: Theme.spacingSmall
            bottomMargin: 96 // keeps the last card clear of the add button
            leftMargin: Theme.spacingLarge
            rightMargin: Theme.spacingLarge
            // Only cards in view exist, so codes are computed for visible entries alone.
            cacheBuffer: 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                Accessible.name: Texts.scrollBar
            }

            // One stop in the Tab chain: Tab and Shift+Tab move between the cards and leave the
            // list after the last (or before the first) one.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            Accessible.role: Accessible.List
            Accessible.name: Texts.accountList
            onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
            readonly property int pageStep: Math.max(1, Math.floor(height / (currentItem ? currentItem.height + spacing : height)))
            onActiveFocusChanged: {
                if (activeFocus && currentIndex < 0 && count > 0)
                    currentIndex = 0
            }
            Keys.onPressed: (event) => {
                if (count === 0)
                    return
                if (event.key === Qt.Key_Tab && currentIndex < count - 1)
                    incrementCurrentIndex()
                else if (event.key === Qt.Key_Backtab && currentIndex > 0)
                    decrementCurrentIndex()
                else if (event.key === Qt.Key_Home)
                    currentIndex = 0
                else if (event.key === Qt.Key_End)
                    currentIndex = count - 1
                else if (event.key === Qt.Key_PageUp)
                    currentIndex = Math.max(0, currentIndex - pageStep)
                else if (event.key === Qt.Key_PageDown)
                    currentIndex = Math.min(count - 1, currentIndex + pageStep)
                else
                    return
                event.accepted = true
            }

            delegate: TokenCard {
                id: tokenCard
                width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                home: root.controller
                focus: ListView.isCurrentItem
                onEditRequested: root.controller.showEntryDialog(tokenCard.index)
                onDeleteRequested: root.dialogs().deleteDialog.ask(tokenCard)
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
            visible: root.controller.vaultEmpty && !root.controller.storedVaultUnavailable
            text: Texts.emptyVault
            font: Theme.bodyLarge
            color: Theme.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: Texts.emptyVaultKeys
        }

        Fab {
            objectName: "addButton"
            anchors { right: parent.right; bottom: parent.bottom; margins: Theme.spacingLarge }
            iconName: "add"
            focusPolicy: Qt.StrongFocus
            Accessible.name: Texts.addAccount
            onClicked: root.controller.showEntryDialog(-1)
        }

    } // content

    // Closing the window while a change is not saved asks first.
    property bool quitConfirmed: false
    Connections {
        target: root.Window.window
        function onClosing(close) {
            if (!root.controller.unsavedChanges || root.quitConfirmed)
                return
            close.accepted = false
            root.dialogs().quitDialog.open()
        }
    }
    function quitAnyway() {
        quitConfirmed = true
        Window.window.close()
    }

    // The dialogs and sheets, made once the first cards are on screen: start-up draws the vault
    // first. One asked for before then is made at once (dialogs()).
    property HomeDialogs madeDialogs: null
    function dialogs(): HomeDialogs {
        if (!madeDialogs)
            madeDialogs = dialogsComponent.createObject(root)
        return madeDialogs
    }
    Component {
        id: dialogsComponent
        HomeDialogs {
            objectName: "homeDialogs"
            anchors.fill: parent
            controller: root.controller
            backup: root.backup
            plainExport: root.plainExport
            qrReveal: root.qrReveal
            homeInReach: root.inReach
            onQuitRequested: root.quitAnyway()
        }
    }
    NextFrame {
        id: afterVaultShown
        onShown: root.dialogs()
    }
    Connections {
        target: root.controller
        function onLocalVaultChanged() {
            if (!root.madeDialogs)
                afterVaultShown.request(root)
        }
        function onEntryDialogRequested() { root.dialogs().entrySheet.open() }
        function onCloudMenuRequested() { root.dialogs().cloudMenu.open() }
        function onChangePasswordDialogRequested() { root.dialogs().changePasswordDialog.open() }
        function onEndToEndOfferRequested() { root.dialogs().endToEndOfferDialog.open() }
        function onCloudAuthScreenRequested(screen) { authPage.show(screen) }
        function onPendingRemovalChanged() {
            if (root.controller.pendingRemoval > 0)
                root.dialogs().removalDialog.open()
        }
    }

    Snackbar {
        objectName: "messageBar"
        z: 1 // above the dialogs' drop area, made after it
        text: root.controller.messages.text
        shown: root.controller.messages.shown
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
