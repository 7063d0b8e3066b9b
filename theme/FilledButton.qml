pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme

// Material 3 filled button: fully rounded, primary container, 40 px high. While `busy` it shows
// a small progress ring in place of its label and keeps its colours; disable it as well so that
// it takes no clicks meanwhile.
Button {
    id: root

    property string iconName
    property bool busy: false

    implicitHeight: 40
    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    spacing: 8
    hoverEnabled: true
    font: Theme.labelLarge
    // Screen readers press it through its accessible action.
    Accessible.onPressAction: if (root.enabled) root.clicked()
    // Enter and Return press it as Space does.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    readonly property color contentColor: enabled || busy ? Theme.onPrimary : Theme.alpha(Theme.onSurface, Theme.disabledContentOpacity)

    // Built with the button rather than deferred like a control's own items: its size follows
    // the label inside it.
    contentItem: root.buttonContent
    readonly property Item buttonContent: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Row {
            id: label
            anchors.centerIn: parent
            spacing: root.spacing
            visible: !root.busy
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
        Spinner {
            objectName: "busyIndicator"
            anchors.centerIn: parent
            running: root.busy
            size: 20
            strokeWidth: 2.5
            color: root.contentColor
        }
    }

    background: Rectangle {
        implicitHeight: 40
        radius: height / 2
        color: root.enabled || root.busy ? Theme.primary : Theme.alpha(Theme.onSurface, Theme.disabledContainerOpacity)

        StateLayer {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onPrimary
            hovered: root.hovered
            pressed: root.down
            focused: root.visualFocus
        }
        FocusRing {
            shown: root.visualFocus
            controlRadius: parent.radius
        }
    }
}
