pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme

// Material 3 snackbar: a short message at the bottom centre of its parent. It fades and slides
// in while `shown` is true and out when it turns false; the owner decides how long it stays.
Item {
    id: root

    property string text
    property bool shown: false
    property real bottomMargin: 16

    readonly property real maxWidth: parent ? Math.min(600, parent.width - 32) : 600

    width: Math.min(maxWidth, Math.max(200, message.implicitWidth + 32))
    height: Math.max(48, message.implicitHeight + 28)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - bottomMargin : 0
    z: 100
    // Screen readers announce an alert when it appears.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        NumberAnimation {
            duration: 150
        }
    }
    transform: Translate {
        y: root.shown ? 0 : 16
        Behavior on y {
            NumberAnimation {
                duration: 200
                easing.type: Easing.OutCubic
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.cornerExtraSmall
        color: Theme.inverseSurface
    }

    Text {
        id: message
        x: 16
        width: root.width - 32
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font: Theme.bodyMedium
        color: Theme.inverseOnSurface
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
}
