/*
 * Downloads logo pictures, decodes them and serves them to Qt Quick as rendered images. A request
 * may reach the provider on a pixmap-reader thread, where its id is turned back into an address;
 * the rest is queued to the cache's thread, which reuses or fetches the picture and calls those
 * waiting. The result travels back through a mutex-guarded link, because the response may be
 * deleted in the meantime. The cache's hash of entries has no lock, so it must be used only on the
 * cache's own thread.
 */
#include "ui/logo_cache.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QSvgRenderer>

namespace kestrim {

namespace {

// Both load() and logoAddressFromId() depend on this test, so a file: or host-less address does
// not become a request. QUrl lower-cases the scheme when parsing, so plain comparison is enough.
bool isWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty();
}

// SVG is recognised by its markup; bitmaps by their signatures (QImageReader).
bool looksLikeSvg(const QByteArray& body) {
    // Skips a UTF-8 byte order mark and white space. The svg tag may come later than the first
    // '<', as after an XML declaration; a match is only a hint, and decode() still lets
    // QSvgRenderer reject the bytes.
    qsizetype i = body.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < body.size() && QChar::isSpace(uchar(body.at(i))))
        ++i;
    if (i >= body.size() || body.at(i) != '<')
        return false;
    return body.indexOf("<svg", i) >= 0;
}

} // namespace

// --- LogoPicture ---------------------------------------------------------------------------

std::shared_ptr<const LogoPicture> LogoPicture::decode(const QByteArray& body) {
    auto picture = std::make_shared<LogoPicture>();
    if (looksLikeSvg(body)) {
        QSvgRenderer renderer(body);
        if (!renderer.isValid())
            return nullptr;
        // The view box gives the proportions, with the document's default size as fallback. With
        // neither there is no ratio to scale by, so decoding fails.
        QSizeF size = renderer.viewBoxF().size();
        if (size.isEmpty())
            size = renderer.defaultSize();
        if (size.isEmpty())
            return nullptr;
        // The markup is kept rather than a bitmap, so render() can draw it sharply at each
        // requested size.
        picture->m_svg = body;
        // Rounding could turn a thin side into 0: a 20 x 0.4 view box becomes 20 x 0 and is raised
        // to 20 x 1.
        picture->m_naturalSize = size.toSize().expandedTo(QSize(1, 1));
        return picture;
    }
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    picture->m_naturalSize = image.size();
    picture->m_bitmap = std::move(image);
    return picture;
}

QImage LogoPicture::render(QSize size, qreal cornerRadius) const {
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // An empty size makes a null image, which a QPainter cannot be opened on.
    if (size.isEmpty())
        return canvas;

    // A 200 x 100 logo on a 36 x 36 canvas is fitted to 36 x 18, leaving 9 pixels free above and
    // below.
    const QSizeF fitted = QSizeF(m_naturalSize).scaled(QSizeF(size), Qt::KeepAspectRatio);
    const QRectF target((size.width() - fitted.width()) / 2.0,
                        (size.height() - fitted.height()) / 2.0, fitted.width(), fitted.height());

    QPainter painter(&canvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The rounding follows the canvas, not the fitted picture, so a wide logo centred between
    // transparent bands may not touch the rounded corners at all.
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    if (isVector()) {
        QSvgRenderer renderer(m_svg);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&painter, target);
    } else {
        painter.drawImage(target, m_bitmap);
    }
    painter.end();
    return canvas;
}

// --- LogoImageCache -------------------------------------------------------------------------

LogoImageCache::LogoImageCache(QObject* parent)
    : LogoImageCache(Limits{}, parent) {}

LogoImageCache::LogoImageCache(Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits) {
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network.setTransferTimeout(int(m_limits.transferTimeout.count()));
}

