pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrim.Theme

// Material 3 outlined text field: 56 px high, 4 px corners, a label that rests inside while the
// field is empty and unfocused and floats onto the outline otherwise, a hint (placeholderText)
// while the field is empty and the label is out of the way, and a primary outline with focus.
// An optional trailing icon button (trailingIconName) reports trailingClicked(), e.g. to show or
// hide a masked password. An optional leading icon (leadingIconName) marks what the field holds;
// the resting label then starts after it and floats to the usual place.
T.TextField {
    id: root

    property string label
    property bool monospace: false
    property string leadingIconName
    property string trailingIconName
    property string trailingToolTip
    // What screen readers call the trailing button; its tooltip when not given.
    property string trailingName
    signal trailingClicked

    readonly property bool labelFloating: activeFocus || text.length > 0 || preeditText.length > 0
    readonly property color accent: activeFocus ? Theme.primary : Theme.onSurfaceVariant

    implicitWidth: 280
    implicitHeight: 56
    leftPadding: leadingIconName !== "" ? 52 : 16
    rightPadding: trailingIconName !== "" ? 52 : 16
    topPadding: 16
    bottomPadding: 16
    verticalAlignment: TextInput.AlignVCenter

    color: Theme.onSurface
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    placeholderTextColor: Theme.onSurfaceVariant
    font.pixelSize: Theme.bodyLarge.pixelSize
    font.family: monospace ? Theme.monoFamily : Theme.bodyLarge.family
    hoverEnabled: true
    // What screen readers call the field, masked or not (field_accessible.h).
    readonly property string spokenName: label !== "" ? label : placeholderText
    Accessible.name: spokenName
    Accessible.description: label !== "" ? placeholderText : ""

    cursorDelegate: Rectangle {
        width: 2
        color: Theme.primary
        visible: root.activeFocus && root.cursorVisible
    }

    Text {
        id: hint
        x: root.leftPadding
        width: root.width - root.leftPadding - root.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        text: root.placeholderText
        visible: root.text.length === 0 && root.preeditText.length === 0 && (root.label === "" || root.activeFocus)
        font: root.font
        color: root.placeholderTextColor
        elide: Text.ElideRight
    }

    Text {
        id: labelText
        text: root.label
        visible: text !== ""
        x: root.labelFloating ? 16 : root.leftPadding
        y: root.labelFloating ? -height / 2 : (root.height - height) / 2
        font.pixelSize: root.labelFloating ? Theme.bodySmall.pixelSize : Theme.bodyLarge.pixelSize
        font.family: Theme.bodyLarge.family
        color: root.accent
        Behavior on y {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
        Behavior on x {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
    }

    Icon {
        visible: root.leadingIconName !== ""
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: root.leadingIconName
        color: Theme.onSurfaceVariant
    }

    IconButton {
        visible: root.trailingIconName !== ""
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        iconName: root.trailingIconName
        toolTipText: root.trailingToolTip
        Accessible.name: root.trailingName !== "" ? root.trailingName : root.trailingToolTip
        onClicked: root.trailingClicked()
    }

    background: Outline {
        implicitWidth: 280
        implicitHeight: 56
        strokeColor: root.activeFocus ? Theme.primary : (root.hovered ? Theme.onSurface : Theme.outline)
        strokeWidth: root.activeFocus ? 2 : 1
        gapStart: 12
        gapWidth: root.labelFloating && root.label !== "" ? labelText.implicitWidth + 8 : 0
    }
}
