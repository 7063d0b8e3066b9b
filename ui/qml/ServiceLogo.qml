pragma ComponentBehavior: Bound
import QtQuick
import Kestrim.Ui
import Kestrim.Theme

// The logo of an entry's service: its brand icon, else its site icon, else a letter badge.
// Every picture fills 36 x 36 with rounded corners; the space stays empty while one loads.
Item {
    id: root

    // The entry's `issuer` (the service's web domain) and `name`; empty when absent.
    property string domain
    property string name

    // A source without a logo answers with an empty picture (or, for a broken one, an error).
    readonly property bool brandFailed: String(brandIcon.source) === ""
                                        || brandIcon.status === Image.Error
                                        || (brandIcon.status === Image.Ready && brandIcon.implicitWidth === 0)
    readonly property bool faviconFailed: String(favicon.source) === ""
                                          || favicon.status === Image.Error
                                          || (favicon.status === Image.Ready && favicon.implicitWidth === 0)

    implicitWidth: Theme.logoSize
    implicitHeight: Theme.logoSize

    Image {
        id: brandIcon
        objectName: "brandIcon"
        anchors.fill: parent
        sourceSize.width: Theme.logoSize
        sourceSize.height: Theme.logoSize
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: ServiceIcons.brandIconSource(root.domain, root.name, Theme.dark)
        visible: status === Image.Ready && implicitWidth > 0
    }

    Image {
        id: favicon
        objectName: "favicon"
        anchors.fill: parent
        sourceSize.width: Theme.logoSize
        sourceSize.height: Theme.logoSize
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: root.brandFailed ? ServiceIcons.faviconSource(root.domain) : ""
        visible: status === Image.Ready && implicitWidth > 0
    }

    LetterAvatar {
        objectName: "letterAvatar"
        anchors.centerIn: parent
        visible: root.brandFailed && root.faviconFailed
        text: ServiceIcons.letter(root.name, root.domain)
    }
}
