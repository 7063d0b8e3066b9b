/*
 * Runs the logo cache, the image provider and the icon addresses against a local server and uses
 * its hit counts to prove what was downloaded. Each test makes its own cache or provider, but one
 * server serves them all and its counts carry over, so paths get markers such as "?r" or "?once"
 * to keep tests apart. Replies arrive through the event loop, hence the waiting macros and signal
 * spies. Held paths keep a download open until release(), which makes the state in between
 * testable.
 */
#include "logo_server.h"
#include "ui/logo_cache.h"

#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>

using namespace kestrim;
using State = LogoImageCache::State;

namespace {

struct Outcome {
    // Needed beside the picture, because a null picture is also the answer for a failed address.
    bool settled = false;
    std::shared_ptr<const LogoPicture> picture;
};

// Asks the cache and records what it hands back.
std::shared_ptr<Outcome> ask(LogoImageCache& cache, const QUrl& address) {
    // Shared with the callback, so a late answer still has somewhere to write if the test has
    // already returned.
    auto outcome = std::make_shared<Outcome>();
    cache.whenSettled(address, [outcome](std::shared_ptr<const LogoPicture> picture) {
        outcome->settled = true;
        outcome->picture = std::move(picture);
    });
    return outcome;
}

// Runs a provider request to its end; returns the image, or a null image with the error.
QImage requestImage(LogoImageProvider& provider, const QString& id, QSize size, QString* error) {
    // The caller owns the response, and the same goes for the texture factory below.
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    // finished() must come after the request returned, so Qt Quick can connect to it first.
    if (finished.count() != 0)
        return {};
    // On a timeout the error text is left as it was, so a null image with an empty error can also
    // mean that no answer came.
    if (!finished.wait(20000))
        return {};
    *error = response->errorString();
    // A failed request may have no factory; that is turned into a null image.
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

} // namespace

class TestLogoCache : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void concurrentRequestsShareOneDownload_data();
    void concurrentRequestsShareOneDownload();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();
    void providerRendersFitCentredWithRoundedCorners();
    void providerReportsFailures_data();
    void providerReportsFailures();
    void providerFetchesOncePerAddress();
    void failedAddressesGiveNoSource();

private:
    // Lives as long as the test object, so its counts and port are the same for all tests and
    // rows.
    LogoServer m_server;
    QUrl at(const QString& path) const { return QUrl(m_server.baseUrl() + path); }
};

void TestLogoCache::outcomes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QSize>("naturalSize");
    QTest::newRow("svg") << "/svg" << true << QSize(24, 24);
    QTest::newRow("png") << "/png" << true << QSize(8, 4);
    // Has to stay after the png row: following the redirect adds a hit to "/png", and outcomes()
    // expects exactly one hit for that path when the png row runs.
    QTest::newRow("redirect to png") << "/redirect-png?o" << true << QSize(8, 4);
    QTest::newRow("404") << "/missing" << false << QSize();
    QTest::newRow("text body") << "/text" << false << QSize();
    QTest::newRow("html body") << "/html" << false << QSize();
    QTest::newRow("broken svg") << "/broken-svg" << false << QSize();
    QTest::newRow("body over the size limit") << "/big" << false << QSize();
}

void TestLogoCache::outcomes() {
    QFETCH(QString, path);
    QFETCH(bool, loaded);
    QFETCH(QSize, naturalSize);
    LogoImageCache cache;
    QSignalSpy settled(&cache, &LogoImageCache::settled);

    const auto first = ask(cache, at(path));
    // Asking for an unknown address starts its download. No reply can have been handled yet,
    // because the event loop has not run since.
    QCOMPARE(cache.state(at(path)), State::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(first->settled, 20000);
    QCOMPARE(first->picture != nullptr, loaded);
    QCOMPARE(cache.state(at(path)), loaded ? State::Loaded : State::Failed);
    // The signal comes once per address, and its second argument tells whether a picture was
    // loaded.
    QCOMPARE(settled.count(), 1);
    QCOMPARE(settled.at(0).at(1).toBool(), loaded);
    if (loaded)
        QCOMPARE(first->picture->naturalSize(), naturalSize);

    // Served from memory (or remembered as failed) afterwards.
    const int hits = m_server.hits(path);
    // Requires a path that no earlier row or test has requested, since the server does not reset
    // its counts.
    QCOMPARE(hits, 1);
    const auto again = ask(cache, at(path));
    // For a settled address load() must do nothing, for failures as well: the checks below allow
    // neither another hit nor another signal.
    cache.load(at(path));
    QTRY_VERIFY(again->settled);
    // Compares pointers: the same picture object is handed out again, or null both times.
    QCOMPARE(again->picture, first->picture);
    QCOMPARE(m_server.hits(path), hits);
    QCOMPARE(settled.count(), 1);
}

void TestLogoCache::concurrentRequestsShareOneDownload_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("picture") << "/held/svg" << true;
    QTest::newRow("failure") << "/held/missing" << false;
}

