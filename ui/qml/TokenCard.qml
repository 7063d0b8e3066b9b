pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrim.Theme
import Kestrim.Ui

// One vault entry: countdown bar, name and user, current code (click copies it), logo and next
// code. Long press edits; swiping from the end edge asks to delete. With the keyboard (the list
// gives its current card the focus): Enter or Ctrl+C copies, F2 or the menu key edits, Delete
// asks to delete.
SwipeDelegate {
    id: card

    required property int index
    required property string displayName
    required property string username
    required property string name
    required property string issuer
    // The model's code roles change when a period starts, its countdown roles every second.
    required property string codeText
    required property string nextText
    required property real progress
    required property int urgency
    required property int secondsLeft
    required property HomeScreenController home

    signal editRequested
    signal deleteRequested

    readonly property color countdownColor: urgency === VaultListModel.Danger ? Theme.danger
                                          : urgency === VaultListModel.Warning ? Theme.warning
                                          : Theme.primary

    // What a screen reader says for the card. Taken when the card gets the focus and when its code
    // changes, so that the countdown is not announced every second.
    property string spokenName
    function updateSpokenName() {
        spokenName = Texts.cardSpoken(displayName, username, codeText, secondsLeft)
    }
    Component.onCompleted: updateSpokenName()
    onCodeTextChanged: updateSpokenName()
    onDisplayNameChanged: updateSpokenName()
    onUsernameChanged: updateSpokenName()
    onActiveFocusChanged: {
        if (activeFocus)
            updateSpokenName()
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: spokenName
    Accessible.description: Texts.nextCodeSpoken(nextText)
    // A screen reader's "press" copies the code, like a click on it.
    // Not while something covers the card (its layer disables it).
    Accessible.onPressAction: if (card.enabled) card.home.copyCurrentCode(card.index)

    // The list moves the focus between cards; a click never focuses one.
    focusPolicy: Qt.NoFocus
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.matches(StandardKey.Copy)) {
            card.home.copyCurrentCode(card.index)
        } else if (event.key === Qt.Key_F2 || event.key === Qt.Key_Menu) {
            card.editRequested()
        } else if (event.key === Qt.Key_Delete) {
            card.deleteRequested()
        } else {
            return
        }
        event.accepted = true
    }

    padding: 0
    hoverEnabled: false
    clip: true // the swiped-away content must not show beside the card
    implicitHeight: content.implicitHeight

    swipe.right: Rectangle {
        width: card.width
        height: card.height
        radius: Theme.cornerMedium
        color: Theme.danger
        Icon {
            anchors { right: parent.right; rightMargin: Theme.spacingXLarge; verticalCenter: parent.verticalCenter }
            name: "delete"
            color: Theme.onDanger
        }
    }
    swipe.onCompleted: card.deleteRequested()
    onPressAndHold: card.editRequested()

    // Inside the card (which clips) and above its face, but below the countdown bar, which stays
    // in sight on the card with the focus.
    FocusRing {
        shown: card.activeFocus
        controlRadius: Theme.cornerMedium
        offset: -thickness
        anchors.topMargin: bar.height
    }

    background: null

    // Built with the card rather than deferred like a control's own items: the card's height and
    // its focus ring follow the parts inside it.
    contentItem: card.cardContent
    readonly property Item cardContent: Item {
        id: content
        implicitHeight: bar.height + Theme.spacingMedium + columns.implicitHeight + Theme.spacingLarge

        // The card's face, drawn into a layer: it changes when a period starts, not with the
        // countdown, so each second's frame draws one picture per card instead of every text and
        // the logo again.
        Item {
            id: face
            anchors.fill: parent
            layer.enabled: true

            Rectangle {
                anchors.fill: parent
                radius: Theme.cornerMedium
                color: Theme.surfaceContainer
            }
            RowLayout {
                id: columns
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spacingLarge; topMargin: bar.height + Theme.spacingMedium }
                spacing: Theme.spacingMedium

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 0
                    Text {
                        Layout.fillWidth: true
                        text: card.displayName
                        font.family: Theme.titleSmall.family
                        font.pixelSize: Theme.titleSmall.pixelSize
                        font.weight: Font.Bold
                        color: Theme.onSurface
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        visible: card.username !== ""
                        text: card.username
                        font: Theme.bodySmall
                        color: Theme.outline
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item { Layout.fillHeight: true; Layout.minimumHeight: Theme.spacingSmall }
                    Text {
                        objectName: "code"
                        text: card.codeText
                        font.family: Theme.monoFamily
                        font.pixelSize: 30
                        font.weight: Font.Bold
                        font.letterSpacing: 3
                        color: card.countdownColor
                        TapHandler {
                            onTapped: card.home.copyCurrentCode(card.index)
                        }
                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignRight
                    spacing: 0
                    ServiceLogo {
                        Layout.alignment: Qt.AlignRight
                        domain: card.issuer
                        name: card.name
                    }
                    Item { Layout.fillHeight: true; Layout.minimumHeight: Theme.spacingSmall }
                    Text {
                        Layout.alignment: Qt.AlignRight
                        text: Texts.nextCode
                        font: Theme.bodySmall
                        color: Theme.outline
                    }
                    Text {
                        objectName: "nextCode"
                        Layout.alignment: Qt.AlignRight
                        text: card.nextText
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.bodySmall.pixelSize
                        font.letterSpacing: 1.5
                        color: Theme.outline
                    }
                }
            }
        }

        // The countdown along the top edge, following the card's rounded corners.
        Item {
            id: bar
            width: parent.width
            height: 3
            clip: true
            Rectangle {
                width: bar.width
                height: 24
                radius: Theme.cornerMedium
                color: Theme.surfaceContainerHighest
            }
            Item {
                width: bar.width * card.progress
                height: bar.height
                clip: true
                Rectangle {
                    width: bar.width
                    height: 24
                    radius: Theme.cornerMedium
                    color: card.countdownColor
                }
            }
        }
    }
}
