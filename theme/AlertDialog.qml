pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrim.Theme

// Material 3 basic dialog: title, body text (in textColor), optional `fields` (e.g. text fields)
// in a column below it, and the buttons declared inside it, in a row aligned right. Modal over
// a scrim. accept() closes it with accepted(); any other way of closing (reject(), close(),
// Escape, a click outside) ends in rejected(), exactly once.
// It opens with the keyboard focus (and its ring) on `initialFocus`: the first button unless
// set, which every dialog declares as its safe answer (Cancel, Keep).
T.Popup {
    id: root

    property string title
    property string text
    property color textColor: Theme.onSurfaceVariant
    default property alias buttons: buttonRow.data
    property alias fields: fieldColumn.data
    property Item initialFocus: null

    signal accepted
    signal rejected

    property bool _accepting: false

    function accept() {
        _accepting = true
        close()
    }
    function reject() {
        close()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: parent ? Math.min(560, Math.max(280, parent.width - 48)) : 280
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 24

    onAboutToShow: _accepting = false
    onOpened: {
        let first = root.initialFocus
        for (let i = 0; !first && i < buttonRow.children.length; ++i) {
            const button = buttonRow.children[i]
            if (button.visible && button.enabled)
                first = button
        }
        if (!first)
            return
        first.forceActiveFocus(Qt.TabFocusReason)
        // Opened again, it may still hold the focus from last time, taken back without the
        // reason that shows the ring.
        if (first.focusReason !== undefined)
            first.focusReason = Qt.TabFocusReason
    }
    onClosed: {
        if (_accepting) {
            _accepting = false
            accepted()
        } else {
            rejected()
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: 100 }
    }

    T.Overlay.modal: Rectangle {
        color: Theme.alpha(Theme.scrim, Theme.scrimOpacity)
    }

    background: Rectangle {
        radius: Theme.cornerExtraLarge
        color: Theme.surfaceContainerHigh
    }

    // The content is built with the dialog rather than deferred like a control's own items: the
    // aliases `buttons` and `fields` reach into it from the start.
    contentItem: root.dialogContent
    readonly property Column dialogContent: Column {
        spacing: 16
        // What screen readers announce when the dialog opens (a popup itself has no accessible).
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title
        Accessible.description: root.text

        Text {
            width: parent.width
            visible: text !== ""
            text: root.title
            font: Theme.titleLarge
            color: Theme.onSurface
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            visible: text !== ""
            text: root.text
            font: Theme.bodyMedium
            color: root.textColor
            wrapMode: Text.Wrap
        }
        Column {
            id: fieldColumn
            width: parent.width
            visible: children.length > 0
            topPadding: 8
            bottomPadding: 8
            spacing: 16
        }
        // 24 px between the content and the buttons, fields or not.
        Item {
            width: parent.width
            height: 8
            visible: !fieldColumn.visible
        }
        Row {
            id: buttonRow
            anchors.right: parent.right
            spacing: 8
        }
    }
}
