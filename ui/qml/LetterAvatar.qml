pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Ui
import Kestrim.Theme

// A round badge in the theme's primary colour with one letter.
Rectangle {
    id: root

    property string text

    implicitWidth: Theme.logoSize
    implicitHeight: Theme.logoSize
    radius: width / 2
    color: Theme.primary

    Text {
        anchors.centerIn: parent
        text: root.text
        color: ServiceIcons.letterColor
        font.bold: true
        font.pixelSize: 16
    }
}