LogoImageCache::~LogoImageCache() {
    // Replies are children of m_network; keep their finished handlers from running into a
    // half-destroyed cache.
    for (QNetworkReply* reply : m_network.findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

LogoImageCache::State LogoImageCache::state(const QUrl& address) const {
    const auto it = m_entries.constFind(address);
    return it == m_entries.cend() ? State::Unknown : it->state;
}

std::shared_ptr<const LogoPicture> LogoImageCache::picture(const QUrl& address) const {
    const auto it = m_entries.constFind(address);
    return it == m_entries.cend() ? nullptr : it->picture;
}

void LogoImageCache::load(const QUrl& address) {
    Entry& entry = m_entries[address];
    // The state leaves Unknown before any request is made, so a repeated call returns here,
    // whether the first is still running, succeeded or failed.
    if (entry.state != State::Unknown)
        return;
    entry.state = State::Loading;

    if (!isWebAddress(address)) {
        // Settle on the next turn of the event loop, like a download that failed at once.
        QMetaObject::invokeMethod(
            this, [this, address] { finish(address, nullptr); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(m_limits.transferTimeout.count()));
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = m_network.get(request);

    const qint64 maxBytes = m_limits.maxBodyBytes;
    // The total is -1 when the server declares no length, so the received count is needed to stop
    // such a body as it grows. abort() still leads to finished(), so the address settles as failed
    // and its waiters are answered.
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes](qint64 received, qint64 total) {
                if (received > maxBytes || total > maxBytes)
                    reply->abort();
            });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address] { onReplyFinished(reply, address); });
}

void LogoImageCache::onReplyFinished(QNetworkReply* reply, const QUrl& address) {
    // The reply is still emitting its signal here, so it must not be deleted directly.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::shared_ptr<const LogoPicture> picture;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        // Asking for one byte over the limit tells a body that just fits from one that is too
        // large: with 1048576 allowed, reading 1048577 bytes leaves the picture null.
        const QByteArray body = reply->read(m_limits.maxBodyBytes + 1);
        if (body.size() <= m_limits.maxBodyBytes)
            picture = LogoPicture::decode(body);
    }
    // No log line on failure: a missing logo quietly falls back to the next picture.
    finish(address, std::move(picture));
}

void LogoImageCache::finish(const QUrl& address, std::shared_ptr<const LogoPicture> picture) {
    Entry& entry = m_entries[address];
    entry.state = picture ? State::Loaded : State::Failed;
    entry.picture = picture;
    // The waiters are moved out before they run, because a callback may call whenSettled() for
    // another address; that can grow the hash and leave `entry` dangling. From here on only local
    // values are used.
    const std::vector<Callback> waiters = std::exchange(entry.waiters, {});
    for (const Callback& done : waiters)
        done(picture);
    emit settled(address, picture != nullptr);
}

void LogoImageCache::whenSettled(const QUrl& address, Callback done) {
    const State current = state(address);
    // A settled address answers through the event loop, so callers see the same order of events as
    // with a fresh download.
    if (current == State::Loaded || current == State::Failed) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done), picture = picture(address)] { done(picture); },
            Qt::QueuedConnection);
        return;
    }
    // The waiter is stored before load(), which does nothing when a download is already running;
    // this one then shares its result.
    m_entries[address].waiters.push_back(std::move(done));
    load(address);
}

// --- LogoImageProvider ----------------------------------------------------------------------

namespace {

class LogoImageResponse;

// Lets the cache's thread hand a result to a response living on a pixmap-reader thread; the
// response unhooks itself when Qt Quick deletes it first.
struct ResponseLink {
    // Held while deliver() checks the pointer and posts to the response, and while the destructor
    // clears it, so the response cannot go away between check and post. A call already posted is
    // discarded by Qt when its receiver is destroyed.
    QMutex mutex;
    LogoImageResponse* response = nullptr;
};

class LogoImageResponse : public QQuickImageResponse {
public:
    LogoImageResponse()
        : m_link(std::make_shared<ResponseLink>()) {
        m_link->response = this;
    }
    ~LogoImageResponse() override {
        QMutexLocker lock(&m_link->mutex);
        m_link->response = nullptr;
    }

