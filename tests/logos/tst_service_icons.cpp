/*
 * Checks the functions that turn a domain or account name into a brand icon address, a favicon
 * address or a fallback letter, and those that split the word mark into coloured runs. The address
 * and letter tests are data-driven: a _data slot fills rows, and the slot of the same name runs
 * once per row. Absent addresses are compared as empty strings. A second group walks the
 * brandSlugs table itself and pins its size, slug order and domains per slug, so adding or moving
 * a table row usually means updating several of these tests together.
 */
#include "ui/service_icons.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace kestrim;

namespace {
// Maps "no address" to an empty string, so a data row can expect it with "". FullyEncoded keeps
// the percent escapes in the text; a prettier format could decode some of them and hide an
// encoding mistake.
QString optionalText(const std::optional<QUrl>& url) {
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}
// Passes the length explicitly, so the view needs no terminator. Latin-1 turns each byte into one
// character, which suits the ASCII domains and slugs of the table but would garble UTF-8.
QString q(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
} // namespace

class TestServiceIcons : public QObject {
    Q_OBJECT
private slots:
    void brandIconAddress_data();
    void brandIconAddress();
    void everyTableDomainFindsItsSlug();
    void faviconAddress_data();
    void faviconAddress();
    void badgeLetter_data();
    void badgeLetter();

    void tableShape();
    void tableSlugOrder();
    void domainsPerSlug();
    void slugsWithOtherDomains();

    void addressesUseConfiguredBases();

    void wordMarkRuns();
    void graphemesAndColourCycle();
    void wordMarkMarkup();
};

// The address is base, slug, then colour: ffffff on a dark theme, 000000 on a light one. Both
// domain and name are inputs, and an empty expected value means that neither led to a slug.
void TestServiceIcons::brandIconAddress_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("expected");
    const QString base = QStringLiteral("https://cdn.simpleicons.org/");

    QTest::newRow("table row, dark") << "github.com"
                                     << "" << true << base + "github/ffffff";
    QTest::newRow("table row, light") << "github.com"
                                      << "" << false << base + "github/000000";
    QTest::newRow("case and www") << "WWW.GitHub.COM"
                                  << "" << true << base + "github/ffffff";
    QTest::newRow("www dropped once only") << "www.www.github.com"
                                           << "" << true << "";
    // Parent domains are not tried, as the mail.github.com row shows, so this sign-in host needs a
    // table row of its own.
    QTest::newRow("sign-in subdomain") << "accounts.google.com"
                                       << "" << true << base + "google/ffffff";
    // The first label "twitter" is no slug; only a table row can lead from here to x.
    QTest::newRow("older domain") << "twitter.com"
                                  << "" << false << base + "x/000000";
    // The first label alone would be "crypto", which is not a slug. The table has to supply the
    // joined form, and likewise gogdotcom for gog.com below.
    QTest::newRow("joined dot") << "crypto.com"
                                << "" << true << base + "cryptocom/ffffff";
    QTest::newRow("spelled-out dot") << "gog.com"
                                     << "" << true << base + "gogdotcom/ffffff";
    // github has a single table row, so github.com and github.io cannot both be listed: one of
    // them must be found by its first label.
    QTest::newRow("first label, other tld") << "github.io"
                                            << "" << true << base + "github/ffffff";
    QTest::newRow("first label, deeper domain") << "gitlab.example.org"
                                                << "" << true << base + "gitlab/ffffff";
    // The first label is "mail", and the search does not move on to "github".
    QTest::newRow("only the first label counts") << "mail.github.com"
                                                 << "" << true << "";
    // Slugs as short as one letter must still resolve; a minimum label length, added to avoid
    // chance matches, could break this row and the next three.
    QTest::newRow("short slug x") << "x.org"
                                  << "" << true << base + "x/ffffff";
    QTest::newRow("short slug ea") << "ea.de"
                                   << "" << true << base + "ea/ffffff";
    QTest::newRow("short slug box") << "box.net"
                                    << "" << true << base + "box/ffffff";
    QTest::newRow("short slug ing") << "ing.com"
                                    << "" << true << base + "ing/ffffff";
    // Without a dot the whole text counts as the first label. The "example" row further down takes
    // the same path but matches no slug.
    QTest::newRow("domain without dot") << "steam"
                                        << "" << true << base + "steam/ffffff";
    // Both inputs would give a slug here, which shows that the name is only a fallback for the
    // domain.
    QTest::newRow("domain wins over name") << "github.com"
                                           << "Steam" << true << base + "github/ffffff";
    QTest::newRow("name 1Password") << ""
                                    << "1Password" << true << base + "1password/ffffff";
    // As a name, the text is reduced rather than split at the dot: "crypto.com" becomes
    // "cryptocom", which is the slug itself.
    QTest::newRow("name crypto.com") << ""
                                     << "crypto.com" << false << base + "cryptocom/000000";
    // The domain gives nothing, so the name is tried: lower-cased and without the space and the
    // exclamation mark it is "bitwarden".
    QTest::newRow("name with punctuation") << "unknown.example"
                                           << "Bit Warden!" << true << base + "bitwarden/ffffff";
    // "My Bank" reduces to "mybank", which is no slug.
    QTest::newRow("name My Bank") << ""
                                  << "My Bank" << true << "";
    // None of these letters survives the reduction, and the empty remainder must not match
    // anything.
    QTest::newRow("name reduces to nothing") << ""
                                             << "ÄÖÜ" << true << "";
    QTest::newRow("example, no dot") << "example"
                                     << "" << true << "";
    QTest::newRow("nothing") << ""
                             << "" << true << "";
}

