pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme

// Round floating action button, 56 px, primary container.
AbstractButton {
    id: root

    property string iconName: "add"
    property string toolTipText

    implicitWidth: 56
    implicitHeight: 56
    hoverEnabled: true
    Accessible.name: root.toolTipText !== "" ? root.toolTipText : root.iconName
    // Screen readers press it through its accessible action.
    Accessible.onPressAction: if (root.enabled) root.clicked()
    // Enter and Return press it as Space does.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Icon {
        name: root.iconName
        size: 24
        color: Theme.onPrimaryContainer
    }

    background: Item {
        implicitWidth: 56
        implicitHeight: 56

        // A soft shadow of two offset discs; the module needs no graphical-effects library.
        Rectangle {
            x: 0
            y: 3
            width: parent.width
            height: parent.height
            radius: width / 2
            color: Theme.shadow
            opacity: root.down ? 0.10 : 0.16
        }
        Rectangle {
            x: 0
            y: 1
            width: parent.width
            height: parent.height
            radius: width / 2
            color: Theme.shadow
            opacity: 0.18
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.primaryContainer

            StateLayer {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.onPrimaryContainer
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

    ToolTip {
        id: tip
        parent: root
        text: root.toolTipText
        visible: root.toolTipText !== "" && root.hovered
        delay: 500
        y: -height - 4
        x: (root.width - width) / 2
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
