pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Theme
import Kestrim.Ui

// The unlock gate's locked page: padlock, prompt line, the last error (if any) and the button
// that asks for a new verification. No title bar. The button has the keyboard focus, and Enter
// presses it from anywhere on the page.
FocusScope {
    id: root

    // The last error of the verification service; empty for none.
    property string errorMessage

    signal authenticateRequested

    Keys.onReturnPressed: root.authenticateRequested()
    Keys.onEnterPressed: root.authenticateRequested()

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        spacing: 20

        Icon {
            objectName: "padlock"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "lock_outline"
            size: 80
            color: Theme.seed
        }

        Text {
            objectName: "prompt"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.unlockToViewCodes
            font: Theme.titleMedium
            color: Theme.onSurface
        }

        Text {
            objectName: "errorText"
            width: parent.width
            visible: root.errorMessage !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.errorMessage
            font.pixelSize: 12 // sizes follow the theme: logical pixels
            color: Theme.danger
        }

        FilledButton {
            objectName: "authenticateButton"
            focus: true
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "fingerprint"
            text: Texts.authenticate
            onClicked: root.authenticateRequested()
        }
    }
}
