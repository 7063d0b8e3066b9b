pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme

// The keyboard focus indicator: a ring in the secondary colour around the control it is placed
// in (its parent), following the control's corners. It shows only while `shown`, which controls
// bind to their visualFocus so that a mouse click leaves no ring behind. A positive `offset`
// draws it outside the control; a negative one inside, for controls that clip their content.
Rectangle {
    property bool shown: false
    property real controlRadius: 0
    property real offset: 2
    readonly property int thickness: 3

    anchors.fill: parent
    anchors.margins: -(offset + thickness)
    radius: controlRadius > 0 ? controlRadius + offset + thickness : 0
    color: "transparent"
    border.width: thickness
    border.color: Theme.secondary
    visible: shown
    z: 100
}
