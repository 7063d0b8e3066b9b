/*
 * Tests how ImportController looks for QR codes on the screen, once by grabbing the screens of an
 * X server and once through the desktop portal, played here by FakePortal on the session bus. Each
 * test builds a Fixture with an empty in-memory vault, calls scanScreen() and lets the event loop
 * run until the result shows. One code leads to the entry dialog, two to the preview, and a
 * failure to a closed importer and a message.
 */
#include "l10n/app_localizations_en.h"
#include "platform/screen_capture.h"
#include "storage/memory_store.h"
#include "transfer/qr.h"
#include "ui/home_screen.h"
#include "ui/import_controller.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using kestrim::ImportController;
using kestrim::ScreenCapture;
using Stage = ImportController::Stage;

namespace {

// The checks below repeat this issuer and secret literally, so they have to change together.
const QString kLink =
    QStringLiteral("otpauth://totp/Screen:sam@example.com?secret=KRSXG5CTMVRXEZLU&issuer=Screen");
const QString kSecond = QStringLiteral("otpauth://totp/Other:kai?secret=ONSWG4TFOQ");

// The QR code of `text` on white, `scale` pixels a module, with the usual quiet zone.
QImage qrPicture(const QString& text, int scale = 6) {
    const auto code = kestrim::transfer::encodeQr(text.toStdString());
    // Four white modules on each side make the 8. A code of 29 modules at scale 6 gives (29 + 8) *
    // 6 = 222 pixels.
    const int side = (code->size + 8) * scale;
    QImage picture(side, side, QImage::Format_RGB32);
    // A new QImage has undefined pixels; this fill also supplies the quiet zone, which the loop
    // doesn't paint.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < code->size; ++y)
        for (int x = 0; x < code->size; ++x)
            if (code->dark(x, y))
                painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    return picture;
}

// A window that shows QR codes, as a browser beside the app would.
class CodeWindow : public QRasterWindow {
public:
    // Sizes the window so that each code has 20 pixels around it. Two codes of 222 pixels give a
    // width of 2 * 262 = 524 and a height of 262.
    explicit CodeWindow(QList<QImage> codes)
        : m_codes(std::move(codes)) {
        int width = 0;
        int height = 0;
        for (const QImage& code : m_codes) {
            width += code.width() + 40;
            height = std::max(height, code.height() + 40);
        }
        resize(width, height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0xf0, 0xf0, 0xf0));
        // Has to follow the same spacing as the constructor, or the last code would be cut off:
        // with codes of 222 pixels the second starts at 20 + 262 = 282.
        int left = 20;
        for (const QImage& code : m_codes) {
            painter.drawImage(left, 20, code);
            left += code.width() + 40;
        }
    }

private:
    QList<QImage> m_codes;
};

// The desktop portal's Screenshot interface as a test double on the session bus: it saves the
// picture it was given as the "screenshot" and answers on the request object, as the real one.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    QImage picture;
    // Sent as the first argument of the Response signal; in the portal protocol 0 means success
    // and other values mean that there is no result.
    uint response = 0;
    QString savedPath;
    QVariantMap lastOptions;
    // Must be set before the first call, as the screenshot is saved here.
    QString directory;

public slots:
    // The slot's name and its first two arguments form the D-Bus method. QtDBus fills in the
    // trailing message itself, and it isn't part of the signature callers see.
    QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& options,
                               const QDBusMessage& message) {
        Q_UNUSED(parentWindow)
        lastOptions = options;
        // A unique bus name such as ":1.42" becomes "1_42", because an object path allows neither
        // the colon nor the dot.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        // Built from the caller's name and its own token, so a caller can work out the path and
        // listen there before it makes the call.
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        savedPath = directory + QStringLiteral("/Screenshot.png");
        // Saved before any answer goes out, so the file is there when the signal names it.
        picture.save(savedPath, "PNG");
        // Queued, so that the signal leaves in a later pass of the event loop, after this slot has
        // returned the request path. The path is copied into the lambda, while response and
        // savedPath are read when it runs.
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                QDBusMessage signal = QDBusMessage::createSignal(
                    path, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"));
                signal << response
                       << QVariantMap{
                              {QStringLiteral("uri"), QUrl::fromLocalFile(savedPath).toString()}};
                QDBusConnection::sessionBus().send(signal);
            },
            Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }
};

} // namespace

class TestScreenScan : public QObject {
    Q_OBJECT

    struct Fixture {
        // The order of these members matters: they are destroyed from last to first, so the
        // importer goes before the home screen, and that before the vault and the store it was
        // built on.
        kestrim::MemoryStore store;
        uitest::MemoryPreferences preferences;
        kestrim::AppLocalizationsEn texts;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<kestrim::HomeScreen> home;
        std::unique_ptr<ImportController> importer;

