pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic
import Kestrim.Theme

// Material 3 outlined drop-down menu with a floating label. With currentIndex -1 no item is
// shown and the label rests inside the field.
T.ComboBox {
    id: root

    property string label

    readonly property bool labelFloating: currentIndex >= 0 || popup.visible
    readonly property bool focusedLook: activeFocus || popup.visible

    implicitWidth: 200
    implicitHeight: 56
    leftPadding: 12
    rightPadding: 36
    hoverEnabled: true
    Accessible.name: label
    font: Theme.bodyLarge
    displayText: currentIndex < 0 ? "" : currentText

    contentItem: Text {
        text: root.displayText
        font: root.font
        color: root.enabled ? Theme.onSurface : Theme.alpha(Theme.onSurface, Theme.disabledContentOpacity)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Icon {
        x: root.width - width - 8
        y: (root.height - height) / 2
        name: root.popup.visible ? "expand_less" : "expand_more"
        color: root.focusedLook ? Theme.primary : Theme.onSurfaceVariant
    }

    Text {
        id: labelText
        text: root.label
        visible: text !== ""
        x: 12
        y: root.labelFloating ? -height / 2 : (root.height - height) / 2
        width: Math.min(implicitWidth, root.width - 12 - root.rightPadding + (root.labelFloating ? root.rightPadding - 12 : 0))
        elide: Text.ElideRight
        font.pixelSize: root.labelFloating ? Theme.bodySmall.pixelSize : Theme.bodyLarge.pixelSize
        font.family: Theme.bodyLarge.family
        color: root.focusedLook ? Theme.primary : Theme.onSurfaceVariant
        Behavior on y {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
    }

    background: Outline {
        implicitWidth: 200
        implicitHeight: 56
        strokeColor: root.focusedLook ? Theme.primary : (root.hovered ? Theme.onSurface : Theme.outline)
        strokeWidth: root.focusedLook ? 2 : 1
        gapStart: 8
        gapWidth: root.labelFloating && root.label !== "" ? labelText.width + 8 : 0
    }

    delegate: ItemDelegate {
        id: item
        required property int index
        required property var modelData
        required property var model
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 48
        leftPadding: 12
        rightPadding: 12
        highlighted: root.highlightedIndex === index
        hoverEnabled: true
        contentItem: Text {
            text: root.textRole ? (Array.isArray(root.model) ? item.modelData[root.textRole] : item.model[root.textRole]) : item.modelData
            font: Theme.bodyLarge
            color: Theme.onSurface
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: root.currentIndex === item.index ? Theme.secondaryContainer : "transparent"
            StateLayer {
                anchors.fill: parent
                color: Theme.onSurface
                hovered: item.hovered || item.highlighted
                pressed: item.down
            }
        }
    }

    popup: T.Popup {
        y: root.height + 2
        width: root.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        topPadding: 8
        bottomPadding: 8
        padding: 0

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }

        background: Rectangle {
            radius: Theme.cornerExtraSmall
            color: Theme.surfaceContainer
            border.width: 1
            border.color: Theme.outlineVariant
        }
    }
}
