import QtQuick
import QtTest
import Kestrim.Ui
import Kestrim.Theme

Item {
    id: stage
    width: 200
    height: 200

TestCase {
    id: testCase
    name: "ServiceLogo"
    when: windowShown

    Component {
        id: logoComponent
        ServiceLogo {}
    }

    function part(logo, name) {
        return findChild(logo, name)
    }

    function init() {
        Theme.dark = true
    }

    function test_brandIcon() {
        const logo = createTemporaryObject(logoComponent, stage,
                                           { domain: "WWW.GitHub.com", name: "GitHub" })
        const brand = part(logo, "brandIcon")
        tryCompare(brand, "status", Image.Ready, 10000)
        verify(brand.visible)
        compare(logo.width, 36)
        compare(logo.height, 36)
        compare(part(logo, "favicon").source.toString(), "")
        verify(!part(logo, "letterAvatar").visible)
        compare(logoServer.hits("/icons/github/ffffff"), 1)
    }

    function test_themeChangesColourAndRebuildsReuseThePicture() {
        const logo = createTemporaryObject(logoComponent, stage, { domain: "github.com" })
        tryCompare(part(logo, "brandIcon"), "status", Image.Ready, 10000)
        Theme.dark = false
        tryCompare(part(logo, "brandIcon"), "status", Image.Ready, 10000)
        compare(logoServer.hits("/icons/github/000000"), 1)

        // A logo rebuilt on every redraw never fetches again.
        for (let i = 0; i < 3; ++i) {
            const again = createTemporaryObject(logoComponent, stage, { domain: "github.com" })
            tryCompare(part(again, "brandIcon"), "status", Image.Ready, 10000)
            again.destroy()
        }
        compare(logoServer.hits("/icons/github/000000"), 1)
        compare(logoServer.hits("/icons/github/ffffff"), 1)
    }

    function test_faviconWhenBrandIconFails() {
        const logo = createTemporaryObject(logoComponent, stage, { domain: "gitlab.com" })
        const favicon = part(logo, "favicon")
        tryCompare(favicon, "status", Image.Ready, 10000)
        verify(favicon.visible)
        verify(!part(logo, "brandIcon").visible)
        verify(!part(logo, "letterAvatar").visible)
        compare(logoServer.hits("/icons/gitlab/ffffff"), 1)
        compare(logoServer.hits("/s2/favicons?domain=gitlab.com&sz=64"), 1)
    }

    function test_faviconWithoutBrand() {
        const logo = createTemporaryObject(logoComponent, stage, { domain: "png.test" })
        tryCompare(part(logo, "favicon"), "status", Image.Ready, 10000)
        compare(part(logo, "brandIcon").source.toString(), "")
    }

    function test_letterWhenNothingLoads_data() {
        return [
            { tag: "favicon 404", domain: "nothing.example", name: "", letter: "N" },
            { tag: "favicon not a picture", domain: "text.test", name: "vault", letter: "V" },
            { tag: "no dot", domain: "example", name: "", letter: "E" },
        ]
    }

    function test_letterWhenNothingLoads(data) {
        const logo = createTemporaryObject(logoComponent, stage,
                                           { domain: data.domain, name: data.name })
        const letter = part(logo, "letterAvatar")
        tryCompare(letter, "visible", true, 10000)
        compare(letter.text, data.letter)
        verify(!part(logo, "favicon").visible)
    }

    function test_letterWithoutDomain() {
        const before = logoServer.totalHits()
        const logo = createTemporaryObject(logoComponent, stage, { name: "My Bank" })
        const letter = part(logo, "letterAvatar")
        verify(letter.visible)
        compare(letter.text, "M")
        compare(letter.radius, 18)
        compare(letter.color, Theme.primary)
        wait(0)
        compare(logoServer.totalHits(), before)
    }

    function test_questionMarkForEmptyEntry() {
        const logo = createTemporaryObject(logoComponent, stage, {})
        compare(part(logo, "letterAvatar").text, "?")
    }

    Component {
        id: wordMarkComponent
        KestrimLogo {}
    }

    Component {
        id: plainTextComponent
        Text {}
    }

    function test_wordMark() {
        const mark = createTemporaryObject(wordMarkComponent, stage)
        // Same line as the plain text in the same font: the markup keeps the space.
        const plain = createTemporaryObject(plainTextComponent, stage, {
            text: "Kestrim Auth", "font.pixelSize": 20, "font.weight": Font.Bold,
            "font.letterSpacing": -0.5 })
        fuzzyCompare(mark.contentWidth, plain.contentWidth, 1)
        compare(mark.text, ServiceIcons.wordMarkText)
        compare(mark.font.pixelSize, 20)
        compare(mark.font.weight, Font.Bold)
        compare(mark.font.letterSpacing, -0.5)
        compare(mark.lineCount, 1)
        const runs = ServiceIcons.wordMarkRuns
        compare(runs.length, 12)
        compare(runs[0].color, Qt.color("#1a73e8"))
        compare(runs[7].text, " ")
        compare(runs[7].color, undefined)
    }
}
}
