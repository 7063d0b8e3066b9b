/*
 * Takes pictures of the desktop in one of two ways and reports them through a single signal.
 * capture() marks the object busy and queues the work; the screens are then grabbed at once, while
 * the portal path goes through a D-Bus call, its reply and a later Response signal. Either way the
 * result passes through finish(), which ends the busy state, stops the timeout and emits
 * finished(). The busy flag decides which of several competing endings counts, so new code paths
 * must also end in finish().
 */
#include "platform/screen_capture.h"

#include "platform/platform_log.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QUrl>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#define KESTRIM_SCREEN_PORTAL 1
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace kestrim {

namespace {
#if defined(KESTRIM_SCREEN_PORTAL)
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
#endif
} // namespace

ScreenCapture::ScreenCapture(QObject* parent)
    : QObject(parent)
    , m_method(defaultMethod()) {
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kPortalTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this,
            [this] { finish({}, QStringLiteral("the screenshot portal did not answer")); });
}

ScreenCapture::~ScreenCapture() = default;

ScreenCapture::Method ScreenCapture::defaultMethod() {
    // A prefix match, so that variants such as "wayland-egl" count too. The platform name is known
    // only once the QGuiApplication exists, so construct this object after it.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ? Method::Portal
                                                                                : Method::Screens;
}

void ScreenCapture::capture() {
    if (m_busy)
        return;
    m_busy = true;
    // Answered from the event loop, so that a caller's state is set before the answer comes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Read when the queued call runs, so a setMethod() made right after capture() still
            // applies to this capture.
            if (m_method == Method::Portal)
                capturePortal();
            else
                captureScreens();
        },
        Qt::QueuedConnection);
}

void ScreenCapture::captureScreens() {
    QList<QImage> pictures;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Window 0 is the whole screen (the root window under X11).
        const QImage picture = screen->grabWindow(0).toImage();
        // A screen that gives nothing is skipped: with three screens and one null picture, two are
        // delivered and no problem is reported.
        if (!picture.isNull())
            pictures.append(picture);
    }
    finish(pictures, pictures.isEmpty() ? QStringLiteral("no screen could be grabbed") : QString());
}

void ScreenCapture::capturePortal() {
#if defined(KESTRIM_SCREEN_PORTAL)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        finish({}, QStringLiteral("no session bus"));
        return;
    }
    // The portal answers on a request object whose path it derives from our bus name and a
    // token of ours; listening there before the call means the answer cannot be missed.
    const QString token = QStringLiteral("kestrim%1").arg(QRandomGenerator::global()->generate());
    // The request path uses the unique bus name without its colon and with dots as underscores:
    // ":1.42" becomes "1_42", giving ".../request/1_42/kestrim7" for a token ending in 7. Any
    // difference here and the subscription would listen on the wrong object.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPath = QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
    bus.connect(kPortalService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                SLOT(portalResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"));
    call << QString() // no parent window handle
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false}};
    // One timer spans both waits, for the reply to the call and for the Response signal; finish()
    // stops it.
    m_timeout.start();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, bus](QDBusPendingCallWatcher*) mutable {
                // Deferred, because the watcher is still emitting the signal that runs this
                // lambda.
                watcher->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (reply.isError()) {
                    finish({}, QStringLiteral("the screenshot portal refused: %1")
                                   .arg(reply.error().message()));
                    return;
                }
                // Older portals choose the path themselves.
                const QString path = reply.value().path();
                // The Response may have been handled before this reply, and then the capture is
                // over and there is nothing left to listen for.
                if (m_busy && path != m_requestPath) {
                    bus.disconnect(kPortalService, m_requestPath, kRequestInterface,
                                   QStringLiteral("Response"), this,
                                   SLOT(portalResponse(uint, QVariantMap)));
                    m_requestPath = path;
                    bus.connect(kPortalService, m_requestPath, kRequestInterface,
                                QStringLiteral("Response"), this,
                                SLOT(portalResponse(uint, QVariantMap)));
                }
            });
#else
    finish({}, QStringLiteral("no screenshot portal on this system"));
#endif
}

void ScreenCapture::portalResponse(uint response, const QVariantMap& results) {
#if defined(KESTRIM_SCREEN_PORTAL)
    if (!m_busy)
        return;
    // Each capture has a request path of its own, so this subscription is of no use after its
    // answer.
    QDBusConnection::sessionBus().disconnect(kPortalService, m_requestPath, kRequestInterface,
                                             QStringLiteral("Response"), this,
                                             SLOT(portalResponse(uint, QVariantMap)));
    // The portal answers 0 for success; other values mean that the user cancelled or the request
    // ended some other way.
    if (response != 0) {
        finish({}, QStringLiteral("the screenshot was cancelled or refused (%1)").arg(response));
        return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        finish({}, QStringLiteral("the screenshot portal gave no file"));
        return;
    }
    const QString path = uri.toLocalFile();
    // Decoded into memory before the file is removed. The null check waits until after the
    // removal, so an unreadable picture is deleted as well.
    const QImage picture(path);
    // The portal saved the picture for us alone; it may show a secret's QR code, so it is not
    // left lying in the user's pictures.
    if (!QFile::remove(path))
        qCWarning(lcPlatform) << "Could not remove the portal's screenshot file";
    if (picture.isNull()) {
        finish({}, QStringLiteral("the screenshot file could not be read"));
        return;
    }
    finish({picture}, QString());
#else
    Q_UNUSED(response)
    Q_UNUSED(results)
#endif
}

void ScreenCapture::finish(const QList<QImage>& pictures, const QString& problem) {
    // The first ending wins: if the timeout has already finished the capture, an error reply that
    // comes later emits no second signal.
    if (!m_busy)
        return;
    // Cleared before the signal, so a directly connected slot can call capture() again from inside
    // finished().
    m_busy = false;
    m_timeout.stop();
    if (!problem.isEmpty())
        qCWarning(lcPlatform).noquote() << "Screen capture failed:" << problem;
    emit finished(pictures, problem);
}

} // namespace kestrim
