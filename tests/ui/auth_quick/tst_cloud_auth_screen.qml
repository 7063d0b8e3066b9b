import QtQuick
import QtTest
import Kestrim.Theme
import Kestrim.Ui

Item {
    id: root
    width: 440
    height: 850

    Component {
        id: pageComponent
        CloudAuthScreen {
            id: page
            anchors.fill: parent
            controller: ScreenFactory.cloudAuthScreen(page)
        }
    }

    TestCase {
        name: "CloudAuthScreen"
        when: windowShown

        property var page
        property var controller

        function initTestCase() {
            TestSupport.addAccount("user@example.com", "right password")
        }

        function init() {
            page = createTemporaryObject(pageComponent, root)
            controller = page.controller
            waitForRendering(page)
        }

        function cleanup() {
            for (const name of ["resetRequestDialog", "resetPasswordDialog"]) {
                const dialog = findChild(page, name)
                if (dialog.opened)
                    dialog.close()
            }
        }

        function type(item, text) {
            mouseClick(item)
            for (const ch of text)
                keyClick(ch)
        }

        function clickEye(field) {
            mouseClick(field, field.width - 24, field.height / 2)
        }

        function test_enterMovesOnThenSignsIn() {
            const email = findChild(page, "loginEmailField")
            const password = findChild(page, "loginPasswordField")
            type(email, " user@example.com")
            keyClick(Qt.Key_Return)
            verify(password.activeFocus)
            for (const ch of "wrong")
                keyClick(ch)
            const before = TestSupport.requestCount()
            keyClick(Qt.Key_Return)
            tryCompare(controller, "loading", false)
            // (The page's first sign-in asks the service which protocols it speaks, then logs in.)
            compare(TestSupport.requestCount(), before + 2)
            compare(TestSupport.lastField("action"), "login")
            compare(TestSupport.lastField("email"), "user@example.com")
            compare(TestSupport.lastField("password"), "wrong")

            const banner = findChild(page, "errorBanner")
            verify(banner.visible)
            compare(findChild(page, "errorBannerText").text, "Incorrect email address or password.")
            tryCompare(banner, "width", page.width) // laid out on the next polish
            verify(!findChild(page, "successBanner").visible)
        }

        function test_busyWhileARequestRuns() {
            controller.registerEmail = "new@example.com"
            controller.registerPassword = "long enough"
            mouseClick(findChild(findChild(page, "tabStrip"), "tab1"))
            compare(controller.tabs, 1)
            const registerTab = findChild(page, "registerTab")
            tryVerify(() => registerTab.mapToItem(page, 0, 0).x === 0)
            TestSupport.delayNext("register", 400)
            const create = findChild(page, "createAccountButton")
            mouseClick(create)

            const login = findChild(page, "loginButton")
            verify(controller.loading)
            verify(!create.enabled && !login.enabled)
            verify(findChild(create, "busyIndicator").visible)
            verify(findChild(login, "busyIndicator").visible)
            verify(!findChild(page, "forgotPasswordButton").enabled)
            // Enter starts nothing meanwhile.
            tryVerify(() => TestSupport.lastField("action") === "register")
            const requests = TestSupport.requestCount()
            mouseClick(findChild(page, "registerPasswordField"))
            keyClick(Qt.Key_Return)

            tryCompare(controller, "loading", false)
            compare(TestSupport.requestCount(), requests)
            verify(create.enabled)
            verify(!findChild(create, "busyIndicator").visible)
            verify(findChild(page, "successBanner").visible)
            compare(findChild(page, "successBannerText").text,
                    "Registration successful. Please check your email to verify your account.")
        }

        function test_tabTapClearsBannersAndSwitches() {
            controller.loginEmail = "user@example.com"
            controller.loginPassword = "wrong"
            controller.login()
            tryVerify(() => controller.errorShown)
            const strip = findChild(page, "tabStrip")
            const loginTab = findChild(strip, "tab0")
            const signUpTab = findChild(strip, "tab1")
            mouseClick(loginTab)
            verify(!findChild(page, "errorBanner").visible)
            compare(controller.tabs, 0)

            mouseClick(signUpTab)
            compare(controller.tabs, 1)
            const registerTab = findChild(page, "registerTab")
            tryVerify(() => registerTab.mapToItem(page, 0, 0).x === 0)
            // The tabs keep separate fields.
            compare(findChild(page, "registerEmailField").text, "")
        }

        function test_eyeButtonTogglesMasking() {
            const password = findChild(page, "loginPasswordField")
            type(password, "secret")
            compare(password.echoMode, TextInput.Password)
            compare(password.trailingIconName, "visibility")
            clickEye(password)
            verify(!controller.hideLoginPassword)
            compare(password.echoMode, TextInput.Normal)
            compare(password.trailingIconName, "visibility_off")
            compare(controller.loginPassword, "secret")
            verify(controller.hideRegisterPassword)
        }

        function test_resetDialogsRunTheFlow() {
            controller.loginEmail = "  user@example.com "
            mouseClick(findChild(page, "forgotPasswordButton"))
            const request = findChild(page, "resetRequestDialog")
            tryVerify(() => request.opened)
            compare(findChild(request.contentItem, "resetEmailField").text, "user@example.com")
            mouseClick(findChild(request.contentItem, "sendTokenButton"))

            const reset = findChild(page, "resetPasswordDialog")
            tryVerify(() => reset.opened)
            verify(!request.visible)
            verify(controller.loading)
            const token = TestSupport.issuedToken("user@example.com")
            type(findChild(reset.contentItem, "resetTokenField"), " " + token)
            const newPassword = findChild(reset.contentItem, "newPasswordField")
            compare(newPassword.echoMode, TextInput.Password)
            type(newPassword, "brand new pw")
            mouseClick(findChild(reset.contentItem, "confirmResetButton"))

            tryVerify(() => !reset.visible)
            tryCompare(controller, "loading", false)
            compare(TestSupport.lastField("token"), token)
            compare(findChild(page, "successBannerText").text,
                    "Password reset successfully. You can now log in.")
            compare(findChild(page, "loginEmailField").text, "user@example.com")
            compare(findChild(page, "loginPasswordField").text, "brand new pw")
        }

        function test_cancelInResetDialogClearsLoading() {
            controller.forgotPassword()
            const request = findChild(page, "resetRequestDialog")
            tryVerify(() => request.opened)
            mouseClick(findChild(request.contentItem, "sendTokenButton"))
            const reset = findChild(page, "resetPasswordDialog")
            tryVerify(() => reset.opened)
            mouseClick(findChild(reset.contentItem, "resetCancelButton"))
            tryVerify(() => !reset.visible)
            verify(!controller.loading)
            verify(!controller.errorShown)
        }
    }
}
