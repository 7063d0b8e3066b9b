import QtQuick
import Kestrim.Theme

// A plain determinate bar: the first `value` share of the width in `color`, the rest in
// `trackColor`.
Item {
    id: root

    property real value: 0
    property color color: Theme.primary
    property color trackColor: Theme.surfaceContainerHighest
    property real barHeight: 4

    implicitWidth: 200
    implicitHeight: barHeight

    Rectangle {
        anchors.fill: parent
        color: root.trackColor
    }
    Rectangle {
        height: parent.height
        width: parent.width * Math.max(0, Math.min(1, root.value))
        color: root.color
    }
}
