/*
 * Works out which picture or letter stands for a service, and builds the app's coloured word mark.
 * The free functions hold the rules and keep no state: brandSlugFor() turns a domain and name into
 * a slug from the table, and simpleIconUrl() and faviconUrl() append to the base addresses in the
 * settings. ServiceIcons offers these rules to QML with its own copy of the settings and a pointer
 * to the logo cache. Its two source methods end in sourceFor(), which returns an empty source when
 * there is nothing to load.
 */
#include "ui/service_icons.h"

#include "ui/logo_cache.h"
#include "ui/ui_log.h"

#include <QQmlEngine>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kestrim {

// Most services are reached under "<slug>.<tld>". The rest are sign-in or console subdomains
// under a vendor's main domain, a company's other, older or shorter domains, and brands whose
// slug joins or spells out the dot of their domain.
const std::array<BrandSlug, 109> brandSlugs = {{
    {"google.com", "google"},
    {"accounts.google.com", "google"},
    {"gmail.com", "gmail"},
    {"youtube.com", "youtube"},
    {"apple.com", "apple"},
    {"appleid.apple.com", "apple"},
    {"icloud.com", "icloud"},
    {"microsoft.com", "microsoft"},
    {"account.microsoft.com", "microsoft"},
    {"login.live.com", "microsoft"},
    {"outlook.com", "microsoftoutlook"},
    {"hotmail.com", "microsoftoutlook"},
    {"azure.com", "microsoftazure"},
    {"portal.azure.com", "microsoftazure"},
    {"xbox.com", "xbox"},
    {"facebook.com", "facebook"},
    {"meta.com", "meta"},
    {"instagram.com", "instagram"},
    {"whatsapp.com", "whatsapp"},
    {"x.com", "x"},
    {"twitter.com", "x"},
    {"github.com", "github"},
    {"gitlab.com", "gitlab"},
    {"bitbucket.org", "bitbucket"},
    {"npmjs.com", "npm"},
    {"docker.com", "docker"},
    {"hub.docker.com", "docker"},
    {"heroku.com", "heroku"},
    {"digitalocean.com", "digitalocean"},
    {"cloudflare.com", "cloudflare"},
    {"vercel.com", "vercel"},
    {"netlify.com", "netlify"},
    {"atlassian.com", "atlassian"},
    {"jira.atlassian.com", "jirasoftware"},
    {"confluence.atlassian.com", "confluence"},
    {"jetbrains.com", "jetbrains"},
    {"aws.amazon.com", "amazonaws"},
    {"console.aws.amazon.com", "amazonaws"},
    {"ovh.com", "ovh"},
    {"hetzner.com", "hetzner"},
    {"amazon.com", "amazon"},
    {"amazon.de", "amazon"},
    {"amazon.co.uk", "amazon"},
    {"amazon.fr", "amazon"},
    {"discord.com", "discord"},
    {"slack.com", "slack"},
    {"telegram.org", "telegram"},
    {"t.me", "telegram"},
    {"linkedin.com", "linkedin"},
    {"reddit.com", "reddit"},
    {"snapchat.com", "snapchat"},
    {"tiktok.com", "tiktok"},
    {"twitch.tv", "twitch"},
    {"pinterest.com", "pinterest"},
    {"tumblr.com", "tumblr"},
    {"zoom.us", "zoom"},
    {"paypal.com", "paypal"},
    {"stripe.com", "stripe"},
    {"coinbase.com", "coinbase"},
    {"binance.com", "binance"},
    {"kraken.com", "kraken"},
    {"bitpanda.com", "bitpanda"},
    {"crypto.com", "cryptocom"},
    {"etoro.com", "etoro"},
    {"trading212.com", "trading212"},
    {"bitwarden.com", "bitwarden"},
    {"1password.com", "1password"},
    {"lastpass.com", "lastpass"},
    {"dashlane.com", "dashlane"},
    {"keepersecurity.com", "keepersecurity"},
    {"keeper.io", "keepersecurity"},
    {"authy.com", "twilio"},
    {"okta.com", "okta"},
    {"steampowered.com", "steam"},
    {"steamcommunity.com", "steam"},
    {"epicgames.com", "epicgames"},
    {"battle.net", "battlenet"},
    {"blizzard.com", "battlenet"},
    {"ea.com", "ea"},
    {"origin.com", "ea"},
    {"ubisoft.com", "ubisoft"},
    {"riotgames.com", "riotgames"},
    {"auth.riotgames.com", "riotgames"},
    {"playstation.com", "playstation"},
    {"nintendo.com", "nintendo"},
    {"gog.com", "gogdotcom"},
    {"dropbox.com", "dropbox"},
    {"box.com", "box"},
    {"proton.me", "proton"},
    {"protonmail.com", "proton"},
    {"tutanota.com", "tutanota"},
    {"tuta.com", "tutanota"},
    {"figma.com", "figma"},
    {"adobe.com", "adobe"},
    {"canva.com", "canva"},
    {"notion.so", "notion"},
    {"wordpress.com", "wordpress"},
    {"shopify.com", "shopify"},
    {"mailchimp.com", "mailchimp"},
    {"hubspot.com", "hubspot"},
    {"salesforce.com", "salesforce"},
    {"zendesk.com", "zendesk"},
    {"godaddy.com", "godaddy"},
    {"namecheap.com", "namecheap"},
    {"ionos.com", "ionos"},
    {"strato.de", "strato"},
    {"dkb.de", "dkb"},
    {"ing.de", "ing"},
    {"comdirect.de", "comdirect"},
}};