        Fixture() {
            store.setValue(QStringLiteral("local_vault"), QStringLiteral("[]"));
            home.reset(); // before the vault it works on
            vault = std::make_unique<kestrim::VaultSession>(store, preferences);
            home = std::make_unique<kestrim::HomeScreen>(*vault, preferences, texts);
            // Runs an event loop until the start-up coroutine ends, so the importer is built on a
            // home screen that is ready.
            QCoro::waitFor(home->startUp());
            // The importer works with the home screen's own entry dialog and message queue, which
            // is why the tests read its results through home.
            importer = std::make_unique<ImportController>(*vault, *home->entryDialog(),
                                                          *home->messages(), texts);
        }
    };

private slots:
    void findsTheCodesOfAWindowOnTheScreen_data();
    void findsTheCodesOfAWindowOnTheScreen();
    void aScreenWithoutACodeSaysSo();
    void thePortalsPictureIsScannedAndRemoved();
    void aRefusedPortalSaysTheScreenCouldNotBeCaptured();
};

void TestScreenScan::findsTheCodesOfAWindowOnTheScreen_data() {
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("entryDialog");
    QTest::newRow("one code: the entry dialog") << QStringList{kLink} << true;
    QTest::newRow("two codes: the preview") << QStringList{kLink, kSecond} << false;
}

void TestScreenScan::findsTheCodesOfAWindowOnTheScreen() {
    QFETCH(QStringList, links);
    QFETCH(bool, entryDialog);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one with xvfb-run)");
    QList<QImage> codes;
    for (const QString& link : links)
        codes << qrPicture(link);
    CodeWindow window(codes);
    window.setPosition(40, 40);
    window.show();
    // A window not yet exposed might be missing from the grab.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Fixture f;
    // Makes sure the scan below really reads the screen and doesn't go through the portal.
    QCOMPARE(f.importer->screenCapture().method(), ScreenCapture::Method::Screens);
    // Connected before the scan starts, so the signal can't be missed.
    QSignalSpy requested(f.home.get(), &kestrim::HomeScreen::entryDialogRequested);
    f.importer->scanScreen();
    // The call returns while the scan is still under way; the result needs the event loop, which
    // the QTRY macros below keep running.
    QVERIFY(f.importer->scanning());
    if (entryDialog) {
        QTRY_COMPARE(requested.count(), 1);
        QCOMPARE(f.home->entryDialog()->fields().serviceName, QStringLiteral("Screen"));
        QCOMPARE(f.home->entryDialog()->fields().secret, QStringLiteral("KRSXG5CTMVRXEZLU"));
    } else {
        QTRY_COMPARE(f.importer->stage(), Stage::Preview);
        QCOMPARE(f.importer->accounts()->rowCount(), 2);
    }
    // Scanning only offers what it found: with neither one code nor two has anything entered the
    // vault yet.
    QVERIFY(f.home->vault().empty());
}

// Opens no CodeWindow, so it relies on a screen that shows no QR code from elsewhere, as a fresh
// virtual one does.
void TestScreenScan::aScreenWithoutACodeSaysSo() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one with xvfb-run)");
    Fixture f;
    f.importer->scanScreen();
    QTRY_COMPARE(f.importer->stage(), Stage::Closed);
    QCOMPARE(f.home->messages()->text(), f.texts.noQrCodeFound());
}

void TestScreenScan::thePortalsPictureIsScannedAndRemoved() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("needs a session bus (the test command runs one)");
    // Removes itself only at the end of the test. The file check below comes earlier, so it sees
    // what the scan did and not this clean-up.
    QTemporaryDir dir;
    FakePortal portal;
    portal.directory = dir.path();
    portal.picture = qrPicture(kLink);
    // Fails if another process already owns the name, so the bus must not have a real portal
    // running on it.
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                               QDBusConnection::ExportAllSlots));
    // Runs on every later way out, including the early return of a failed QVERIFY, and before the
    // portal declared above is destroyed.
    const auto unregister = qScopeGuard([&] {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    });

    Fixture f;
    // Chosen by hand, since an X server would otherwise lead to the Screens method.
    f.importer->screenCapture().setMethod(ScreenCapture::Method::Portal);
    QSignalSpy requested(f.home.get(), &kestrim::HomeScreen::entryDialogRequested);
    f.importer->scanScreen();
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(f.home->entryDialog()->fields().serviceName, QStringLiteral("Screen"));
    // An option that wasn't sent reads as false too; what matters is that the portal wasn't asked
    // to show its dialog first.
    QCOMPARE(portal.lastOptions.value(QStringLiteral("interactive")).toBool(), false);
    // The picture may show a secret: it is not left behind.
    QVERIFY(!QFile::exists(portal.savedPath));
}

void TestScreenScan::aRefusedPortalSaysTheScreenCouldNotBeCaptured() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("needs a session bus (the test command runs one)");
    QTemporaryDir dir;
    FakePortal portal;
    portal.directory = dir.path();
    // The picture holds a readable code and is offered even with the refusal, so an importer that
    // ignored the response value would find the link and fail this test.
    portal.picture = qrPicture(kLink);
    portal.response = 2; // the user or the desktop refused
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                               QDBusConnection::ExportAllSlots));
    const auto unregister = qScopeGuard([&] {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    });

    Fixture f;
    f.importer->screenCapture().setMethod(ScreenCapture::Method::Portal);
    f.importer->scanScreen();
    QTRY_COMPARE(f.importer->stage(), Stage::Closed);
    // A failed capture has its own message, distinct from the one for a screen without a code.
    QCOMPARE(f.home->messages()->text(), f.texts.screenCaptureFailed());
}

QTEST_MAIN(TestScreenScan)
#include "tst_screen_scan.moc"
