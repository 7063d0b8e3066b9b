import QtQuick
import QtTest
import Kestrim.Theme

Item {
    id: window
    width: 440
    height: 850

    Component {
        id: comboComponent
        OutlinedComboBox {
            label: "Digits"
            model: ["6", "8"]
            currentIndex: -1
        }
    }
    Component {
        id: fieldComponent
        OutlinedTextField {
            label: "Domain"
            placeholderText: "e.g. example.com"
        }
    }
    Component {
        id: dialogComponent
        AlertDialog {
            id: dialog
            title: "Delete Entry"
            text: "This action cannot be undone."
            TextButton {
                objectName: "cancel"
                text: "Cancel"
                onClicked: dialog.reject()
            }
            TextButton {
                objectName: "delete"
                text: "Delete"
                danger: true
                onClicked: dialog.accept()
            }
        }
    }
    Component {
        id: sheetComponent
        BottomSheet {
            property alias filler: filler
            Rectangle {
                id: filler
                width: 10
                height: 100
            }
        }
    }
    Component {
        id: tallSheetComponent
        BottomSheet {
            title: "Add Account"
            property alias last: last
            Repeater {
                model: 12
                TextButton { text: "Action " + index }
            }
            TextButton {
                id: last
                text: "Last"
            }
        }
    }
    Component {
        id: snackbarComponent
        Snackbar {
            text: "Code copied!"
        }
    }
    Component {
        id: outlineComponent
        Rectangle {
            width: 200
            height: 56
            color: "white"
            Outline {
                anchors.fill: parent
                strokeColor: "red"
                strokeWidth: 2
                radius: 8
                gapStart: 12
                gapWidth: 60
            }
        }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "Theme"
        when: windowShown

        function cleanup() {
            Theme.dark = false
            tryVerify(() => Qt.colorEqual(Theme.surface, "#f9f9ff"))
        }

        function test_darkFlipsEveryColour_data() {
            // [role, light, dark] of the app's seed.
            return [
                { tag: "primary", role: "primary", light: "#435e91", dark: "#adc7ff" },
                { tag: "onPrimary", role: "onPrimary", light: "#ffffff", dark: "#0f2f60" },
                { tag: "surface", role: "surface", light: "#f9f9ff", dark: "#111318" },
                { tag: "surfaceContainerLow", role: "surfaceContainerLow", light: "#f3f3fa", dark: "#1a1b20" },
                { tag: "surfaceContainerHighest", role: "surfaceContainerHighest", light: "#e2e2e9", dark: "#33353a" },
                { tag: "inverseSurface", role: "inverseSurface", light: "#2f3036", dark: "#e2e2e9" },
                { tag: "outline", role: "outline", light: "#74777f", dark: "#8e9099" },
            ]
        }

        function test_darkFlipsEveryColour(data) {
            verify(!Theme.dark)
            verify(Qt.colorEqual(Theme[data.role], data.light), String(Theme[data.role]))
            Theme.dark = true
            tryVerify(() => Qt.colorEqual(Theme[data.role], data.dark), 2000, String(Theme[data.role]))
            Theme.dark = false
            tryVerify(() => Qt.colorEqual(Theme[data.role], data.light), 2000, String(Theme[data.role]))
        }

        function test_showDarkSkipsTheTransition() {
            Theme.showDark(true)
            verify(Theme.dark)
            verify(Qt.colorEqual(Theme.surface, "#111318"), String(Theme.surface))
            Theme.showDark(false)
            verify(Qt.colorEqual(Theme.surface, "#f9f9ff"), String(Theme.surface))
        }

        function test_flipBackDuringTransitionEndsOnLight() {
            Theme.dark = true
            Theme.dark = false
            tryVerify(() => Qt.colorEqual(Theme.primary, "#435e91"))
            wait(300) // any leftover transition would have finished by now
            verify(Qt.colorEqual(Theme.primary, "#435e91"))
        }

        function test_fixedColoursAndFonts() {
            verify(Qt.colorEqual(Theme.seed, "#1a73e8"))
            verify(Qt.colorEqual(Theme.onDanger, "#ffffff"))
            compare(Theme.monoFamily, "DejaVu Sans Mono")
            compare(Theme.titleLarge.pixelSize, 22)
            compare(Theme.labelMedium.pixelSize, 12)
            compare(Theme.titleSmall.weight, Font.Medium)
            compare(Theme.bodyLarge.weight, Font.Normal)
        }

        function test_iconFont() {
            compare(Theme.iconFamily, "Material Icons")
            compare(Theme.glyph("delete"), "\ue872")
            compare(Theme.glyph("light_mode"), "\ue518")
            compare(Theme.glyph("not_mapped"), "not_mapped")
        }
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function test_comboWithoutCurrentItemShowsNothing() {
            const combo = createTemporaryObject(comboComponent, window, { width: 120 })
            verify(combo)
            compare(combo.displayText, "")
            verify(!combo.labelFloating)
            combo.currentIndex = 1
            compare(combo.displayText, "8")
            verify(combo.labelFloating)
        }

        // The field's outline: every edge drawn, rounded corners, and the top edge open where
        // the floating label sits.
        function test_outlineLeavesTheLabelGap() {
            const frame = createTemporaryObject(outlineComponent, window)
            waitForRendering(frame)
            const image = grabImage(frame)
            const red = (x, y) => Qt.colorEqual(image.pixel(x, y), "red")
            verify(red(150, 1), "top edge after the gap")
            verify(red(6, 1) || red(9, 1), "top edge before the gap")
            verify(!red(40, 1) && !red(70, 1), "the gap")
            verify(red(1, 28) && red(198, 28), "left and right edges")
            verify(red(100, 54), "bottom edge")
            verify(!red(0, 0) && !red(199, 55), "rounded corners")
            verify(!red(100, 28), "inside")
        }

        function test_fieldLabelFloatsWithTextOrFocus() {
            const field = createTemporaryObject(fieldComponent, window, { width: 300 })
            verify(!field.labelFloating)
            field.forceActiveFocus()
            verify(field.labelFloating)
            field.focus = false
            verify(!field.labelFloating)
            field.text = "example.com"
            verify(field.labelFloating)
        }

        function test_dialogAnswers_data() {
            return [
                { tag: "Delete", how: "delete", accepted: 1, rejected: 0 },
                { tag: "Cancel", how: "cancel", accepted: 0, rejected: 1 },
                { tag: "Escape", how: "escape", accepted: 0, rejected: 1 },
                { tag: "outside click", how: "outside", accepted: 0, rejected: 1 },
                // The first button (the safe answer) has the focus, with its ring.
                { tag: "Enter", how: "enter", accepted: 0, rejected: 1 },
                { tag: "Tab, Enter", how: "tab-enter", accepted: 1, rejected: 0 },
                { tag: "Tab, keypad Enter", how: "tab-keypad-enter", accepted: 1, rejected: 0 },
            ]
        }

        function test_dialogAnswers(data) {
            const dialog = createTemporaryObject(dialogComponent, window)
            const accepted = createTemporaryObject(spyComponent, window, { target: dialog, signalName: "accepted" })
            const rejected = createTemporaryObject(spyComponent, window, { target: dialog, signalName: "rejected" })
            dialog.open()
            tryCompare(dialog, "opened", true)
            const cancel = findChild(dialog.contentItem, "cancel")
            tryVerify(() => cancel.activeFocus)
            verify(cancel.visualFocus)
            if (data.how === "escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.how === "enter") {
                keyClick(Qt.Key_Return)
            } else if (data.how.startsWith("tab-")) {
                keyClick(Qt.Key_Tab)
                verify(findChild(dialog.contentItem, "delete").visualFocus)
                keyClick(data.how === "tab-enter" ? Qt.Key_Return : Qt.Key_Enter)
            } else if (data.how === "outside") {
                mouseClick(window, 5, 5)
            } else {
                const button = findChild(dialog.contentItem, data.how)
                verify(button)
                mouseClick(button)
            }
            tryCompare(dialog, "visible", false)
            compare(accepted.count, data.accepted)
            compare(rejected.count, data.rejected)
        }

        function test_deleteButtonIsRed() {
            const dialog = createTemporaryObject(dialogComponent, window)
            const del = findChild(dialog.contentItem, "delete")
            verify(Qt.colorEqual(del.contentColor, Theme.danger))
            verify(Qt.colorEqual(findChild(dialog.contentItem, "cancel").contentColor, Theme.primary))
        }

        function test_sheetSizesToContentUpToWindow() {
            const sheet = createTemporaryObject(sheetComponent, window)
            sheet.open()
            tryCompare(sheet, "opened", true)
            verify(sheet.height < window.height / 2)
            tryCompare(sheet, "y", window.height - sheet.height)
            sheet.filler.height = 2000
            tryCompare(sheet, "height", window.height)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
        }

        function test_sheetScrollsTheFocusIntoView() {
            const sheet = createTemporaryObject(tallSheetComponent, window)
            window.height = 300
            sheet.open()
            tryCompare(sheet, "opened", true)
            compare(sheet.contentItem.Accessible.name, "Add Account")
            const inView = (item) => {
                const y = item.mapToItem(sheet.contentItem, 0, 0).y
                return y >= 0 && y + item.height <= sheet.height
            }
            verify(!inView(sheet.last))
            sheet.last.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => inView(sheet.last))
            window.height = 850
        }

        // The code is drawn in the countdown colour on the card: readable as large text (3:1) in
        // both themes, in each of its three colours.
        function test_countdownColoursReadOnCards_data() {
            const rows = []
            for (const dark of [false, true])
                for (const role of ["primary", "warning", "danger"])
                    rows.push({ tag: (dark ? "dark " : "light ") + role, dark: dark, role: role })
            return rows
        }
        function test_countdownColoursReadOnCards(data) {
            Theme.showDark(data.dark)
            const channel = (c) => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
            const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
            const a = luminance(Theme[data.role])
            const b = luminance(Theme.surfaceContainer)
            const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
            verify(ratio >= 3, data.tag + ": " + ratio.toFixed(2))
            Theme.showDark(false)
        }

        function test_sheetClosesOnOutsideClick() {
            const sheet = createTemporaryObject(sheetComponent, window)
            const closed = createTemporaryObject(spyComponent, window, { target: sheet, signalName: "closed" })
            sheet.open()
            tryCompare(sheet, "opened", true)
            mouseClick(window, window.width / 2, 10)
            tryCompare(closed, "count", 1)
        }

        function test_sheetFollowsDragOnHandle_data() {
            return [
                { tag: "short drag springs back", dy: 30, closes: false },
                { tag: "long drag closes", dy: 400, closes: true },
            ]
        }

        function test_sheetFollowsDragOnHandle(data) {
            const sheet = createTemporaryObject(sheetComponent, window)
            sheet.filler.height = 400
            sheet.open()
            tryCompare(sheet, "opened", true)
            const handle = findChild(sheet.contentItem, "dragHandle")
            verify(handle)
            mouseDrag(handle, handle.width / 2, 10, 0, data.dy)
            if (data.closes) {
                tryCompare(sheet, "visible", false)
            } else {
                tryCompare(sheet, "dragOffset", 0)
                verify(sheet.visible)
                sheet.close()
                tryCompare(sheet, "visible", false)
            }
        }

        function test_snackbarShowsWhileShown() {
            const bar = createTemporaryObject(snackbarComponent, window)
            verify(!bar.visible)
            bar.shown = true
            tryCompare(bar, "visible", true)
            compare(bar.y + bar.height + bar.bottomMargin, window.height)
            bar.shown = false
            tryCompare(bar, "visible", false)
        }
    }
}