    std::shared_ptr<ResponseLink> link() const { return m_link; }

    // Delivers the outcome on the response's own thread, always after requestImageResponse()
    // has returned and Qt Quick has connected to finished().
    static void deliver(const std::shared_ptr<ResponseLink>& link, QImage image, QString error) {
        QMutexLocker lock(&link->mutex);
        if (!link->response)
            return;
        LogoImageResponse* response = link->response;
        QMetaObject::invokeMethod(
            response,
            [response, image = std::move(image), error = std::move(error)] {
                response->m_image = image;
                response->m_error = error;
                emit response->finished();
            },
            Qt::QueuedConnection);
    }

    QQuickTextureFactory* textureFactory() const override {
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    std::shared_ptr<ResponseLink> m_link;
    QImage m_image;
    QString m_error;
};

} // namespace

LogoImageProvider::LogoImageProvider(const ServiceIconSettings& settings)
    : m_settings(settings)
    , m_cache(std::make_unique<LogoImageCache>()) {}

LogoImageProvider::~LogoImageProvider() = default;

QQuickImageResponse* LogoImageProvider::requestImageResponse(const QString& id,
                                                             const QSize& requestedSize) {
    auto* response = new LogoImageResponse;
    // Later steps capture this link and not the response, whose lifetime belongs to Qt Quick.
    const std::shared_ptr<ResponseLink> link = response->link();
    const QUrl address = logoAddressFromId(id);
    if (address.isEmpty()) {
        LogoImageResponse::deliver(link, {}, QStringLiteral("Not a logo address"));
        return response;
    }

    // A size with either side zero or negative counts as not given: 100 x 0 becomes 36 x 36.
    const QSize size = requestedSize.isValid() && !requestedSize.isEmpty()
                           ? requestedSize
                           : QSize(kDefaultSide, kDefaultSide);
    // May run on a pixmap-reader thread: the cache is only touched on its own thread.
    LogoImageCache* cache = m_cache.get();
    QMetaObject::invokeMethod(
        cache,
        [cache, address, size, link] {
            cache->whenSettled(address, [size, link](std::shared_ptr<const LogoPicture> pic) {
                if (!pic) {
                    // A missing logo is normal (the view falls back to the next source): it is
                    // answered with an empty picture, not an error that Qt would print.
                    LogoImageResponse::deliver(link, {}, QString());
                    return;
                }
                // The shorter side sets the radius: 72 x 48 gives 48 / 6 = 8 pixels.
                const qreal radius = std::min(size.width(), size.height()) * kCornerRadiusPerSide;
                LogoImageResponse::deliver(link, pic->render(size, radius), {});
            });
        },
        Qt::QueuedConnection);
    return response;
}

// The URL-safe alphabet has no slash, plus or percent sign, so the id passes through an image URL
// unchanged.
QString logoImageId(const QUrl& address) {
    return QString::fromLatin1(
        address.toString(QUrl::FullyEncoded)
            .toUtf8()
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl logoAddressFromId(const QString& id) {
    // Strict decoding makes a stray character give an empty address instead of a different one.
    const auto decoded = QByteArray::fromBase64Encoding(
        id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QUrl address(QString::fromUtf8(*decoded), QUrl::StrictMode);
    // An id can come from any image URL, so the address is tested again after decoding.
    return isWebAddress(address) ? address : QUrl();
}

void installLogoProvider(QQmlEngine& engine, const ServiceIconSettings& settings) {
    engine.addImageProvider(QString::fromLatin1(LogoImageProvider::kProviderId),
                            new LogoImageProvider(settings));
}

// The cast gives nullptr both when nothing is registered under the id and when the provider is of
// another type.
LogoImageProvider* logoProvider(QQmlEngine& engine) {
    return dynamic_cast<LogoImageProvider*>(
        engine.imageProvider(QString::fromLatin1(LogoImageProvider::kProviderId)));
}

} // namespace kestrim
