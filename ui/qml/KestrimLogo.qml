pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Ui

// The app's word mark: "Kestrim Auth" with one colour per character.
Text {
    text: ServiceIcons.wordMarkText
    textFormat: Text.StyledText
    font.pixelSize: 20
    font.weight: Font.Bold
    font.letterSpacing: -0.5
    elide: Text.ElideNone
    maximumLineCount: 1
}