void TestServiceIcons::brandIconAddress() {
    QFETCH(QString, domain);
    QFETCH(QString, name);
    QFETCH(bool, dark);
    QFETCH(QString, expected);
    QCOMPARE(optionalText(simpleIconUrl(domain, name, dark)), expected);
}

void TestServiceIcons::everyTableDomainFindsItsSlug() {
    for (const BrandSlug& row : brandSlugs) {
        // The empty name rules out the fallback, so the slug has to come from the domain, and the
        // upper case shows that letter case is ignored. The failure message below reads the domain
        // as a C string, so table entries have to be null-terminated.
        const auto slug = brandSlugFor(q(row.domain).toUpper(), QString());
        QVERIFY2(slug && *slug == q(row.slug), row.domain.data());
    }
}

void TestServiceIcons::faviconAddress_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("expected");
    const QString base = QStringLiteral("https://www.google.com/s2/favicons?domain=");

    QTest::newRow("plain") << "github.com" << base + "github.com&sz=64";
    QTest::newRow("kept as given") << "WWW.GitHub.com" << base + "WWW.GitHub.com&sz=64";
    QTest::newRow("no dot") << "example" << base + "example&sz=64";
    // Reserved characters are escaped so that they cannot end the domain parameter or start
    // another. A space becomes %20, not a plus sign, and ü becomes its two UTF-8 bytes, %C3%BC.
    QTest::newRow("reserved and non-ASCII")
        << "a b/ü?&=#+@:,;$" << base + "a%20b%2F%C3%BC%3F%26%3D%23%2B%40%3A%2C%3B%24&sz=64";
    // These marks stay as they are, the same set that JavaScript's encodeURIComponent leaves
    // alone.
    QTest::newRow("component-safe marks") << "it's(x)!~*-_." << base + "it's(x)!~*-_.&sz=64";
    // The percent sign is escaped itself, so input is taken as plain text and not as something
    // already encoded.
    QTest::newRow("percent sign") << "100%.de" << base + "100%25.de&sz=64";
    QTest::newRow("empty") << ""
                           << "";
}

void TestServiceIcons::faviconAddress() {
    QFETCH(QString, domain);
    QFETCH(QString, expected);
    QCOMPARE(optionalText(faviconUrl(domain)), expected);
}

void TestServiceIcons::badgeLetter_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("expected");
    // Both inputs are given and start with different letters, so M shows that the name comes
    // first.
    QTest::newRow("name") << "My Bank"
                          << "bank.example"
                          << "M";
    QTest::newRow("lower-case name") << "github"
                                     << ""
                                     << "G";
    QTest::newRow("digit") << "1Password"
                           << ""
                           << "1";
    // Upper-casing has to work beyond ASCII.
    QTest::newRow("accented") << "émile"
                              << ""
                              << "É";
    QTest::newRow("domain when name empty") << ""
                                            << "example"
                                            << "E";
    QTest::newRow("domain kept with www") << ""
                                          << "www.site.org"
                                          << "W";
    // The question mark keeps the badge from being blank.
    QTest::newRow("both empty") << ""
                                << ""
                                << "?";
    // This character takes two UTF-16 units. Taking just the first QChar would give half a
    // surrogate pair, which is not a valid character.
    QTest::newRow("astral character kept whole") << "\U0001F511 Keys"
                                                 << ""
                                                 << "\U0001F511";
}