// Eight callers, five before the request reaches the server and three while it is held there, must
// all be answered by one download.
void TestLogoCache::concurrentRequestsShareOneDownload() {
    QFETCH(QString, path);
    QFETCH(bool, loaded);
    LogoImageCache cache;
    const QUrl address = at(path);

    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 5; ++i)
        outcomes.push_back(ask(cache, address));
    // Once the request is parked, the download is certainly under way and cannot finish until
    // release().
    QTRY_COMPARE_WITH_TIMEOUT(m_server.heldCount(), 1, 20000);
    // More redraws while the download is under way.
    for (int i = 0; i < 3; ++i) {
        cache.load(address);
        outcomes.push_back(ask(cache, address));
        // Gives a second request, if one was wrongly started, the chance to go out before the
        // counts are checked.
        QCoreApplication::processEvents();
    }
    QCOMPARE(cache.state(address), State::Loading);
    QVERIFY(std::none_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->settled; }));

    m_server.release();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->settled; }), 20000);
    for (const auto& outcome : outcomes) {
        QCOMPARE(outcome->picture != nullptr, loaded);
        // All callers share one picture object, so it is not decoded once per caller.
        QCOMPARE(outcome->picture, outcomes.front()->picture);
    }
    // "/held/missing" ends in a 404, so this also covers a failed download, which must not be
    // tried again for each waiting caller.
    QCOMPARE(m_server.hits(path), 1);
}

void TestLogoCache::onlyWebAddressesAreFetched_data() {
    QTest::addColumn<QUrl>("address");
    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/hostname"));
    QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/qt-project.org/qmldir"));
    QTest::newRow("data") << QUrl(QStringLiteral("data:image/svg+xml,<svg/>"));
    QTest::newRow("relative") << QUrl(QStringLiteral("icons/github"));
}

// Addresses without http or https settle as failed and still answer the callback, so callers need
// no special case for them.
void TestLogoCache::onlyWebAddressesAreFetched() {
    QFETCH(QUrl, address);
    LogoImageCache cache;
    const auto outcome = ask(cache, address);
    // Waits instead of checking at once, which leaves open whether the callback runs inside the
    // call or later.
    QTRY_VERIFY(outcome->settled);
    QVERIFY(!outcome->picture);
    QCOMPARE(cache.state(address), State::Failed);
}

