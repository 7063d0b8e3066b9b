pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme

// Material 3 circular indeterminate progress indicator: an arc that grows and shrinks while it
// turns. Each 1333 ms cycle the head runs ahead to a 270 degree arc, then the tail catches up.
Item {
    id: root

    property bool running: true
    property color color: Theme.primary
    property real size: 48
    property real strokeWidth: 4

    implicitWidth: size
    implicitHeight: size
    visible: running

    property real elapsed: 0

    readonly property real cycleMs: 1333
    readonly property int cycle: Math.floor(elapsed / cycleMs)
    readonly property real phase: (elapsed % cycleMs) / cycleMs
    readonly property real rotationAngle: (elapsed / 1568 * 360) % 360
    readonly property real tail: cycle * 260 + (phase < 0.5 ? 0 : 260 * ease(phase * 2 - 1))
    readonly property real head: cycle * 260 + (phase < 0.5 ? 10 + 260 * ease(phase * 2) : 270)

    function ease(x) {
        return x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2
    }

    FrameAnimation {
        running: root.running && root.visible
        onTriggered: root.elapsed += frameTime * 1000
    }

    Arc {
        anchors.fill: parent
        color: root.color
        strokeWidth: root.strokeWidth
        startAngle: (root.tail + root.rotationAngle) % 360 - 90
        sweepAngle: root.head - root.tail
    }
}