void TestServiceIcons::badgeLetter() {
    QFETCH(QString, name);
    QFETCH(QString, domain);
    QFETCH(QString, expected);
    QCOMPARE(letterAvatarLetter(name, domain), expected);
}

void TestServiceIcons::tableShape() {
    // The row count changes with every row added or removed. It agrees with the other table tests:
    // 89 slugs plus 20 additional domains make 109.
    QCOMPARE(brandSlugs.size(), std::size_t(109));
    QSet<QString> domains;
    for (const BrandSlug& row : brandSlugs) {
        const QString domain = q(row.domain);
        QVERIFY2(domain == domain.toLower(), row.domain.data());
        QVERIFY2(!domain.startsWith(u"www."), row.domain.data());
        // With a repeated domain, the slug found would depend on which row is met first.
        QVERIFY2(!domains.contains(domain), row.domain.data());
        domains.insert(domain);
    }
}

void TestServiceIcons::tableSlugOrder() {
    const QStringList expected =
        QStringLiteral(
            "google gmail youtube apple icloud microsoft microsoftoutlook microsoftazure xbox "
            "facebook meta instagram whatsapp x github gitlab bitbucket npm docker heroku "
            "digitalocean cloudflare vercel netlify atlassian jirasoftware confluence jetbrains "
            "amazonaws ovh hetzner amazon discord slack telegram linkedin reddit snapchat tiktok "
            "twitch pinterest tumblr zoom paypal stripe coinbase binance kraken bitpanda cryptocom "
            "etoro trading212 bitwarden 1password lastpass dashlane keepersecurity twilio okta "
            "steam "
            "epicgames battlenet ea ubisoft riotgames playstation nintendo gogdotcom dropbox box "
            "proton tutanota figma adobe canva notion wordpress shopify mailchimp hubspot "
            "salesforce "
            "zendesk godaddy namecheap ionos strato dkb ing comdirect")
            .split(u' ');
    // Guards the literal above. Its pieces are joined by the compiler, so a space lost at the end
    // of one piece would fuse two slugs and give 88.
    QCOMPARE(expected.size(), 89);
    QStringList seen;
    for (const BrandSlug& row : brandSlugs) {
        // Keeps the first sighting of each slug, so the order tested is that of first appearance
        // and further domains of a slug do not affect it.
        if (!seen.contains(q(row.slug)))
            seen.append(q(row.slug));
    }
    QCOMPARE(seen, expected);
}

void TestServiceIcons::domainsPerSlug() {
    QHash<QString, int> counts;
    for (const BrandSlug& row : brandSlugs)
        ++counts[q(row.slug)];
    // Lists just the slugs with more than one domain. The additional rows are 3 for amazon, 2 for
    // microsoft and 1 for each of the 15 below, 20 in all.
    QHash<QString, int> expected{{QStringLiteral("amazon"), 4}, {QStringLiteral("microsoft"), 3}};
    for (const char* slug : {"google", "apple", "microsoftoutlook", "microsoftazure", "x", "docker",
                             "amazonaws", "telegram", "keepersecurity", "steam", "battlenet", "ea",
                             "riotgames", "proton", "tutanota"})
        expected.insert(QString::fromLatin1(slug), 2);
    // A slug that is not listed must have exactly one domain, hence the default of 1. This pass
    // sees only slugs in the table; the next one catches a listed slug that the table lacks, whose
    // count is 0.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        QVERIFY2(it.value() == expected.value(it.key(), 1), qPrintable(it.key()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(counts.value(it.key()) == it.value(), qPrintable(it.key()));
}

