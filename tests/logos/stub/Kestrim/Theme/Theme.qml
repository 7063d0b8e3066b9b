pragma Singleton
import QtQuick

// Stand-in for the app's theme in the logo tests: only what the logo items read.
QtObject {
    property bool dark: true
    property color primary: "#6750a4"
}
