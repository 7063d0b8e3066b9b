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

    TestCase {
        name: "HomeScreen"
        when: windowShown

        property var home
        property var list

        function init() {
            TestSupport.resetStore()
            home = createTemporaryObject(homeComponent, root)
            list = findChild(home, "vaultList")
            tryCompare(list, "count", 3)
            waitForRendering(list)
        }

        function cleanup() {
            const dialog = findChild(home, "deleteDialog")
            if (dialog.opened)
                dialog.close()
            const sheet = findChild(home, "entrySheet")
            if (sheet.opened)
                sheet.close()
        }

        function swipeTowardsStart(card) {
            mouseDrag(card, card.width - 10, card.height / 2, -card.width * 0.9, 0)
        }

        function test_swipeFromStartEdgeDoesNothing() {
            const card = list.itemAtIndex(0)
            mouseDrag(card, 10, card.height / 2, card.width * 0.9, 0)
            wait(300)
            compare(card.swipe.position, 0)
            verify(!findChild(home, "deleteDialog").opened)
        }

        function test_swipeAnsweredWithCancelKeepsTheEntry() {
            const card = list.itemAtIndex(1)
            swipeTowardsStart(card)
            const dialog = findChild(home, "deleteDialog")
            tryVerify(() => dialog.opened)
            compare(dialog.text, "\"Bravo\"\nThis action cannot be undone.")
            mouseClick(findChild(dialog.contentItem, "deleteCancelButton"))
            tryCompare(card.swipe, "position", 0)
            compare(list.count, 3)
            compare(TestSupport.vaultWrites(), 0)
        }

        function test_swipeAnsweredWithDeleteRemovesAndSaves() {
            const card = list.itemAtIndex(2)
            swipeTowardsStart(card)
            const dialog = findChild(home, "deleteDialog")
            tryVerify(() => dialog.opened)
            // An entry without a name is called by its domain.
            compare(dialog.text, "\"charlie.example\"\nThis action cannot be undone.")
            mouseClick(findChild(dialog.contentItem, "deleteConfirmButton"))
            tryCompare(list, "count", 2)
            tryVerify(() => TestSupport.vaultWrites() === 1)
            verify(TestSupport.storedVault().indexOf("charlie") < 0)
            verify(TestSupport.storedVault().indexOf("Bravo") > 0)
        }

        function test_longPressOpensTheDialogPrefilled() {
            const card = list.itemAtIndex(1)
            mousePress(card, 40, card.height / 2)
            const sheet = findChild(home, "entrySheet")
            tryVerify(() => sheet.opened, 3000)
            mouseRelease(card, 40, card.height / 2)
            compare(findChild(sheet.contentItem, "serviceField").text, "Bravo")
            compare(home.controller.entryDialog.editing, true)
            compare(home.controller.entryDialog.digitsIndex, 1)
        }

        function test_codesFollowTheClock() {
            // Entry 0 is the RFC 6238 seed: 287082 in the step of t = 59 s, 359152 one step on.
            TestSupport.setClock(home.controller, 59000)
            const card = list.itemAtIndex(0)
            tryCompare(findChild(card, "code"), "text", "287 082", 3000)
            compare(findChild(card, "nextCode").text, "359 152")
            TestSupport.setClock(home.controller, 60000)
            tryCompare(findChild(card, "code"), "text", "359 152", 3000)
        }

        function test_clickOnTheCodeCopiesItUnformatted() {
            const card = list.itemAtIndex(0)
            const code = findChild(card, "code")
            mouseClick(code)
            const copied = TestSupport.clipboardText()
            compare(copied.length, 6)
            verify(/^[0-9]{6}$/.test(copied))
            compare(code.text.replace(" ", ""), copied)
            compare(findChild(home, "messageBar").text, "Code copied!")
            verify(!findChild(home, "entrySheet").opened)
        }
    }
}
