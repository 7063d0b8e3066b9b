pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme

// A Material icon drawn from the embedded icon font.
Text {
    id: root

    property string name
    property real size: 24

    width: size
    height: size
    text: Theme.glyph(root.name)
    color: Theme.onSurfaceVariant
    font.family: Theme.iconFamily
    font.pixelSize: root.size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
