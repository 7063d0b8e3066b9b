/*
 * Checks that QR codes are found in pictures and that codes made by the program can be read back.
 * Ready-made pictures are turned, scaled, recoloured and combined with QImage, then passed to the
 * decoder as a borrowed view of their pixels. The decoded texts are compared as sets, so neither
 * order nor repeats matter. The encoder is tested by painting its modules into an image and
 * decoding that, and the last test follows a picture through to an imported entry.
 */
#include "transfer/import.h"
#include "transfer/qr.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTransform>
#include <algorithm>
#include <set>
#include <string>

using kestrim::transfer::PixelFormat;
using kestrim::transfer::PixelView;

// Needed to store strings in the test tables; the set of strings gets the same declaration before
// the test class.
Q_DECLARE_METATYPE(std::string)

namespace {

// The codes below are drawn by the qrencode tool at build time from these texts.
const std::string kPlain =
    "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
const std::string kSecond = "otpauth://totp/Second:bob?secret=ONSWG4TFOQ&issuer=Second&digits=8";
// The decoder must return the text exactly as drawn, so the escapes %3D stay encoded here;
// decoding them is left to the link reader.
const std::string kTransfer =
    "otpauth-migration://"
    "offline?data=CioKCkhlbGxvId6tvu8SDE1pZ3JhdGVkOmtpbRoITWlncmF0ZWQgASgBMAIQARgBIAAoKg%3D%3D";

// Stops the whole run if a picture is missing, as an empty image would look like a decoder
// failure. The result is always 8-bit grey, a layout that viewOf accepts.
QImage code(const char* name) {
    QImage image(QStringLiteral(KESTRIM_TRANSFER_QR_DIR "/") + QLatin1String(name) + ".png");
    if (image.isNull())
        qFatal("QR image %s was not generated", name);
    return image.convertToFormat(QImage::Format_Grayscale8);
}

// A light canvas of the given size with the pictures drawn at the given places.
QImage canvas(QSize size, QColor ground, std::initializer_list<std::pair<QImage, QPoint>> parts) {
    QImage out(size, QImage::Format_RGB32);
    out.fill(ground);
    QPainter painter(&out);
    for (const auto& [image, at] : parts)
        painter.drawImage(at, image);
    // Painting must end before the image is handed back, since a painter may not stay active on an
    // image that is moved or destroyed.
    painter.end();
    return out;
}

// A turned picture gets a larger bounding box with empty corners. The alpha channel keeps them
// transparent, and drawing onto white then makes them light like the margin of the code.
QImage rotated(const QImage& image, qreal degrees) {
    const QImage turned = image.convertToFormat(QImage::Format_ARGB32)
                              .transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
    return canvas(turned.size(), Qt::white, {{turned, QPoint(0, 0)}});
}

// Every grey level g mapped to dark + (light - dark) * g / 255.
QImage contrast(const QImage& image, int dark, int light) {
    // The source stays unchanged, since writing through scanLine detaches the shared pixels. With
    // dark 105 and light 150, black becomes 105, white 150 and grey 128 becomes 105 + 45 * 128 /
    // 255 = 127.
    QImage out = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < out.height(); ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x)
            row[x] = static_cast<uchar>(dark + (light - dark) * row[x] / 255);
    }
    return out;
}

QImage noise(QSize size) {
    QImage out(size, QImage::Format_Grayscale8);
    // A fixed start value gives the same noise on each run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
            state = state * 1664525u + 1013904223u;
            // Takes the top byte, because the low bits of such a generator repeat after short
            // cycles.
            out.scanLine(y)[x] = static_cast<uchar>(state >> 24);
        }
    return out;
}

// The view holds a bare pointer into the image, so the image must stay alive and unchanged while
// the view is in use.
PixelView viewOf(const QImage& image) {
    PixelView view;
    view.data = image.constBits();
    view.width = image.width();
    view.height = image.height();
    // QImage pads rows to a multiple of four bytes, so a grey row of 299 pixels takes 300. Using
    // the width as the stride would shift each row a little further.
    view.rowStride = static_cast<int>(image.bytesPerLine());
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        view.format = PixelFormat::Gray8;
        break;
    case QImage::Format_RGB888:
        view.format = PixelFormat::Rgb24;
        break;
    case QImage::Format_RGBA8888:
        view.format = PixelFormat::Rgba32;
        break;
    default:
        qFatal("unexpected image format in the test");
    }
    return view;
}