void TestServiceIcons::slugsWithOtherDomains() {
    QSet<QString> other;
    for (const BrandSlug& row : brandSlugs) {
        // Compares the text before the first dot with the slug. One differing domain is enough:
        // twitter.com puts x in the set. Such a domain cannot be found by its first label and
        // depends on its table row. amazon is not expected here, so all four of its domains begin
        // with "amazon.".
        if (q(row.domain).section(u'.', 0, 0) != q(row.slug))
            other.insert(q(row.slug));
    }
    const QSet<QString> expected{
        "google",    "apple",     "microsoft",      "microsoftoutlook", "microsoftazure",
        "x",         "npm",       "docker",         "jirasoftware",     "amazonaws",
        "telegram",  "cryptocom", "keepersecurity", "twilio",           "steam",
        "battlenet", "ea",        "riotgames",      "gogdotcom",        "proton",
        "tutanota"};
    // A set drops repeats silently, so a slug typed twice above would show up as a smaller size.
    QCOMPARE(expected.size(), 21);
    QCOMPARE(other, expected);
}

void TestServiceIcons::addressesUseConfiguredBases() {
    ServiceIconSettings settings;
    // The brand base ends in a slash and is continued with path segments; the favicon base has no
    // slash and receives a query.
    settings.brandIconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/icons/"));
    settings.faviconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/s2/favicons"));
    QCOMPARE(optionalText(simpleIconUrl(QStringLiteral("github.com"), {}, false, settings)),
             QStringLiteral("http://127.0.0.1:9/icons/github/000000"));
    QCOMPARE(optionalText(faviconUrl(QStringLiteral("a b"), settings)),
             QStringLiteral("http://127.0.0.1:9/s2/favicons?domain=a%20b&sz=64"));
}

void TestServiceIcons::wordMarkRuns() {
    // The qualification is needed: inside this member function, the plain name would find the test
    // slot of the same name.
    const QList<WordMarkRun> runs = kestrim::wordMarkRuns(q(kWordMark));
    QCOMPARE(runs.size(), 12);
    QString joined;
    std::size_t colour = 0;
    for (const WordMarkRun& run : runs) {
        joined += run.text;
        if (run.text == u" ") {
            // A space has no colour and does not use one up, so the colour index moves on letters
            // only: the seven letters of the first word take 0 to 6, and A takes 7.
            QVERIFY(!run.color);
            continue;
        }
        QVERIFY(run.color);
        // Compared as hex text so that a failure prints a readable colour.
        QCOMPARE(QString::number(*run.color, 16), QString::number(kWordMarkColors[colour], 16));
        ++colour;
    }
    // Eleven letters use up the eleven colours exactly once.
    QCOMPARE(colour, kWordMarkColors.size());
    QCOMPARE(joined, QStringLiteral("Kestrim Auth"));
    QCOMPARE(runs.at(7).text, QStringLiteral(" "));
}

void TestServiceIcons::graphemesAndColourCycle() {
    // A combining accent stays with its letter; the cycle restarts after eleven colours.
    const QString text = QStringLiteral("e\u0301bcdefghijk lm");
    const QList<WordMarkRun> runs = kestrim::wordMarkRuns(text);
    // The accented e and the letters b to k make 11 runs, then come the space, l and m: 14 runs
    // from 15 UTF-16 units.
    QCOMPARE(runs.size(), 14);
    QCOMPARE(runs.at(0).text, QStringLiteral("e\u0301"));
    QCOMPARE(runs.at(0).color, std::optional<QRgb>(kWordMarkColors[0]));
    QCOMPARE(runs.at(10).color, std::optional<QRgb>(kWordMarkColors[10]));
    QCOMPARE(runs.at(11).color, std::optional<QRgb>());
    // The twelfth letter wraps round to the first colour. Had the space taken a place in the
    // cycle, this would be the second colour.
    QCOMPARE(runs.at(12).color, std::optional<QRgb>(kWordMarkColors[0]));
    QCOMPARE(runs.at(13).color, std::optional<QRgb>(kWordMarkColors[1]));
}

void TestServiceIcons::wordMarkMarkup() {
    // The run without a colour gets no font tag, and "<" must come out as an entity or it would be
    // read as the start of a tag.
    const QString markup = kestrim::wordMarkMarkup({{QStringLiteral("K"), kWordMarkColors[0]},
                                                    {QStringLiteral(" "), std::nullopt},
                                                    {QStringLiteral("<"), kWordMarkColors[1]}});
    QCOMPARE(markup, QStringLiteral("<font color=\"#1a73e8\">K</font> "
                                    "<font color=\"#0b5ed7\">&lt;</font>"));
}

// Runs without an application object, so these tests cannot use anything that needs one, such as
// an event loop.
QTEST_APPLESS_MAIN(TestServiceIcons)
#include "tst_service_icons.moc"
