import QtQuick
import QtQuick.Shapes

// The border of the outlined fields: a rounded rectangle with a gap in its top edge where the
// floating label sits.
Shape {
    id: root

    property color strokeColor
    property real strokeWidth: 1
    property real radius: 4
    property real gapStart: 12
    property real gapWidth: 0

    readonly property real inset: strokeWidth / 2
    readonly property real leftEdge: inset
    readonly property real topEdge: inset
    readonly property real rightEdge: width - inset
    readonly property real bottomEdge: height - inset

    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeColor: root.strokeColor
        strokeWidth: root.strokeWidth
        fillColor: "transparent"
        startX: Math.min(root.rightEdge - root.radius, root.gapStart + root.gapWidth)
        startY: root.topEdge

        PathLine { x: root.rightEdge - root.radius; y: root.topEdge }
        PathArc { x: root.rightEdge; y: root.topEdge + root.radius; radiusX: root.radius; radiusY: root.radius }
        PathLine { x: root.rightEdge; y: root.bottomEdge - root.radius }
        PathArc { x: root.rightEdge - root.radius; y: root.bottomEdge; radiusX: root.radius; radiusY: root.radius }
        PathLine { x: root.leftEdge + root.radius; y: root.bottomEdge }
        PathArc { x: root.leftEdge; y: root.bottomEdge - root.radius; radiusX: root.radius; radiusY: root.radius }
        PathLine { x: root.leftEdge; y: root.topEdge + root.radius }
        PathArc { x: root.leftEdge + root.radius; y: root.topEdge; radiusX: root.radius; radiusY: root.radius }
        PathLine { x: Math.max(root.leftEdge + root.radius, root.gapStart); y: root.topEdge }
    }
}
