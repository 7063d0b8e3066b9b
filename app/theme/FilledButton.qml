import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme

// Material 3 filled button: fully rounded, primary container, 40 px high.
Button {
    id: root

    property string iconName

    implicitHeight: 40
    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    spacing: 8
    hoverEnabled: true
    font: Theme.labelLarge

    readonly property color contentColor: enabled ? Theme.onPrimary : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.38)

    contentItem: Row {
        spacing: root.spacing
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconName !== ""
            name: root.iconName
            size: 18
            color: root.contentColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: root.font
            color: root.contentColor
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        implicitHeight: 40
        radius: height / 2
        color: root.enabled ? Theme.primary : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12)

        StateLayer {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onPrimary
            hovered: root.hovered
            pressed: root.down
            focused: root.visualFocus
        }
    }
}