std::set<std::string> decoded(const QImage& image) {
    QImage usable = image;
    // These two formats are described here and not in viewOf, which stops the run on them.
    if (usable.format() == QImage::Format_RGB32 || usable.format() == QImage::Format_ARGB32) {
        // The 0xAARRGGBB words of these formats: B, G, R, A in memory on little-endian.
        PixelView view;
        view.data = usable.constBits();
        view.width = usable.width();
        view.height = usable.height();
        view.rowStride = static_cast<int>(usable.bytesPerLine());
        view.format = PixelFormat::Bgra32;
        const auto texts = kestrim::transfer::decodeQrCodes(view);
        return {texts.begin(), texts.end()};
    }
    const auto texts = kestrim::transfer::decodeQrCodes(viewOf(usable));
    return {texts.begin(), texts.end()};
}

} // namespace

Q_DECLARE_METATYPE(std::set<std::string>)

class TestQr : public QObject {
    Q_OBJECT
private slots:
    void decodesPictures_data();
    void decodesPictures();
    void refusesUnusableViews();
    void encodedCodesReadBack_data();
    void encodedCodesReadBack();
    void refusesTextsThatDoNotFit();
    void scannedTransferCodeImports();
};

void TestQr::decodesPictures_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<std::set<std::string>>("texts");
    const QImage plain = code("plain");
    const std::set<std::string> one{kPlain};

    QTest::newRow("plain, grey") << plain << one;
    QTest::newRow("plain, RGB") << plain.convertToFormat(QImage::Format_RGB888) << one;
    QTest::newRow("plain, RGBA") << plain.convertToFormat(QImage::Format_RGBA8888) << one;
    QTest::newRow("plain, 32-bit words") << plain.convertToFormat(QImage::Format_RGB32) << one;
    // The grey of 235 around the picture differs from white, so the decoder also meets the edge of
    // the picture itself.
    QTest::newRow("on a large canvas, off centre")
        << canvas(QSize(900, 700), QColor(235, 235, 235), {{plain, QPoint(530, 380)}}) << one;
    QTest::newRow("scaled up three times") << plain.scaled(plain.size() * 3) << one;
    // Three quarters of the size does not keep modules on whole pixels, and smoothing leaves grey
    // edges between them.
    QTest::newRow("scaled down, smoothed")
        << plain.scaled(plain.size() * 0.75, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        << one;
    QTest::newRow("rotated a quarter turn") << rotated(plain, 90) << one;
    QTest::newRow("upside down") << rotated(plain, 180) << one;
    // Doubling the size first leaves more pixels in each module before the 17 degree turn blurs
    // the edges.
    QTest::newRow("tilted") << rotated(plain.scaled(plain.size() * 2), 17) << one;
    // Inverting detaches the copy, so plain stays dark on light for the rows that follow.
    QImage inverted = plain;
    inverted.invertPixels();
    QTest::newRow("light on dark") << inverted << one;
    // Dark and light lie 45 levels apart here, and 40 in the next two rows, so a fixed threshold
    // in the middle of the range would not split them all: 105 to 150 spans 128, but light on dark
    // also has to work.
    QTest::newRow("low contrast") << contrast(plain, 105, 150) << one;
    QTest::newRow("low contrast, scaled up")
        << contrast(plain.scaled(plain.size() * 2), 120, 160) << one;
    QTest::newRow("low contrast, light on dark") << contrast(inverted, 110, 150) << one;
    const QImage second = code("second");
    const QImage transfer = code("transfer");
    // The width adds up to margins of 20 at both sides and gaps of 40 between the codes: 20 + 40 +
    // 40 + 20 = 120. The different heights keep the codes from lining up.
    QTest::newRow("several codes in one picture")
        << canvas(QSize(plain.width() + second.width() + transfer.width() + 120,
                        std::max({plain.height(), second.height(), transfer.height()}) + 80),
                  Qt::white,
                  {{plain, QPoint(20, 40)},
                   {second, QPoint(plain.width() + 60, 20)},
                   {transfer, QPoint(plain.width() + second.width() + 100, 30)}})
        << std::set<std::string>{kPlain, kSecond, kTransfer};
    QTest::newRow("no code, blank")
        << canvas(QSize(300, 200), Qt::white, {}) << std::set<std::string>{};
    // Random pixels must not be taken for a code, so the expected set is empty.
    QTest::newRow("no code, noise") << noise(QSize(320, 240)) << std::set<std::string>{};
}

