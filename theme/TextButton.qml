pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme

// Material 3 text button: no container, fully rounded state layer. `danger` turns it red for
// destructive answers such as "Delete". The optional icon stands before the text, or after it
// with iconTrailing (e.g. a chevron after "Advanced").
Button {
    id: root

    property bool danger: false
    property string iconName
    property bool iconTrailing: false

    Accessible.role: Accessible.Button
    Accessible.name: text
    // Screen readers press it through its accessible action.
    Accessible.onPressAction: if (root.enabled) root.clicked()
    // Enter and Return press it as Space does.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    readonly property color contentColor: !enabled ? Theme.alpha(Theme.onSurface, Theme.disabledContentOpacity) : danger ? Theme.danger : Theme.primary

    implicitHeight: 40
    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: iconName !== "" && iconTrailing ? 16 : 12
    rightPadding: iconName !== "" && !iconTrailing ? 16 : 12
    topPadding: 0
    bottomPadding: 0
    spacing: 8
    flat: true
    hoverEnabled: true
    font: Theme.labelLarge

    contentItem: Row {
        spacing: root.spacing
        layoutDirection: root.iconTrailing ? Qt.RightToLeft : Qt.LeftToRight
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

    background: Item {
        implicitHeight: 40
        StateLayer {
            anchors.fill: parent
            radius: height / 2
            color: root.contentColor
            hovered: root.hovered
            pressed: root.down
            focused: root.visualFocus
        }
        FocusRing {
            shown: root.visualFocus
            controlRadius: height / 2
        }
    }
}
