pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Kestrim.Theme

// Material 3 primary tabs: equal-width tabs with their titles, a divider along the lower edge and
// a primary indicator under the current tab's title that slides to a newly chosen tab. A tap on
// any tab, the current one included, reports tabClicked(index); the owner sets currentIndex.
Item {
    id: root

    property var titles: []
    property int currentIndex: 0
    signal tabClicked(int index)

    readonly property real tabWidth: titles.length > 0 ? width / titles.length : width

    implicitWidth: 360
    implicitHeight: 48

    Row {
        anchors.fill: parent
        Repeater {
            id: repeater
            model: root.titles
            delegate: AbstractButton {
                id: tab
                required property string modelData
                required property int index
                readonly property bool current: root.currentIndex === tab.index

                objectName: "tab" + tab.index
                width: root.tabWidth
                height: root.height
                text: tab.modelData
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.PageTab
                onClicked: root.tabClicked(tab.index)

                contentItem: Text {
                    text: tab.text
                    font: Theme.titleSmall
                    color: tab.current ? Theme.primary : Theme.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Item {
                    StateLayer {
                        anchors.fill: parent
                        color: tab.current ? Theme.primary : Theme.onSurface
                        hovered: tab.hovered
                        pressed: tab.down
                        focused: tab.visualFocus
                    }
                    FocusRing {
                        shown: tab.visualFocus
                        offset: -thickness
                    }
                }
            }
        }
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Theme.surfaceVariant
    }

    Rectangle {
        id: indicator
        objectName: "tabIndicator"
        readonly property AbstractButton currentTab: repeater.count > 0 ? repeater.itemAt(root.currentIndex) as AbstractButton : null
        // As wide as the current tab's title (its content), at least 24 px.
        width: currentTab ? Math.min(root.tabWidth, Math.max(24, currentTab.implicitContentWidth)) : 0
        height: 3
        radius: 1.5
        x: root.currentIndex * root.tabWidth + (root.tabWidth - width) / 2
        anchors.bottom: parent.bottom
        color: Theme.primary
        Behavior on x {
            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
        Behavior on width {
            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
    }
}