// The closing slash belongs here because simpleIconUrl() appends the slug directly, and from()
// adds a missing slash to overrides only.
const QUrl ServiceIconSettings::kDefaultBrandIconBaseUrl{
    QStringLiteral("https://cdn.simpleicons.org/")};
const QUrl ServiceIconSettings::kDefaultFaviconBaseUrl{
    QStringLiteral("https://www.google.com/s2/favicons")};

namespace {

QString toQString(std::string_view text) {
    // The length is passed because a string_view need not end in a null byte.
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::optional<QString> slugByDomain(const QString& domain) {
    const auto row = std::find_if(brandSlugs.begin(), brandSlugs.end(), [&](const BrandSlug& r) {
        return domain == QLatin1StringView(r.domain.data(), qsizetype(r.domain.size()));
    });
    if (row == brandSlugs.end())
        return std::nullopt;
    return toQString(row->slug);
}

bool isSlug(const QString& text) {
    return std::any_of(brandSlugs.begin(), brandSlugs.end(), [&](const BrandSlug& r) {
        return text == QLatin1StringView(r.slug.data(), qsizetype(r.slug.size()));
    });
}

// An absolute http(s) address with a host, or nothing.
std::optional<QUrl> parseServiceBase(const QString& text, const char* what) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A fragment is refused because text appended later would land behind the "#", which is not
    // sent to the server.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
        url.hasFragment()) {
        qCWarning(lcUi).noquote() << "Ignoring" << what << "base address" << text
                                  << "(not an absolute http(s) address)";
        return std::nullopt;
    }
    return url;
}

} // namespace

