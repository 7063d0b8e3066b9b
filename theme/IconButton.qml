pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme

// Material 3 standard icon button: a 40 px round touch target with an optional tooltip.
AbstractButton {
    id: root

    property string iconName
    property color iconColor: Theme.onSurfaceVariant
    property real iconSize: 24
    property string toolTipText
    readonly property alias toolTip: tip

    implicitWidth: 40
    implicitHeight: 40
    padding: 8
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.name: root.toolTipText !== "" ? root.toolTipText : root.iconName
    // Screen readers press it through its accessible action.
    Accessible.onPressAction: if (root.enabled) root.clicked()
    // Enter and Return press it as Space does.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Icon {
        name: root.iconName
        size: root.iconSize
        color: root.enabled ? root.iconColor : Theme.alpha(Theme.onSurface, Theme.disabledContentOpacity)
    }

    background: Item {
        implicitWidth: 40
        implicitHeight: 40
        StateLayer {
            anchors.fill: parent
            radius: width / 2
            color: root.iconColor
            hovered: root.hovered
            pressed: root.down
            focused: root.visualFocus
        }
        FocusRing {
            shown: root.visualFocus
            controlRadius: width / 2
        }
    }

    ToolTip {
        id: tip
        parent: root
        text: root.toolTipText
        visible: root.toolTipText !== "" && (root.hovered || root.down)
        delay: 500
        timeout: 5000
        y: root.height + 4
        x: (root.width - width) / 2
        padding: 0
        topPadding: 4
        bottomPadding: 4
        leftPadding: 8
        rightPadding: 8
        contentItem: Text {
            text: tip.text
            font: Theme.bodySmall
            color: Theme.inverseOnSurface
        }
        background: Rectangle {
            radius: Theme.cornerExtraSmall
            color: Theme.inverseSurface
        }
    }
}
