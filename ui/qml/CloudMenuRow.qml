pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrim.Theme

// One action of the cloud menu: a leading icon and its label across the sheet's width. The icon
// sits centred under the account row's 40 px avatar and the label lines up with the account's
// address (the sheet's content edge + 56).
T.ItemDelegate {
    id: row

    property string iconName
    // Destructive actions are drawn in the danger colour, icon and label alike.
    property bool danger: false

    Accessible.role: Accessible.Button
    Accessible.name: text
    // Screen readers press it through its accessible action.
    Accessible.onPressAction: if (row.enabled) row.clicked()
    // Enter and Return press it as Space does.
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    implicitHeight: 56
    leftPadding: Theme.spacingSmall
    rightPadding: Theme.spacingSmall
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: Row {
        spacing: Theme.spacingXLarge
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: row.iconName
            color: row.danger ? Theme.danger : Theme.onSurfaceVariant
            size: 24
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: row.availableWidth - 48
            text: row.text
            font: Theme.bodyLarge
            elide: Text.ElideRight
            color: row.danger ? Theme.danger : Theme.onSurface
        }
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: Theme.cornerMedium
            color: row.danger ? Theme.danger : Theme.onSurface
            opacity: row.pressed ? Theme.pressedOpacity : row.visualFocus ? Theme.focusOpacity : row.hovered ? Theme.hoverOpacity : 0
        }
        FocusRing {
            shown: row.visualFocus
            controlRadius: Theme.cornerMedium
            offset: -thickness
        }
    }
}