// Starts from the defaults and replaces each base on its own, so one unusable override does not
// affect the other.
ServiceIconSettings ServiceIconSettings::from(const std::optional<QString>& brandIconBase,
                                              const std::optional<QString>& faviconBase) {
    ServiceIconSettings settings;
    if (auto brand =
            brandIconBase ? parseServiceBase(*brandIconBase, "brand-icon") : std::nullopt) {
        // With a query in the base, the appended slug and colour would become part of that query
        // instead of the path.
        if (brand->hasQuery()) {
            qCWarning(lcUi).noquote()
                << "Ignoring brand-icon base address" << brand->toString() << "(it has a query)";
        } else {
            // A base path of "/set" becomes "/set/", giving "/set/github/000000" instead of
            // "/setgithub/000000".
            if (!brand->path().endsWith(u'/'))
                brand->setPath(brand->path() + u'/');
            settings.brandIconBaseUrl = *brand;
        }
    }
    if (auto favicon = faviconBase ? parseServiceBase(*faviconBase, "favicon") : std::nullopt) {
        // faviconUrl() starts the query itself, so a base that already had one would end up with
        // two question marks.
        if (favicon->hasQuery()) {
            qCWarning(lcUi).noquote()
                << "Ignoring favicon base address" << favicon->toString() << "(it has a query)";
        } else {
            settings.faviconBaseUrl = *favicon;
        }
    }
    return settings;
}

// Tries the full domain, then its first label, then the name. Each step can only give a slug from
// the table, so an unknown service gives nothing.
std::optional<QString> brandSlugFor(const QString& domain, const QString& name) {
    QString key = domain.toLower();
    if (key.startsWith(u"www."))
        key.remove(0, 4);

    if (auto slug = slugByDomain(key))
        return slug;

    // Covers country domains without a row: "amazon.it" has the first label "amazon", which is a
    // slug. For "mail.google.com" the label is "mail", which is not, so the name decides.
    if (!key.isEmpty()) {
        const QString firstLabel = key.section(u'.', 0, 0);
        if (isSlug(firstLabel))
            return firstLabel;
    }

    // Spaces, punctuation and letters outside a to z are dropped, so "Epic Games" becomes
    // "epicgames". A name with nothing left is not looked up.
    QString reduced;
    for (const QChar c : name.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            reduced.append(c);
    }
    if (!reduced.isEmpty() && isSlug(reduced))
        return reduced;
    return std::nullopt;
}

std::optional<QUrl> simpleIconUrl(const QString& domain, const QString& name, bool dark,
                                  const ServiceIconSettings& settings) {
    const auto slug = brandSlugFor(domain, name);
    if (!slug)
        return std::nullopt;
    const QString colour = dark ? QStringLiteral("ffffff") : QStringLiteral("000000");
    // For "github.com" in the dark theme the base is followed by "github/ffffff". The base is
    // joined in encoded form because the result is parsed strictly.
    return QUrl(settings.brandIconBaseUrl.toString(QUrl::FullyEncoded) + *slug + u'/' + colour,
                QUrl::StrictMode);
}

std::optional<QUrl> faviconUrl(const QString& domain, const ServiceIconSettings& settings) {
    if (domain.isEmpty())
        return std::nullopt;
    // The characters a URI component keeps as they are, beyond letters, digits and "-_.~".
    const QByteArray encoded = QUrl::toPercentEncoding(domain, "!*'()");
    // The encoding keeps the domain a single query value: "a&b" goes out as "a%26b" and cannot
    // start another parameter.
    return QUrl(settings.faviconBaseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("?domain=") +
                    QString::fromLatin1(encoded) + QStringLiteral("&sz=64"),
                QUrl::StrictMode);
}

QString letterAvatarLetter(const QString& name, const QString& domain) {
    const QString& source = name.isEmpty() ? domain : name;
    if (source.isEmpty())
        return QStringLiteral("?");
    // A character outside the BMP is kept whole rather than cut to half a surrogate pair.
    const qsizetype length =
        source.size() > 1 && source.at(0).isHighSurrogate() && source.at(1).isLowSurrogate() ? 2
                                                                                             : 1;
    // Upper-casing comes after the cut and can lengthen the text: "ß" becomes "SS".
    return source.left(length).toUpper();
}

