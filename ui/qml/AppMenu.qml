pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrim.Theme
import Kestrim.Ui

// The app bar's overflow button and its menu: the actions that have no button of their own.
// The screen connects the signals. Keyboard: Space or Enter opens it, the arrows move through
// the items, Enter or Space runs one, Escape closes it and gives the focus back to the button.
IconButton {
    id: root

    readonly property alias menu: menu

    // Bringing accounts in.
    signal importFileRequested
    signal pasteRequested
    signal scanScreenRequested
    // Taking accounts out.
    signal backupRequested
    signal exportLinksRequested

    objectName: "appMenuButton"
    iconName: "more_vert"
    toolTipText: Texts.moreOptions
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: Texts.moreOptions
    onClicked: {
        menu.open()
        menu.currentIndex = 0
    }

    T.Menu {
        id: menu
        objectName: "appMenu"

        x: root.width - width
        y: root.height
        modal: false
        focus: true
        padding: 0
        topPadding: Theme.spacingSmall
        bottomPadding: Theme.spacingSmall
        implicitWidth: Math.max(implicitBackgroundWidth, contentWidth + leftPadding + rightPadding)
        implicitHeight: contentHeight + topPadding + bottomPadding
        onClosed: root.forceActiveFocus(Qt.PopupFocusReason)

        delegate: AppMenuItem {}

        contentItem: ListView {
            implicitHeight: contentHeight
            implicitWidth: {
                let widest = 0
                for (let i = 0; i < count; ++i) {
                    const entry = menu.itemAt(i)
                    if (entry)
                        widest = Math.max(widest, entry.implicitWidth)
                }
                return widest
            }
            model: menu.contentModel
            interactive: false
            clip: true
            currentIndex: menu.currentIndex
            Accessible.role: Accessible.PopupMenu
        }

        background: Rectangle {
            implicitWidth: 200
            radius: Theme.cornerExtraSmall
            color: Theme.surfaceContainer
            border.width: 1
            border.color: Theme.outlineVariant
        }

        AppMenuItem {
            objectName: "importFileItem"
            iconName: "file_open"
            text: Texts.importFromFile
            onTriggered: root.importFileRequested()
        }
        AppMenuItem {
            objectName: "pasteItem"
            iconName: "content_paste"
            text: Texts.pasteLinkOrQr
            onTriggered: root.pasteRequested()
        }
        AppMenuItem {
            objectName: "scanScreenItem"
            iconName: "qr_code_scanner"
            text: Texts.scanScreen
            onTriggered: root.scanScreenRequested()
        }
        AppMenuItem {
            objectName: "backupItem"
            iconName: "enhanced_encryption"
            text: Texts.backupMenu
            onTriggered: root.backupRequested()
        }
        AppMenuItem {
            objectName: "exportLinksItem"
            iconName: "no_encryption"
            text: Texts.exportLinksMenu
            onTriggered: root.exportLinksRequested()
        }
    }
}
