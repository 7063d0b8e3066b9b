import QtQuick
import QtTest
import Kestrim.Theme
import Kestrim.Ui

Item {
    id: root
    width: 440
    height: 850

    Component {
        id: homeComponent
        HomeScreen {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: themeSpy
        target: home
        signalName: "toggleThemeRequested"
    }

    property var home: null

    TestCase {
        name: "HomeCloud"
        when: windowShown

        function start(signedIn) {
            TestSupport.resetStore(signedIn)
            home = createTemporaryObject(homeComponent, root)
            tryCompare(findChild(home, "vaultList"), "count", 1)
            if (signedIn)
                tryVerify(() => TestSupport.actions().length === 1, 10000) // the start-up download
            compare(home.controller.signedIn, signedIn)
        }

        function cleanup() {
            for (const name of ["cloudMenu", "changePasswordDialog", "deleteAccountDialog",
                                "replaceCloudCopyDialog", "removalDialog", "quitDialog",
                                "endToEndOfferDialog"]) {
                const popup = findChild(home, name)
                if (popup && popup.opened)
                    popup.close()
            }
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        function clickCloudButton() {
            mouseClick(findChild(home, "cloudButton"))
        }

        function openMenuAction(name) {
            clickCloudButton()
            const menu = findChild(home, "cloudMenu")
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu.contentItem, name))
            tryCompare(menu, "visible", false)
        }

        function test_signedOutButtonOpensTheAccountPageAndBackLeavesIt() {
            start(false)
            clickCloudButton()
            const page = findChild(home, "cloudAuthPage")
            tryVerify(() => page.item !== null)
            tryCompare(page.item, "x", 0) // slid in
            // Clicks on the page never reach the home screen below (here: its theme button).
            themeSpy.clear()
            const themeButton = findChild(home, "themeButton")
            const at = themeButton.mapToItem(home, themeButton.width / 2, themeButton.height / 2)
            mouseClick(home, at.x, at.y)
            compare(themeSpy.count, 0)
            mouseClick(findChild(page.item, "backButton"))
            tryVerify(() => page.item === null)
            verify(!home.controller.signedIn)
            compare(TestSupport.actions(), [])

            // Escape leaves it too.
            clickCloudButton()
            tryVerify(() => page.item !== null)
            keyClick(Qt.Key_Escape)
            tryVerify(() => page.item === null)
        }

        function tabTo(item) {
            for (let i = 0; i < 12 && !item.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(item.activeFocus, "Tab never reached " + item.objectName)
        }

        function test_keyboardOpensAndLeavesThePage() {
            start(false)
            const button = findChild(home, "cloudButton")
            tabTo(button)
            keyClick(Qt.Key_Space)
            const page = findChild(home, "cloudAuthPage")
            tryVerify(() => page.item !== null)
            // It opens with the e-mail field ready for typing.
            tryVerify(() => findChild(page.item, "loginEmailField").activeFocus)
            keyClick(Qt.Key_Left, Qt.AltModifier)
            tryVerify(() => page.item === null)
            // The keyboard is back where it was.
            tryVerify(() => button.activeFocus)
        }

        function test_keyboardRunsAMenuAction() {
            start(true)
            tabTo(findChild(home, "cloudButton"))
            keyClick(Qt.Key_Space)
            const menu = findChild(home, "cloudMenu")
            tryCompare(menu, "opened", true)
            tabTo(findChild(menu.contentItem, "logoutAction"))
            keyClick(Qt.Key_Space)
            tryVerify(() => !home.controller.signedIn, 10000)
            verify(TestSupport.vaultStored())
        }

        function test_signInThroughThePageStartsTheSession() {
            start(false)
            clickCloudButton()
            const page = findChild(home, "cloudAuthPage")
            tryVerify(() => page.item !== null)
            tryCompare(page.item, "x", 0) // slid in
            const email = findChild(page.item, "loginEmailField")
            mouseClick(email)
            typeText(" ada@example.org ")
            const password = findChild(page.item, "loginPasswordField")
            mouseClick(password)
            typeText("secret password")
            keyClick(Qt.Key_Return)
            tryVerify(() => page.item === null)
            tryVerify(() => home.controller.signedIn, 10000)
            compare(home.controller.accountEmail, "ada@example.org")
            tryVerify(() => TestSupport.credentialsStored())
            tryCompare(findChild(home, "cloudButton"), "iconName", "cloud_done")
            // The sign-in's download: the cloud already has every local entry, so no upload.
            tryVerify(() => TestSupport.actions().length === 2, 10000)
            compare(TestSupport.actions(), ["login", "fetch"])
        }

        function test_menuShowsTheAccountAndLogoutKeepsTheVault() {
            start(true)
            clickCloudButton()
            const menu = findChild(home, "cloudMenu")
            tryCompare(menu, "opened", true)
            compare(findChild(menu.contentItem, "cloudAccountEmail").text, "ada@example.org")
            mouseClick(findChild(menu.contentItem, "logoutAction"))
            tryVerify(() => !home.controller.signedIn, 10000)
            verify(!TestSupport.credentialsStored())
            verify(TestSupport.vaultStored())
            compare(findChild(home, "vaultList").count, 1)
            compare(TestSupport.actions(), ["fetch"])
        }

        // The menu says the service can read the vault; the offer to move the account opens on
        // Not now, Escape leaves the account as it is, and Turn on is reached by keyboard.
        function test_endToEndOfferByKeyboard() {
            start(true)
            clickCloudButton()
            const menu = findChild(home, "cloudMenu")
            tryCompare(menu, "opened", true)
            compare(findChild(menu.contentItem, "cloudProtectionText").text,
                    "Not end-to-end encrypted: the cloud service can read this vault")
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)

            const dialog = findChild(home, "endToEndOfferDialog")
            home.controller.endToEndOfferRequested()
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Turn on end-to-end encryption?")
            tryVerify(() => findChild(dialog.contentItem, "endToEndNotNowButton").activeFocus)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(home.controller.signedIn)
            compare(TestSupport.actions(), ["fetch"])

            home.controller.endToEndOfferRequested()
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Tab)
            verify(findChild(dialog.contentItem, "endToEndTurnOnButton").activeFocus)
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
            // This service speaks only the old protocol: the move is refused and said so.
            tryVerify(() => TestSupport.actions().indexOf("upgrade") >= 0, 10000)
            tryCompare(home.controller.messages, "text",
                       "The cloud service does not offer this action. Please update the app or the service.",
                       10000)
            verify(home.controller.signedIn)
            verify(!home.controller.endToEnd)
        }

        function test_changePasswordShowsTheLengthErrorAndCancelSendsNothing() {
            start(true)
            openMenuAction("changePasswordAction")
            const dialog = findChild(home, "changePasswordDialog")
            tryCompare(dialog, "opened", true)
            const error = findChild(dialog.contentItem, "changePasswordError")
            verify(!error.visible)
            mouseClick(findChild(dialog.contentItem, "changePasswordNewField"))
            typeText("short")
            mouseClick(findChild(dialog.contentItem, "changePasswordConfirm"))
            tryCompare(error, "text", "Password must be at least 8 characters.")
            verify(error.visible)
            verify(dialog.opened)
            mouseClick(findChild(dialog.contentItem, "changePasswordCancel"))
            tryCompare(dialog, "visible", false)
            wait(100)
            compare(TestSupport.actions(), ["fetch"])
        }

        function test_deleteAccountAsksFirst() {
            start(true)
            openMenuAction("deleteAccountAction")
            const dialog = findChild(home, "deleteAccountDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.text, "Delete Account?")
            mouseClick(findChild(dialog.contentItem, "deleteAccountCancel"))
            tryCompare(dialog, "visible", false)
            verify(home.controller.signedIn)

            openMenuAction("deleteAccountAction")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "deleteAccountConfirm"))
            tryVerify(() => !home.controller.signedIn, 10000)
            compare(TestSupport.actions(), ["fetch", "delete_account"])
            verify(TestSupport.vaultStored())
        }

        function test_unreadableCloudCopyIsReplacedOnlyAfterConfirmation() {
            TestSupport.resetStore(true)
            TestSupport.sealCloudVaultElsewhere()
            home = createTemporaryObject(homeComponent, root)
            tryVerify(() => home.controller.cloudVaultUnreadable, 10000)
            compare(findChild(home, "cloudButton").iconName, "sync_problem")

            openMenuAction("replaceCloudCopyAction")
            const dialog = findChild(home, "replaceCloudCopyDialog")
            tryCompare(dialog, "opened", true)
            const confirm = findChild(dialog.contentItem, "replaceCloudCopyConfirm")
            compare(confirm.Accessible.name, "Replace")
            verify(confirm.focusPolicy & Qt.TabFocus)
            keyClick(Qt.Key_Escape) // closing it any other way counts as no
            tryCompare(dialog, "visible", false)
            verify(home.controller.cloudVaultUnreadable)

            openMenuAction("replaceCloudCopyAction")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "replaceCloudCopyCancel"))
            tryCompare(dialog, "visible", false)
            verify(home.controller.cloudVaultUnreadable)
            compare(TestSupport.actions(), ["fetch"])

            openMenuAction("replaceCloudCopyAction")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "replaceCloudCopyConfirm"))
            tryVerify(() => TestSupport.cloudHoldsAlpha(), 10000)
            verify(!home.controller.cloudVaultUnreadable)
            compare(findChild(home, "cloudButton").iconName, "cloud_done")
        }

        // A failed sync turns the cloud button to a warning; the menu says why and "Try again"
        // syncs.
        function test_failedSyncShowsInTheButtonAndTheMenu() {
            TestSupport.resetStore(true)
            TestSupport.failNextFetch()
            home = createTemporaryObject(homeComponent, root)
            const button = findChild(home, "cloudButton")
            tryCompare(button, "iconName", "sync_problem", 10000)
            compare(button.toolTipText, "Sync failed")
            verify(button.Accessible.description.startsWith("Sync failed"))

            clickCloudButton()
            const menu = findChild(home, "cloudMenu")
            tryCompare(menu, "opened", true)
            const problem = findChild(menu.contentItem, "cloudProblem")
            verify(problem.visible)
            compare(findChild(menu.contentItem, "cloudProblemText").text,
                    "The cloud service sent a reply that cannot be understood.")
            const retry = findChild(menu.contentItem, "forceSyncAction")
            compare(retry.text, "Try again")
            tabTo(retry)
            keyClick(Qt.Key_Space)
            tryCompare(button, "iconName", "cloud_done", 10000)
            compare(home.controller.cloudProblem, "")
        }

        // A sync that would remove more than half of the entries asks first; every way of
        // closing but "Remove" keeps them, and they go back to the cloud.
        function test_removalOfMostEntriesAsksFirst() {
            start(true)
            const list = findChild(home, "vaultList")
            const dialog = findChild(home, "removalDialog")
            TestSupport.putCloudVault("[]") // another device removed everything

            home.controller.forceSync()
            tryCompare(dialog, "opened", true, 10000)
            verify(dialog.text.startsWith("The cloud vault lacks 1 entry that is on this device."))
            compare(list.count, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            tryVerify(() => TestSupport.cloudHoldsAlpha(), 10000)
            compare(list.count, 1)

            TestSupport.putCloudVault("[]")
            home.controller.forceSync()
            tryCompare(dialog, "opened", true, 10000)
            const remove = findChild(dialog.contentItem, "removalRemoveButton")
            compare(remove.Accessible.name, "Remove")
            mouseClick(remove)
            tryCompare(list, "count", 0, 10000)
            compare(home.controller.pendingRemoval, 0)
            verify(!TestSupport.cloudHoldsAlpha())
        }

        // A change the store refused is said on screen; closing the window then asks first, and
        // Cancel keeps it open. Once a retry got the change in, closing asks nothing.
        function test_closingWithUnsavedChangesAsksFirst() {
            start(false)
            TestSupport.lockStore(true)
            home.controller.deleteEntry(0, "")
            tryVerify(() => home.controller.unsavedChanges, 10000)
            verify(findChild(home, "unsavedChangesBanner").visible)

            const window = home.Window.window
            window.close()
            const dialog = findChild(home, "quitDialog")
            tryCompare(dialog, "opened", true)
            verify(window.visible)
            compare(findChild(dialog.contentItem, "quitAnywayButton").Accessible.name, "Quit anyway")
            mouseClick(findChild(dialog.contentItem, "quitCancelButton"))
            tryCompare(dialog, "visible", false)
            verify(window.visible)

            TestSupport.lockStore(false)
            tryVerify(() => !home.controller.unsavedChanges, 10000)
            verify(!findChild(home, "unsavedChangesBanner").visible)
        }
    }
}