// Each step gives the end of the next cluster. The end of the text counts as a boundary, so the
// last cluster is included; an empty text gives an empty list.
QList<WordMarkRun> wordMarkRuns(const QString& text) {
    QList<WordMarkRun> runs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    std::size_t colourIndex = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        WordMarkRun run{text.mid(start, end - start), std::nullopt};
        // Only a plain space stays uncoloured, and it does not use up a colour. "Kestrim Auth" has
        // 11 letters for the 11 colours, so "m" gets the seventh, the space none and "A" the
        // eighth.
        if (run.text != u" ") {
            run.color = kWordMarkColors[colourIndex];
            colourIndex = (colourIndex + 1) % kWordMarkColors.size();
        }
        runs.append(std::move(run));
        start = end;
    }
    return runs;
}

QString wordMarkMarkup(const QList<WordMarkRun>& runs) {
    QString markup;
    for (const WordMarkRun& run : runs) {
        // Escaping keeps characters such as "<" and "&" as text; otherwise they would be read as
        // markup.
        const QString text = run.text.toHtmlEscaped();
        if (run.color) {
            // Both values go into one arg() call, so a "%2" inside the text is not replaced in
            // turn. HexRgb leaves out the alpha: 0xFF1A73E8 becomes "#1a73e8".
            markup += QStringLiteral("<font color=\"%1\">%2</font>")
                          .arg(QColor::fromRgba(*run.color).name(QColor::HexRgb), text);
        } else {
            markup += text;
        }
    }
    return markup;
}

ServiceIcons::ServiceIcons(const ServiceIconSettings& settings, LogoImageCache* cache,
                           QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_cache(cache) {}

// The QML engine calls this and takes ownership of the parentless object. Without a provider the
// raw address methods still work on the default settings, while sourceFor() returns empty sources.
ServiceIcons* ServiceIcons::create(QQmlEngine* qmlEngine, QJSEngine*) {
    if (LogoImageProvider* provider = qmlEngine ? logoProvider(*qmlEngine) : nullptr)
        return new ServiceIcons(provider->settings(), provider->cache());
    qCWarning(lcUi) << "No logo image provider installed; service logos show letters only";
    return new ServiceIcons(ServiceIconSettings{}, nullptr);
}

QString ServiceIcons::simpleIconUrl(const QString& domain, const QString& name, bool dark) const {
    // The namespace is spelled out because the member of the same name hides the free function.
    const auto url = kestrim::simpleIconUrl(domain, name, dark, m_settings);
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

QString ServiceIcons::faviconUrl(const QString& domain) const {
    const auto url = kestrim::faviconUrl(domain, m_settings);
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

QUrl ServiceIcons::brandIconSource(const QString& domain, const QString& name, bool dark) const {
    return sourceFor(kestrim::simpleIconUrl(domain, name, dark, m_settings));
}

QUrl ServiceIcons::faviconSource(const QString& domain) const {
    return sourceFor(kestrim::faviconUrl(domain, m_settings));
}

QUrl ServiceIcons::sourceFor(const std::optional<QUrl>& address) const {
    // The cache pointer is tested before it is used. Only a Failed address is held back; one in
    // any other state still gets a source.
    if (!address || !m_cache || m_cache->state(*address) == LogoImageCache::State::Failed)
        return {};
    return QUrl(QStringLiteral("image://%1/%2")
                    .arg(QLatin1StringView(LogoImageProvider::kProviderId), logoImageId(*address)));
}

QString ServiceIcons::letter(const QString& name, const QString& domain) const {
    return letterAvatarLetter(name, domain);
}

QString ServiceIcons::wordMarkText() const {
    return wordMarkMarkup(wordMarkRuns(toQString(kWordMark)));
}

QVariantList ServiceIcons::wordMarkRunList() const {
    QVariantList list;
    for (const WordMarkRun& run : wordMarkRuns(toQString(kWordMark))) {
        QVariantMap item{{QStringLiteral("text"), run.text}};
        // The key is left out for the space rather than set to an invalid colour, so QML reads
        // undefined there.
        if (run.color)
            item.insert(QStringLiteral("color"), QColor::fromRgba(*run.color));
        list.append(item);
    }
    return list;
}

} // namespace kestrim