void TestLogoCache::providerRendersFitCentredWithRoundedCorners() {
    LogoImageProvider provider{ServiceIconSettings{}};
    QString error;

    // Square SVG, opaque black: fills the square except the rounded corners.
    const QImage svg = requestImage(provider, logoImageId(at("/svg?r")), QSize(72, 72), &error);
    // The error text is printed here because the image alone does not tell why it is null.
    QVERIFY2(!svg.isNull(), qPrintable(error));
    QCOMPARE(svg.size(), QSize(72, 72));
    QCOMPARE(qAlpha(svg.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(svg.pixel(71, 71)), 0);
    // The middle of the top edge is fully opaque, so the rounding takes away the corners and no
    // more.
    QCOMPARE(svg.pixelColor(36, 0).alpha(), 255);
    QCOMPARE(svg.pixelColor(36, 36), QColor(Qt::black));

    // 8 x 4 bitmap in 36 x 36: scaled to 36 x 18, centred vertically.
    const QImage png = requestImage(provider, logoImageId(at("/png?r")), QSize(), &error);
    QVERIFY2(!png.isNull(), qPrintable(error));
    // No size was requested, and the provider then renders 36 x 36.
    QCOMPARE(png.size(), QSize(36, 36));
    // The scale is 36 / 8 = 4.5, so the picture is 4 * 4.5 = 18 rows high and starts at (36 - 18)
    // / 2 = 9, covering rows 9 to 26. Rows 4 and 31 lie in the transparent bands and row 18 lies
    // inside the picture.
    QCOMPARE(qAlpha(png.pixel(18, 4)), 0);
    QCOMPARE(png.pixelColor(18, 18), QColor(Qt::red));
    QCOMPARE(qAlpha(png.pixel(18, 31)), 0);
}

void TestLogoCache::providerReportsFailures_data() {
    QTest::addColumn<QString>("id");
    // Says whether the request gets as far as the server. It decides both the expected hit and
    // whether an error text is expected.
    QTest::addColumn<bool>("fetches");
    QTest::newRow("404") << logoImageId(at("/missing?p")) << true;
    QTest::newRow("not a picture") << logoImageId(at("/text?p")) << true;
    QTest::newRow("local file") << logoImageId(QUrl(QStringLiteral("file:///etc/hostname")))
                                << false;
    // The asterisk is not a base64 character, so no address can be read from this id.
    QTest::newRow("malformed id") << "not*base64" << false;
}

void TestLogoCache::providerReportsFailures() {
    QFETCH(QString, id);
    QFETCH(bool, fetches);
    LogoImageProvider provider{ServiceIconSettings{}};
    // The server has counted since the first test, so the difference is what matters.
    const int before = m_server.totalHits();
    QString error;
    const QImage image = requestImage(provider, id, QSize(36, 36), &error);
    QVERIFY(image.isNull());
    // A service without the logo is normal (the view falls back to the next source): no
    // picture, but not an error that Qt would print for every such logo. A request that never
    // reaches a service is an error.
    QCOMPARE(error.isEmpty(), fetches);
    QCOMPARE(m_server.totalHits() - before, fetches ? 1 : 0);
}

void TestLogoCache::providerFetchesOncePerAddress() {
    LogoImageProvider provider{ServiceIconSettings{}};
    const QString id = logoImageId(at("/held/png?once"));
    // Declared before the spies so that the responses are destroyed after them.
    std::vector<std::unique_ptr<QQuickImageResponse>> responses;
    std::vector<std::unique_ptr<QSignalSpy>> finished;
    // Different sizes of one address must share a download; the size matters for rendering, not
    // for fetching.
    for (QSize size : {QSize(36, 36), QSize(72, 72), QSize(36, 36)}) {
        responses.emplace_back(provider.requestImageResponse(id, size));
        finished.push_back(
            std::make_unique<QSignalSpy>(responses.back().get(), &QQuickImageResponse::finished));
    }
    // All three requests are open by now, yet a single one may have reached the server.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.heldCount(), 1, 20000);
    m_server.release();
    for (std::size_t i = 0; i < responses.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(finished[i]->count(), 1, 20000);
        QVERIFY(responses[i]->errorString().isEmpty());
    }
    QString error;
    // The path is still a held one, and nobody releases it again. A new download would run into
    // the timeout, so getting an image shows that it came from memory.
    QVERIFY(!requestImage(provider, id, QSize(36, 36), &error).isNull());
    QCOMPARE(m_server.hits(QStringLiteral("/held/png?once")), 1);
}

void TestLogoCache::failedAddressesGiveNoSource() {
    LogoImageCache cache;
    ServiceIconSettings settings;
    // Both services are pointed at the local server, so no request leaves the machine.
    settings.brandIconBaseUrl = at("/icons/");
    settings.faviconBaseUrl = at("/s2/favicons");
    // Works with the cache through a pointer, so the cache is declared first and outlives it.
    const ServiceIcons icons(settings, &cache);

    const QUrl source = icons.brandIconSource(QStringLiteral("gitlab.com"), {}, true);
    QCOMPARE(source.scheme(), QStringLiteral("image"));
    QCOMPARE(source.host(), QStringLiteral("logos"));
    const QUrl address = logoAddressFromId(source.path().mid(1));
    // The domain becomes the slug "gitlab", which is not in the server's svgSlugs, so fetching
    // this address gives a 404. The colour in the address follows from the last argument, true.
    QCOMPARE(address, at("/icons/gitlab/ffffff"));

    const auto outcome = ask(cache, address);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->settled, 20000);
    QVERIFY(!outcome->picture);
    // A rebuilt logo goes straight to its fallback; the other colour is still worth a try.
    QVERIFY(icons.brandIconSource(QStringLiteral("gitlab.com"), {}, true).isEmpty());
    // With false the address has another colour. The cache has no failure on record for it, so a
    // source is still returned.
    QVERIFY(!icons.brandIconSource(QStringLiteral("gitlab.com"), {}, false).isEmpty());
    // Without a domain there is nothing to ask for, so the source is empty before any download is
    // tried.
    QVERIFY(icons.faviconSource(QString()).isEmpty());
}

// Creates the full application, whose event loop drives both the downloads and the server
// answering them in this same process.
QTEST_MAIN(TestLogoCache)
#include "tst_logo_cache.moc"