void TestQr::decodesPictures() {
    QFETCH(QImage, image);
    QFETCH(std::set<std::string>, texts);
    QCOMPARE(decoded(image), texts);
}

// Each case starts from a valid view and spoils one part of it; the decoder has to answer with an
// empty list.
void TestQr::refusesUnusableViews() {
    const QImage plain = code("plain");
    PixelView view = viewOf(plain);
    view.data = nullptr;
    QVERIFY(kestrim::transfer::decodeQrCodes(view).empty());
    view = viewOf(plain);
    // Grey pixels take one byte each, so a stride below the width would make rows overlap.
    view.rowStride = view.width - 1;
    QVERIFY(kestrim::transfer::decodeQrCodes(view).empty());
    view = viewOf(plain);
    view.height = 0;
    QVERIFY(kestrim::transfer::decodeQrCodes(view).empty());
    view = viewOf(plain);
    // This claims 2^40 pixels, more than a 32-bit product can hold, over a small buffer, so the
    // view must be refused before its pixels are read.
    view.width = 1 << 20;
    view.height = 1 << 20;
    QVERIFY(kestrim::transfer::decodeQrCodes(view).empty());
}

void TestQr::encodedCodesReadBack_data() {
    QTest::addColumn<std::string>("text");
    QTest::newRow("short link") << kSecond;
    QTest::newRow("link with UTF-8 label") << std::string(
        "otpauth://totp/B%C3%A4ckerei:m%C3%BCller?secret=JBFHX9CSUMMI2IFV&issuer=B%C3%A4ckerei");
    // The 600 extra characters force a much larger symbol than the short links need.
    QTest::newRow("long transfer link") << kTransfer + "&x=" + std::string(600, 'A');
}

void TestQr::encodedCodesReadBack() {
    QFETCH(std::string, text);
    const auto matrix = kestrim::transfer::encodeQr(text);
    QVERIFY(matrix);
    // The smallest QR symbol has 21 modules a side.
    QVERIFY(matrix->size >= 21);
    QCOMPARE(matrix->modules.size(), std::size_t(matrix->size) * matrix->size);
    // Finder pattern corners are dark, the separator beside them light.
    QVERIFY(matrix->dark(0, 0) && matrix->dark(6, 6) && !matrix->dark(7, 7));
    // These are the top right and bottom left finder corners. The fourth corner has no finder
    // pattern, so its colour depends on the content.
    QVERIFY(matrix->dark(matrix->size - 1, 0) && matrix->dark(0, matrix->size - 1));
    // Drawn at four pixels a module with a four-module quiet zone, as a screen would.
    const int scale = 4;
    const int quiet = 4;
    // The quiet zone counts on both sides: 21 modules give (21 + 8) * 4 = 116 pixels.
    const int side = (matrix->size + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    // Module (0, 0) starts at pixel (16, 16), after four quiet modules of four pixels. Light
    // modules need no drawing because the image starts out white.
    for (int y = 0; y < matrix->size; ++y)
        for (int x = 0; x < matrix->size; ++x)
            if (matrix->dark(x, y))
                for (int dy = 0; dy < scale; ++dy)
                    std::fill_n(image.scanLine((y + quiet) * scale + dy) + (x + quiet) * scale,
                                scale, 0);
    QCOMPARE(decoded(image), std::set<std::string>{text});
}

void TestQr::refusesTextsThatDoNotFit() {
    QVERIFY(!kestrim::transfer::encodeQr(""));
    // A QR code holds at most 2953 bytes, so 5000 cannot fit even the largest symbol.
    QVERIFY(!kestrim::transfer::encodeQr(std::string(5000, 'x')));
}

void TestQr::scannedTransferCodeImports() {
    // The temporary image lives until the end of this statement, which covers the whole decoding
    // call that reads its pixels.
    const auto texts = kestrim::transfer::decodeQrCodes(viewOf(code("transfer")));
    const auto result = kestrim::transfer::readLinks(texts);
    QCOMPARE(result.status, kestrim::transfer::ImportStatus::Ok);
    QCOMPARE(result.preview.entries.size(), std::size_t(1));
    QCOMPARE(result.preview.entries[0].dump(),
             kestrim::makeTokenEntry("Migrated", "kim", "", "JBFHX9CSUMMI2IFV", "SHA1", "6", "30")
                 .dump());
}

// The tests work on QImage and draw no text, so no application object is needed.
QTEST_APPLESS_MAIN(TestQr)
#include "tst_qr.moc"
