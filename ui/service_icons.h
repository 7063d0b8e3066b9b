#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <optional>
#include <string_view>

class QQmlEngine;
class QJSEngine;

namespace kestrim {

class LogoImageCache;

// One row of the brand table: a service's web domain (lower case, no leading "www.") and the
// name of its icon at the brand-icon service.
struct BrandSlug {
    std::string_view domain;
    std::string_view slug;
};

// Known brands. Rows are grouped by slug, slugs in a fixed order.
extern const std::array<BrandSlug, 109> brandSlugs;

// Base addresses of the two image services. Defaults are the public services; each can be
// overridden by an environment variable and, winning over it, a command-line option:
//   KESTRIM_BRAND_ICON_BASE_URL / --brand-icon-base-url URL
//   KESTRIM_FAVICON_BASE_URL    / --favicon-base-url URL
// Overrides must be absolute http(s) addresses; anything else is logged and ignored.
struct ServiceIconSettings {
    static const QUrl kDefaultBrandIconBaseUrl; // https://cdn.simpleicons.org/
    static const QUrl kDefaultFaviconBaseUrl;   // https://www.google.com/s2/favicons

    // Always ends with "/"; the slug and colour are appended.
    QUrl brandIconBaseUrl = kDefaultBrandIconBaseUrl;
    // The favicon address up to "?domain=".
    QUrl faviconBaseUrl = kDefaultFaviconBaseUrl;

    // The two bases as the command line or the environment set them; an unusable one is logged
    // and the default kept.
    static ServiceIconSettings from(const std::optional<QString>& brandIconBase,
                                    const std::optional<QString>& faviconBase);
};

// The brand slug for a service: table row of the normalised domain, else the domain's first
// label when it is a slug, else the name reduced to [a-z0-9] when it is a slug.
std::optional<QString> brandSlugFor(const QString& domain, const QString& name);

// Brand-icon address (white in the dark theme, black in the light one), or none.
std::optional<QUrl> simpleIconUrl(const QString& domain, const QString& name, bool dark,
                                  const ServiceIconSettings& settings = {});

// Favicon address for the domain text as given (percent-encoded like a URI component),
// or none when the domain is empty.
std::optional<QUrl> faviconUrl(const QString& domain, const ServiceIconSettings& settings = {});

// The badge letter: the first character of the name (or of the domain when the name is
// empty) in upper case, "?" when both are empty.
QString letterAvatarLetter(const QString& name, const QString& domain);

// The app's word mark and its colour cycle (ARGB).
inline constexpr std::string_view kWordMark = "Kestrim Auth";
inline constexpr std::array<QRgb, 11> kWordMarkColors = {
    0xFF1A73E8, 0xFF0B5ED7, 0xFF0D47A1, 0xFF1565C0, 0xFF0277BD, 0xFF0288D1,
    0xFF039BE5, 0xFF00ACC1, 0xFF0097A7, 0xFF0288D1, 0xFF039BE5,
};

// One user-perceived character of the word mark; spaces carry no colour of their own.
struct WordMarkRun {
    QString text;
    std::optional<QRgb> color;
    friend bool operator==(const WordMarkRun&, const WordMarkRun&) = default;
};

// Splits `text` into grapheme clusters and colours every non-space one from the cycle.
QList<WordMarkRun> wordMarkRuns(const QString& text);
// The runs as Qt "StyledText" markup: one <font color> element per coloured run.
QString wordMarkMarkup(const QList<WordMarkRun>& runs);

// The address rules for QML, one instance per engine. Image sources point at the engine's
// "logos" image provider (see installLogoProvider) and are empty for "no picture", including
// addresses that already failed in this run, so a rebuilt logo goes straight to its fallback.
class ServiceIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString wordMarkText READ wordMarkText CONSTANT)
    Q_PROPERTY(QVariantList wordMarkRuns READ wordMarkRunList CONSTANT)
    Q_PROPERTY(QColor letterColor READ letterColor CONSTANT)

public:
    explicit ServiceIcons(const ServiceIconSettings& settings, LogoImageCache* cache,
                          QObject* parent = nullptr);
    static ServiceIcons* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Raw service addresses; empty for none.
    Q_INVOKABLE QString simpleIconUrl(const QString& domain, const QString& name, bool dark) const;
    Q_INVOKABLE QString faviconUrl(const QString& domain) const;
    // "image://logos/..." sources for Image items; empty for none.
    Q_INVOKABLE QUrl brandIconSource(const QString& domain, const QString& name, bool dark) const;
    Q_INVOKABLE QUrl faviconSource(const QString& domain) const;
    Q_INVOKABLE QString letter(const QString& name, const QString& domain) const;

    // Markup for a single rich-text line.
    QString wordMarkText() const;
    // [{text, color}] per grapheme; color is undefined for the space.
    QVariantList wordMarkRunList() const;
    // The badge letter is white in both themes.
    QColor letterColor() const { return QColor(Qt::white); }

private:
    QUrl sourceFor(const std::optional<QUrl>& address) const;

    ServiceIconSettings m_settings;
    LogoImageCache* m_cache; // may be null (no provider installed): sources stay empty
};

} // namespace kestrim
