#pragma once

#include "ui/service_icons.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QNetworkReply;
class QQmlEngine;

namespace kestrim {

// A decoded logo: an SVG document or a bitmap, immutable once made.
class LogoPicture {
public:
    // SVG (recognised by its markup) or any bitmap format Qt reads; nullptr when the bytes
    // are neither.
    static std::shared_ptr<const LogoPicture> decode(const QByteArray& body);

    bool isVector() const { return !m_svg.isEmpty(); }
    QSize naturalSize() const { return m_naturalSize; }

    // The picture scaled to fit `size` (aspect kept), centred on a transparent canvas of that
    // size and clipped to a rectangle whose corners are rounded by `cornerRadius` pixels.
    QImage render(QSize size, qreal cornerRadius) const;

private:
    QByteArray m_svg;
    QImage m_bitmap;
    QSize m_naturalSize;
};

// Logo pictures by address, loaded once per run and kept in memory. An address is fetched at
// most once: callers that ask while it loads wait for the same download, and a failed address
// stays failed for the rest of the run. Only http and https addresses are fetched.
class LogoImageCache : public QObject {
    Q_OBJECT

public:
    enum class State { Unknown, Loading, Loaded, Failed };

    struct Limits {
        std::chrono::milliseconds transferTimeout{15000};
        qint64 maxBodyBytes = 1024 * 1024;
    };

    explicit LogoImageCache(QObject* parent = nullptr);
    LogoImageCache(Limits limits, QObject* parent = nullptr);
    ~LogoImageCache() override;

    using Callback = std::function<void(std::shared_ptr<const LogoPicture>)>;

    State state(const QUrl& address) const;
    // The loaded picture, or nullptr.
    std::shared_ptr<const LogoPicture> picture(const QUrl& address) const;

    // Starts the download unless the address is loading, loaded or failed.
    void load(const QUrl& address);
    // Runs `done` with the picture (nullptr on failure) once the address has settled, loading
    // it first if needed. `done` never runs before this call returns.
    void whenSettled(const QUrl& address, Callback done);

    QNetworkAccessManager& network() { return m_network; }

signals:
    // Emitted once per address when its download has ended.
    void settled(const QUrl& address, bool loaded);

private:
    struct Entry {
        State state = State::Unknown;
        std::shared_ptr<const LogoPicture> picture;
        std::vector<Callback> waiters;
    };

    void finish(const QUrl& address, std::shared_ptr<const LogoPicture> picture);
    void onReplyFinished(QNetworkReply* reply, const QUrl& address);

    Limits m_limits;
    QNetworkAccessManager m_network;
    QHash<QUrl, Entry> m_entries;
};

// Serves "image://logos/<id>" from a LogoImageCache, where <id> is the picture's address
// encoded by logoImageId(). Pictures are rendered at the requested size (Image.sourceSize,
// which Qt Quick scales by the device pixel ratio), 36x36 when none is given, with the
// corners rounded to a sixth of the side. A failed load ends with an error, so the Image's
// status becomes Image.Error.
class LogoImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kProviderId = "logos";
    static constexpr int kDefaultSide = 36;
    static constexpr qreal kCornerRadiusPerSide = 6.0 / 36.0;

    explicit LogoImageProvider(const ServiceIconSettings& settings);
    ~LogoImageProvider() override;

    QQuickImageResponse* requestImageResponse(const QString& id,
                                              const QSize& requestedSize) override;

    const ServiceIconSettings& settings() const { return m_settings; }
    // Lives on the thread that created the provider (the GUI thread).
    LogoImageCache* cache() const { return m_cache.get(); }

private:
    ServiceIconSettings m_settings;
    std::unique_ptr<LogoImageCache> m_cache;
};

// The provider id for an address (URL-safe Base64 of the encoded address) and back; an id
// that does not decode to an http(s) address gives an empty QUrl.
QString logoImageId(const QUrl& address);
QUrl logoAddressFromId(const QString& id);

// Installs a LogoImageProvider as "logos" on the engine; the engine owns it. The ServiceIcons
// singleton of that engine uses the provider's settings and cache.
void installLogoProvider(QQmlEngine& engine, const ServiceIconSettings& settings);
// The provider installed on the engine, or nullptr.
LogoImageProvider* logoProvider(QQmlEngine& engine);

} // namespace kestrim
