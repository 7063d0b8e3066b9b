import QtQuick
import QtQuick.Templates as T
import Kestrim.Theme

// One action of the app menu: a leading icon and its label. The item under the keyboard (the
// menu's current one) is marked by a film and a ring, the one under the mouse by a film.
T.MenuItem {
    id: item

    property string iconName

    Accessible.role: Accessible.MenuItem
    Accessible.name: text

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 48
    leftPadding: Theme.spacingMedium
    rightPadding: Theme.spacingLarge
    spacing: Theme.spacingMedium
    hoverEnabled: true

    contentItem: Row {
        spacing: item.spacing
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: item.iconName
            color: item.enabled ? Theme.onSurfaceVariant
                                : Theme.alpha(Theme.onSurface, Theme.disabledContentOpacity)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font: Theme.labelLarge
            color: item.enabled ? Theme.onSurface
                                : Theme.alpha(Theme.onSurface, Theme.disabledContentOpacity)
        }
    }

    background: Item {
        implicitWidth: 200
        StateLayer {
            anchors.fill: parent
            color: Theme.onSurface
            hovered: item.hovered
            pressed: item.down
            focused: item.highlighted
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            visible: item.visualFocus
            color: "transparent"
            border.width: 2
            border.color: Theme.secondary
            radius: Theme.cornerExtraSmall
        }
    }
}
