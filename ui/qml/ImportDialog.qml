pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrim.Theme
import Kestrim.Ui

// Bringing accounts in: the file dialog, the password of an encrypted file, and the preview of
// the accounts found, in one sheet. The ImportController decides; this lays it out. It fills the
// home screen to take drops (files, pictures, links), and Ctrl+V there pastes a link or a
// picture of a QR code. Keyboard in the preview: Tab moves
// through the accounts and the buttons, Space checks or unchecks the account with the focus,
// Enter imports the checked ones, Escape cancels.
Item {
    id: root

    required property HomeScreenController home
    // Off while something covers the home screen (this sheet and its file dialog too) or the
    // gate is closed: Ctrl+V and drops then do nothing, and links handed over wait.
    property bool homeInReach: true
    readonly property ImportController controller: ScreenFactory.importer(root)
    readonly property alias sheet: sheet
    readonly property alias fileDialog: fileDialog

    function chooseFile() { fileDialog.open() }
    function paste() { root.controller.pasteFromClipboard() }
    function scanScreen() { root.controller.scanScreen() }

    // The home screen's vault, entry dialog and messages (the home is set as this is made).
    Binding {
        target: root.controller
        property: "vault"
        value: root.home ? root.home.vaultSession : null
    }
    Binding {
        target: root.controller
        property: "entryDialog"
        value: root.home ? root.home.entryDialog : null
    }
    Binding {
        target: root.controller
        property: "messages"
        value: root.home ? root.home.messages : null
    }
    Binding {
        target: root.controller
        property: "active"
        value: root.homeInReach
    }

    Shortcut {
        // Qt 6.4's qmllint does not see the enum StandardKey (a value type's), the engine does.
        sequences: [StandardKey.Paste] // qmllint disable unqualified
        enabled: root.homeInReach && !root.controller.open
        onActivated: root.controller.pasteFromClipboard()
    }

    DropArea {
        id: dropArea
        objectName: "importDropArea"
        anchors.fill: parent
        enabled: root.homeInReach && !root.controller.open
        onDropped: (drop) => {
            root.controller.importDropped(drop.urls, drop.hasText ? drop.text : "")
            drop.accept(Qt.CopyAction)
        }
        // While something is dragged over the window.
        Rectangle {
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            visible: dropArea.containsDrag
            radius: Theme.cornerLarge
            color: Theme.alpha(Theme.primaryContainer, 0.9)
            border.width: 2
            border.color: Theme.primary
            Text {
                anchors.centerIn: parent
                text: Texts.dropToImport
                font: Theme.titleLarge
                color: Theme.onPrimaryContainer
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "importFileDialog"
        // Qt looks for the window once, when the dialog is created, and may find none yet; its
        // own (non-native) file dialog then never shows.
        parentWindow: root.Window.window
        title: Texts.importAccounts
        fileMode: FileDialog.OpenFile
        currentFolder: root.controller.defaultFolder
        nameFilters: [Texts.importFileFilter + " (*.json *.2fas *.txt *.kestrim *.png *.jpg *.jpeg *.gif *.bmp *.webp)",
                      Texts.allFilesFilter + " (*)"]
        onAccepted: root.controller.importFile(selectedFile)
    }

    // The sheet shows while a file is read or the screen scanned, while a password is asked for
    // and during the preview; a link or a picture that is read at once opens nothing.
    readonly property bool sheetWanted: root.controller.stage === ImportController.Password
                                        || root.controller.stage === ImportController.Preview
                                        || (root.controller.stage === ImportController.Working
                                            && (root.controller.scanning || root.controller.sourceName !== "" || sheet.visible))
    onSheetWantedChanged: {
        if (sheetWanted)
            sheet.open()
        else
            sheet.close()
    }

    BottomSheet {
        id: sheet
        objectName: "importSheet"
        title: Texts.importAccounts

        // Escape, a click outside and dragging it down all cancel; nothing is added then.
        onClosed: {
            if (root.controller.open)
                root.controller.cancel()
        }
        // A sheet that is still sliding in when its stage changes cannot take the focus yet, so it
        // is placed once more when the sheet is open, unless the user has already moved it.
        onOpened: focusFirst(true)
        Connections {
            target: root.controller
            function onStageChanged() { sheet.focusFirst(false) }
        }
        // The first thing to answer takes the focus: the password field, or the first account
        // (after the list has laid out the accounts just found).
        function focusFirst(unlessPlaced) {
            // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type, not a method.
            Qt.callLater(() => { // qmllint disable type
                if (unlessPlaced && focusPlaced())
                    return
                if (root.controller.stage === ImportController.Password)
                    passwordField.forceActiveFocus(Qt.TabFocusReason)
                else if (root.controller.stage === ImportController.Preview)
                    accountList.focusFirst()
            })
        }
        function focusPlaced() {
            return passwordField.activeFocus || accountList.activeFocus || cancelButton.activeFocus
                    || openButton.activeFocus || confirmButton.activeFocus
        }

        Text {
            width: parent.width
            text: Texts.importAccounts
            font: Theme.titleLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "importSource"
            width: parent.width
            visible: text !== ""
            // The file's name and, once read, what it holds; either may be empty.
            readonly property string summary: root.controller.stage === ImportController.Preview ? root.controller.summary : ""
            text: root.controller.sourceName !== "" && summary !== "" ? root.controller.sourceName + " · " + summary
                                                               : root.controller.sourceName + summary
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            elide: Text.ElideMiddle
        }

        // Reading, decrypting, scanning or saving.
        Row {
            objectName: "importWorking"
            visible: root.controller.stage === ImportController.Working
            spacing: Theme.spacingLarge
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                size: 32
                running: parent.visible
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.controller.scanning ? Texts.scanningScreen : ""
                font: Theme.bodyLarge
                color: Theme.onSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // An encrypted file: its password.
        Column {
            width: parent.width
            visible: root.controller.stage === ImportController.Password
            spacing: Theme.spacingLarge
            Text {
                width: parent.width
                text: Texts.importFileEncrypted
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "importProblem"
                width: parent.width
                visible: text !== ""
                text: root.controller.problem
                font: Theme.bodyMedium
                color: Theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            OutlinedTextField {
                id: passwordField
                objectName: "importPasswordField"
                width: parent.width
                label: Texts.password
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: Texts.password
                Accessible.description: root.controller.problem
                onAccepted: root.submitPassword()
            }
        }

        // The preview: the accounts found, then what cannot be imported and why.
        ListView {
            id: accountList
            objectName: "importAccountList"
            width: parent.width
            visible: root.controller.stage === ImportController.Preview && count > 0
            height: contentHeight
            interactive: false
            spacing: Theme.spacingXSmall
            model: root.controller.accounts
            Accessible.role: Accessible.List
            Accessible.name: root.controller.summary
            // Enter on an account imports the checked ones.
            Keys.onReturnPressed: root.controller.confirm()
            Keys.onEnterPressed: root.controller.confirm()
            function focusFirst() {
                forceLayout()
                if (count > 0) {
                    currentIndex = 0
                    if (currentItem)
                        currentItem.forceActiveFocus(Qt.TabFocusReason)
                } else {
                    cancelButton.forceActiveFocus(Qt.TabFocusReason)
                }
            }
            delegate: ImportAccountRow {
                id: accountRow
                required property int index
                required property var model
                objectName: "importAccount" + accountRow.index
                width: ListView.view.width
                name: accountRow.model.name
                username: accountRow.model.username
                domain: accountRow.model.domain
                existing: accountRow.model.existing
                checked: accountRow.model.checked
                onToggled: root.controller.accounts.setChecked(accountRow.index, accountRow.checked)
                onActiveFocusChanged: {
                    if (accountRow.activeFocus)
                        ListView.view.currentIndex = accountRow.index
                }
            }
        }

        Column {
            objectName: "importSkipped"
            width: parent.width
            visible: root.controller.stage === ImportController.Preview && root.controller.skipped.length > 0
            spacing: Theme.spacingXSmall
            Text {
                width: parent.width
                text: Texts.cannotBeImported
                font: Theme.titleSmall
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Repeater {
                model: root.controller.skipped
                delegate: Text {
                    required property var modelData
                    width: parent ? parent.width : 0
                    text: modelData.label + ": " + modelData.reason
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        RowLayout {
            width: parent.width
            spacing: Theme.spacingSmall
            Item { Layout.fillWidth: true }
            TextButton {
                id: cancelButton
                objectName: "importCancelButton"
                text: Texts.cancel
                onClicked: root.controller.cancel()
            }
            FilledButton {
                id: openButton
                objectName: "importOpenButton"
                visible: root.controller.stage === ImportController.Password
                text: Texts.openFile
                onClicked: root.submitPassword()
            }
            FilledButton {
                id: confirmButton
                objectName: "importConfirmButton"
                visible: root.controller.stage !== ImportController.Password
                enabled: root.controller.stage === ImportController.Preview && root.controller.accounts.checkedCount > 0
                text: Texts.importButton
                onClicked: root.controller.confirm()
            }
        }
    }

    function submitPassword() {
        const password = passwordField.text
        passwordField.clear() // the field keeps no password once it is handed on
        root.controller.submitPassword(password)
    }
}
