pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrim.Theme
import Kestrim.Ui

// The cloud account page: top bar with the word mark, the back arrow and the Login / Sign Up tab
// strip; the error and success banners; the two tab pages; and the password reset dialogs above
// it. All state lives in the controller. It opens with the keyboard focus in the e-mail field of
// the tab shown; Tab walks that tab only.
FocusScope {
    id: root

    required property CloudAuthScreenController controller

    Accessible.role: Accessible.Pane
    Accessible.name: Texts.cloudSyncSpoken

    function focusFirstField() {
        (root.controller.tabs === 0 ? loginEmailField : registerEmailField).forceActiveFocus(Qt.TabFocusReason)
    }

    // The success banner's green: darker on the light wash and lighter on the dark one, so the
    // text stays readable in both themes.
    readonly property color successInk: Theme.dark ? Qt.lighter(Theme.success, 1.2)
                                                   : Qt.darker(Theme.success, 1.6)

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    Rectangle {
        id: topBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Theme.appBarHeight + tabStrip.height
        color: Theme.surface
        z: 2

        IconButton {
            id: backButton
            objectName: "backButton"
            x: 8
            y: (64 - height) / 2
            iconName: "arrow_back"
            Accessible.name: Texts.back
            iconColor: Theme.onSurface
            onClicked: root.controller.close()
        }
        KestrimLogo {
            anchors { left: backButton.right; leftMargin: Theme.spacingSmall }
            y: (64 - height) / 2
        }
        TabStrip {
            id: tabStrip
            objectName: "tabStrip"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            titles: [Texts.login, Texts.signUp]
            currentIndex: root.controller.tabs
            onTabClicked: (index) => root.controller.selectTab(index)
        }
    }

    ColumnLayout {
        id: banners
        anchors { left: parent.left; right: parent.right; top: topBar.bottom }
        spacing: 0

        Rectangle {
            objectName: "errorBanner"
            Layout.fillWidth: true
            visible: root.controller.errorShown
            implicitHeight: errorRow.implicitHeight + 24
            color: Theme.errorContainer

            RowLayout {
                id: errorRow
                anchors { fill: parent; leftMargin: Theme.spacingLarge; rightMargin: Theme.spacingLarge; topMargin: Theme.spacingMedium; bottomMargin: Theme.spacingMedium }
                spacing: Theme.spacingMedium
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "error_outline"
                    size: 20
                    color: Theme.onErrorContainer
                }
                Text {
                    objectName: "errorBannerText"
                    Layout.fillWidth: true
                    text: root.controller.errorText
                    font: Theme.bodyMedium
                    color: Theme.onErrorContainer
                    wrapMode: Text.Wrap
                }
            }
        }

        Rectangle {
            objectName: "successBanner"
            Layout.fillWidth: true
            visible: root.controller.successShown
            implicitHeight: successRow.implicitHeight + 24
            // A light wash of the theme's green over the page.
            color: Qt.tint(Theme.surface, Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.14))

            RowLayout {
                id: successRow
                anchors { fill: parent; leftMargin: Theme.spacingLarge; rightMargin: Theme.spacingLarge; topMargin: Theme.spacingMedium; bottomMargin: Theme.spacingMedium }
                spacing: Theme.spacingMedium
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "check_circle_outline"
                    size: 20
                    color: root.successInk
                }
                Text {
                    objectName: "successBannerText"
                    Layout.fillWidth: true
                    text: root.controller.successText
                    font: Theme.bodyMedium
                    color: root.successInk
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    // The two tab pages side by side; the row slides to the tab shown.
    Item {
        id: pages
        anchors { left: parent.left; right: parent.right; top: banners.bottom; bottom: parent.bottom }
        clip: true

        Row {
            x: -root.controller.tabs * pages.width
            Behavior on x {
                NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
            }
            // Login tab (buildLoginTab).
            Flickable {
                objectName: "loginTab"
                enabled: root.controller.tabs === 0
                width: pages.width
                height: pages.height
                contentWidth: width
                contentHeight: loginColumn.implicitHeight + 48
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: loginColumn
                    x: 16
                    y: 24
                    width: parent.width - 32
                    spacing: Theme.spacingLarge

                    Icon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "cloud_sync"
                        size: 72
                        color: Theme.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.bottomMargin: Theme.spacingSmall
                        text: Texts.loginHint
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    OutlinedTextField {
                        id: loginEmailField
                        objectName: "loginEmailField"
                        Layout.fillWidth: true
                        label: Texts.email
                        leadingIconName: "mail_outline"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        text: root.controller.loginEmail
                        onTextEdited: root.controller.loginEmail = text
                        onAccepted: loginPasswordField.forceActiveFocus()
                    }
                    OutlinedTextField {
                        id: loginPasswordField
                        objectName: "loginPasswordField"
                        Layout.fillWidth: true
                        label: Texts.password
                        leadingIconName: "lock_outline"
                        echoMode: root.controller.hideLoginPassword ? TextInput.Password : TextInput.Normal
                        passwordCharacter: "\u2022"
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        trailingIconName: root.controller.hideLoginPassword ? "visibility" : "visibility_off"
                        trailingName: root.controller.hideLoginPassword ? Texts.showPassword : Texts.hidePassword
                        text: root.controller.loginPassword
                        onTextEdited: root.controller.loginPassword = text
                        onTrailingClicked: root.controller.hideLoginPassword = !root.controller.hideLoginPassword
                        onAccepted: root.controller.login()
                    }
                    FilledButton {
                        objectName: "loginButton"
                        Layout.fillWidth: true
                        Layout.topMargin: Theme.spacingSmall
                        Layout.preferredHeight: 48
                        text: Texts.login
                        enabled: !root.controller.loading
                        busy: root.controller.loading
                        onClicked: root.controller.login()
                    }
                    TextButton {
                        objectName: "forgotPasswordButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: Texts.forgotPassword
                        danger: true
                        enabled: !root.controller.loading
                        onClicked: root.controller.forgotPassword()
                    }
                }
            }
            // Sign Up tab (buildRegisterTab).
            Flickable {
                objectName: "registerTab"
                enabled: root.controller.tabs === 1
                width: pages.width
                height: pages.height
                contentWidth: width
                contentHeight: registerColumn.implicitHeight + 48
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: registerColumn
                    x: 16
                    y: 24
                    width: parent.width - 32
                    spacing: Theme.spacingLarge

                    Icon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "person_add"
                        size: 72
                        color: Theme.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.bottomMargin: Theme.spacingSmall
                        text: Texts.signUpHint
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    OutlinedTextField {
                        id: registerEmailField
                        objectName: "registerEmailField"
                        Layout.fillWidth: true
                        label: Texts.email
                        leadingIconName: "mail_outline"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        text: root.controller.registerEmail
                        onTextEdited: root.controller.registerEmail = text
                        onAccepted: registerPasswordField.forceActiveFocus()
                    }
                    OutlinedTextField {
                        id: registerPasswordField
                        objectName: "registerPasswordField"
                        Layout.fillWidth: true
                        label: Texts.password
                        leadingIconName: "lock_outline"
                        echoMode: root.controller.hideRegisterPassword ? TextInput.Password : TextInput.Normal
                        passwordCharacter: "\u2022"
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        trailingIconName: root.controller.hideRegisterPassword ? "visibility" : "visibility_off"
                        trailingName: root.controller.hideRegisterPassword ? Texts.showPassword : Texts.hidePassword
                        text: root.controller.registerPassword
                        onTextEdited: root.controller.registerPassword = text
                        onTrailingClicked: root.controller.hideRegisterPassword = !root.controller.hideRegisterPassword
                        onAccepted: root.controller.registerAccount()
                    }
                    FilledButton {
                        objectName: "createAccountButton"
                        Layout.fillWidth: true
                        Layout.topMargin: Theme.spacingSmall
                        Layout.preferredHeight: 48
                        text: Texts.createAccount
                        enabled: !root.controller.loading
                        busy: root.controller.loading
                        onClicked: root.controller.registerAccount()
                    }
                }
            }
        }
    }

    ResetRequestDialog {
        id: requestDialog
        objectName: "resetRequestDialog"
        controller: root.controller
    }
    ResetPasswordDialog {
        id: resetDialog
        objectName: "resetPasswordDialog"
        controller: root.controller
    }
    Connections {
        target: root.controller
        function onTokenRequestDialogRequested() { requestDialog.open() }
        function onResetDialogRequested() { resetDialog.open() }
    }
}
