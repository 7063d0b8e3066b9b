/*
 * Checks QrCodeItem from the outside: the item is drawn in a real window, the window is grabbed as
 * an image, and a QR decoder has to read the original text back from it. The data rows vary the
 * text length, item size and window colour. A second test goes from a valid text to one too long
 * and to none, and expects no code.
 */
#include "transfer/qr.h"
#include "ui/qr_code_item.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <set>

using kestrim::QrCodeItem;

namespace {

// What a phone's camera gets: the item's pixels as drawn in a window.
std::vector<std::string> decode(const QImage& picture) {
    // Format_ARGB32 lies in memory as B, G, R, A on a little-endian machine, which is what Bgra32
    // names. The view only points into this image, so the image has to live until decoding is
    // done.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    kestrim::transfer::PixelView view;
    view.data = argb.constBits();
    view.width = argb.width();
    view.height = argb.height();
    view.format = kestrim::transfer::PixelFormat::Bgra32;
    view.rowStride = int(argb.bytesPerLine());
    return kestrim::transfer::decodeQrCodes(view);
}

} // namespace

class TestQrCodeItem : public QObject {
    Q_OBJECT

private slots:
    void drawnCodeScans_data();
    void drawnCodeScans();
    void emptyOrTooLongTextDrawsNoCode();
};

void TestQrCodeItem::drawnCodeScans_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");
    QTest::addColumn<QColor>("background");

    const QString shortLink = QStringLiteral(
        "otpauth://totp/GitHub:me%40example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer="
        "GitHub&algorithm=SHA1&digits=6&period=30");
    QString longLink = QStringLiteral("otpauth://totp/A%20rather%20long%20service%20name:"
                                      "someone.with.a.long.address%40example.com?secret=");
    // The 200 extra letters need a code with more modules, which at the same 288 pixel side makes
    // each module smaller.
    longLink += QString(200, QLatin1Char('A')) + QStringLiteral("&issuer=Long&digits=8");

    QTest::newRow("link, dark window") << shortLink << 288 << QColor(0x11, 0x14, 0x18);
    QTest::newRow("link, light window") << shortLink << 288 << QColor(0xfd, 0xfb, 0xff);
    QTest::newRow("link, small") << shortLink << 140 << QColor(Qt::black);
    QTest::newRow("link, size not a multiple") << shortLink << 301 << QColor(Qt::darkGray);
    QTest::newRow("long link") << longLink << 288 << QColor(0x11, 0x14, 0x18);
}

void TestQrCodeItem::drawnCodeScans() {
    QFETCH(QString, text);
    QFETCH(int, side);
    QFETCH(QColor, background);

    QQuickWindow window;
    window.setColor(background);
    // Leaves 20 units of window colour on each side of the item: a side of 288 gives a window of
    // 328.
    window.resize(side + 40, side + 40);
    // Declared after the window, so it is destroyed before the parent item it sits in.
    QrCodeItem item(window.contentItem());
    item.setPosition(QPointF(20, 20));
    item.setSize(QSizeF(side, side));
    item.setText(text);
    QVERIFY(item.valid());
    QVERIFY(item.modules() > 2 * QrCodeItem::kQuietZone);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage grabbed = window.grabWindow();
    QVERIFY(!grabbed.isNull());
    // Item geometry is in device-independent units, the grab in device pixels. At a ratio of 2, an
    // item of 288 at 20 is cut out as 576 pixels at 40.
    const qreal ratio = grabbed.devicePixelRatio();
    const QImage code = grabbed.copy(QRectF(item.position() * ratio, item.size() * ratio).toRect());

    // Black on white whatever the window behind it, with no grey from smoothing.
    std::set<QRgb> colours;
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x)
            colours.insert(code.pixel(x, y) & 0xffffff);
    // The sets must be equal, so an item left all white fails as well as one with a grey pixel.
    // The mask above has removed the alpha byte, turning 0xff000000 into 0x000000.
    QCOMPARE(colours, (std::set<QRgb>{0x000000, 0xffffff}));
    // The quiet zone: the corners and the edges are white.
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(code.width() - 1, 0), QPoint(0, code.height() - 1),
          QPoint(code.width() - 1, code.height() - 1)})
        QCOMPARE(code.pixel(corner) & 0xffffff, QRgb(0xffffff));

    // The picture as drawn in the window, background and all, scans to the very text.
    const auto found = decode(grabbed);
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(found.front()), text);
}

void TestQrCodeItem::emptyOrTooLongTextDrawsNoCode() {
    QQuickWindow window;
    window.resize(200, 200);
    QrCodeItem item(window.contentItem());
    item.setSize(QSizeF(160, 160));
    // Starts from a valid code, so the next step shows that a text which can't be encoded also
    // clears the old one.
    item.setText(QStringLiteral("otpauth://totp/x?secret=MZXW6YTB"));
    QVERIFY(item.valid());
    // Even the largest QR code holds fewer than 3000 such letters.
    item.setText(QString(8000, QLatin1Char('x')));
    QVERIFY(!item.valid());
    QCOMPARE(item.modules(), 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(decode(window.grabWindow()).empty());
    item.setText(QString());
    QVERIFY(!item.valid());
}

QTEST_MAIN(TestQrCodeItem)
#include "tst_qr_code_item.moc"
