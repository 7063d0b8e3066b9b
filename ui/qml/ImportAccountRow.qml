pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrim.Theme
import Kestrim.Ui

// One account of the import preview: its logo, name and user, whether the vault already holds
// it, and a check box. A click anywhere on the row, or Space while it has the focus, checks it.
T.CheckDelegate {
    id: row

    property string name
    property string username
    property string domain
    property bool existing: false

    // Read out as the service, the user, and the note when it is there already.
    Accessible.role: Accessible.CheckBox
    Accessible.name: row.username !== "" ? row.name + ", " + row.username : row.name
    Accessible.description: row.existing ? Texts.alreadyInVault : ""
    Accessible.checkable: true
    Accessible.checked: row.checked

    // The check box's side.
    readonly property int boxSize: 18

    implicitHeight: Math.max(64, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: 320
    padding: Theme.spacingSmall
    leftPadding: Theme.spacingMedium
    rightPadding: Theme.spacingMedium
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: Row {
        spacing: Theme.spacingLarge

        ServiceLogo {
            anchors.verticalCenter: parent.verticalCenter
            domain: row.domain
            name: row.name
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - Theme.logoSize - row.boxSize - 2 * parent.spacing
            Text {
                width: parent.width
                text: row.name
                font: Theme.titleMedium
                color: Theme.onSurface
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: row.username
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
            Text {
                objectName: "existingNote"
                width: parent.width
                visible: row.existing
                text: Texts.alreadyInVault
                font: Theme.bodySmall
                color: Theme.tertiary
                elide: Text.ElideRight
            }
        }
        // The check box: an outlined square, filled with a check mark while checked.
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: row.boxSize
            height: row.boxSize
            radius: 2
            color: row.checked ? Theme.primary : "transparent"
            border.width: row.checked ? 0 : 2
            border.color: Theme.onSurfaceVariant
            Icon {
                anchors.centerIn: parent
                visible: row.checked
                name: "check"
                size: 16
                color: Theme.onPrimary
            }
        }
    }

    indicator: null

    background: Item {
        StateLayer {
            anchors.fill: parent
            radius: Theme.cornerMedium
            color: Theme.onSurface
            hovered: row.hovered
            pressed: row.down
            focused: row.visualFocus
        }
        Rectangle {
            anchors.fill: parent
            visible: row.visualFocus
            color: "transparent"
            radius: Theme.cornerMedium
            border.width: 3
            border.color: Theme.secondary
        }
    }
}
