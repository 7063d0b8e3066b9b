pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as C
import Kestrim.Theme

// Material 3 modal bottom sheet. Slides up from the bottom edge of the window, sizes itself to
// its content up to the window height and scrolls beyond that; the control that takes the
// keyboard focus is scrolled into view. Closes on a click outside, on Escape and when dragged
// down by its top (the drag handle area). Screen readers meet it as a dialog named `title`.
T.Popup {
    id: root

    default property alias content: column.data
    // What screen readers call the sheet.
    property string title
    // Space between the content and the sheet's sides and bottom.
    property real contentPadding: 24
    // How far the sheet has been dragged down by the user.
    property real dragOffset: 0
    // 0 while closed, 1 while open; the enter and exit transitions run it.
    property real slide: 0

    readonly property real handleAreaHeight: 36
    readonly property real maxWidth: 640

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 0

    width: parent ? Math.min(parent.width, maxWidth) : maxWidth
    height: parent ? Math.min(parent.height, handleAreaHeight + column.implicitHeight + contentPadding) : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height * slide + dragOffset : 0

    enter: Transition {
        NumberAnimation {
            property: "slide"
            from: 0
            to: 1
            duration: 250
            easing.type: Easing.OutCubic
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "slide"
            to: 0
            duration: 200
            easing.type: Easing.InCubic
        }
    }
    onAboutToShow: dragOffset = 0

    T.Overlay.modal: Rectangle {
        color: Theme.alpha(Theme.scrim, Theme.scrimOpacity * root.slide)
    }

    background: Item {
        clip: true
        Rectangle {
            // Taller than the sheet so that only the top corners are rounded.
            width: parent.width
            height: parent.height + radius
            radius: Theme.cornerExtraLarge
            color: Theme.surfaceContainerLow
        }
    }

    // The content is built with the sheet rather than deferred like a control's own items: the
    // alias `content` reaches into it from the start.
    contentItem: root.sheetContent
    readonly property Item sheetContent: Item {
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title

        // The control with the keyboard focus stays in view (Tab to one below the edge).
        Connections {
            target: root.opened ? flick.Window.window : null
            function onActiveFocusItemChanged() { flick.reveal(flick.Window.activeFocusItem) }
        }

        MouseArea {
            id: dragArea
            objectName: "dragHandle"
            width: parent.width
            height: root.handleAreaHeight
            cursorShape: Qt.OpenHandCursor
            property real pressY: 0
            onPressed: (mouse) => { pressY = mapToItem(null, 0, mouse.y).y }
            onPositionChanged: (mouse) => {
                root.dragOffset = Math.max(0, mapToItem(null, 0, mouse.y).y - pressY + 0)
            }
            onReleased: {
                if (root.dragOffset > Math.min(root.height / 3, 120))
                    root.close()
                else
                    settle.start()
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 16
                width: 32
                height: 4
                radius: 2
                color: Theme.onSurfaceVariant
                opacity: 0.4
            }
        }

        NumberAnimation {
            id: settle
            target: root
            property: "dragOffset"
            to: 0
            duration: 150
            easing.type: Easing.OutCubic
        }

        Flickable {
            id: flick
            y: root.handleAreaHeight
            width: parent.width
            height: parent.height - root.handleAreaHeight
            contentWidth: width
            contentHeight: column.implicitHeight + root.contentPadding
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            // Shown for as long as there is more than fits, not only while moving.
            C.ScrollIndicator.vertical: C.ScrollIndicator {
                active: flick.contentHeight > flick.height
                Accessible.ignored: true
            }

            function reveal(item) {
                let inside = false
                for (let p = item; p; p = p.parent) {
                    if (p === column) {
                        inside = true
                        break
                    }
                }
                if (!inside || contentHeight <= height)
                    return
                const top = item.mapToItem(column, 0, 0).y
                const margin = Theme.spacingLarge
                if (top - margin < contentY)
                    contentY = Math.max(0, top - margin)
                else if (top + item.height + margin > contentY + height)
                    contentY = Math.min(contentHeight - height, top + item.height + margin - height)
            }

            Column {
                id: column
                x: root.contentPadding
                width: flick.width - 2 * root.contentPadding
                spacing: 16
            }
        }
    }
}
