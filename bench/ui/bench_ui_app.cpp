// The app's window as main() builds it (see docs/screenshots/app_harness.h), with a made-up vault
// of N entries in an in-memory store and the logos served on loopback:
//   bench_ui_app [--entries N] [--offline-logos] [--scroll-seconds S] [probe options, ui_probe.h]
// With --offline-logos the logo services cannot be reached, so every card shows a letter badge.
// Prints "key=value" lines. With --scroll-seconds, after the idle measurement the list is scrolled
// at a fling-like speed for S seconds and then swept from there to its end in S seconds.
#include "bench/ui/ui_probe.h"
#include "docs/screenshots/app_harness.h"
#include "docs/screenshots/sample_vault.h"
#include "ui/home_screen.h"
#include "ui/logo_cache.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_ShotsPlugin)

namespace {

using kestrim::bench::UiProbe;

constexpr double kFlingSpeed = 3000; // logical pixels per second

double argument(const QStringList& arguments, const QString& name, double fallback) {
    const int at = int(arguments.indexOf(name));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toDouble() : fallback;
}

// Scrolls `list` to `to` in `seconds`, then reports the frames under `prefix`.
void scrollPhase(UiProbe& probe, QQuickItem* list, const QString& prefix, double to, double seconds,
                 std::function<void()> done) {
    auto* animation = new QPropertyAnimation(list, "contentY", list);
    animation->setStartValue(list->property("contentY").toDouble());
    animation->setEndValue(to);
    animation->setDuration(int(seconds * 1000));
    const double cpuAtStart = UiProbe::cpuSeconds();
    probe.startCollecting();
    QObject::connect(animation, &QPropertyAnimation::finished, list,
                     [&probe, animation, prefix, seconds, cpuAtStart, done] {
                         const std::vector<double> frames = probe.stopCollecting();
                         kestrim::bench::printFrameStats(prefix, frames, seconds);
                         UiProbe::print(prefix + QStringLiteral("_cpu_pct"),
                                        (UiProbe::cpuSeconds() - cpuAtStart) / seconds * 100, 1);
                         animation->deleteLater();
                         done();
                     });
    animation->start();
}

double endOfList(QQuickItem* list) {
    return list->property("originY").toDouble() + list->property("contentHeight").toDouble() -
           list->height() + list->property("bottomMargin").toDouble();
}

} // namespace

int main(int argc, char* argv[]) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrim"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrim Auth UI Bench"));
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QStringList arguments = application.arguments();
    UiProbe probe(sinceMain, UiProbe::parseOptions(arguments));

    const int entries = int(argument(arguments, QStringLiteral("--entries"), 20));
    const double scrollSeconds = argument(arguments, QStringLiteral("--scroll-seconds"), 0);

    kestrim::shots::AppHarness::Options options;
    options.vaultDocument = kestrim::shots::generatedVaultDocument(entries);
    kestrim::shots::AppHarness harness(options);
    if (!harness.load())
        return 1;
    if (arguments.contains(QStringLiteral("--offline-logos"))) {
        // Before the gate opens no logo has been asked for: swap in services on a closed port.
        kestrim::ServiceIconSettings offline;
        offline.brandIconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/icons/"));
        offline.faviconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/s2/favicons"));
        harness.engine().removeImageProvider(
            QString::fromLatin1(kestrim::LogoImageProvider::kProviderId));
        kestrim::installLogoProvider(harness.engine(), offline);
    }

    probe.attach(harness.window());
    // The cards are shown once the gate has opened and the home screen has read the vault.
    probe.waitForContent();
    auto once = std::make_shared<QMetaObject::Connection>();
    const auto watchVault = [&harness, &probe, once] {
        *once = QObject::connect(harness.homeScreen(), &kestrim::HomeScreen::vaultChanged, &probe,
                                 [&probe, once] {
                                     probe.markContentReady();
                                     QObject::disconnect(*once);
                                 });
    };
    if (harness.homeScreen())
        watchVault();
    else
        QObject::connect(&harness, &kestrim::shots::AppHarness::homeScreenReady, &probe,
                         watchVault);

    if (scrollSeconds > 0) {
        probe.setExtraPhases([&harness, scrollSeconds](UiProbe& probe, std::function<void()> done) {
            auto* list =
                harness.homeScreenItem()->findChild<QQuickItem*>(QStringLiteral("vaultList"));
            const double fling =
                std::min(list->property("contentY").toDouble() + kFlingSpeed * scrollSeconds,
                         endOfList(list));
            scrollPhase(probe, list, QStringLiteral("scroll"), fling, scrollSeconds,
                        [&probe, list, scrollSeconds, done] {
                            scrollPhase(probe, list, QStringLiteral("sweep"), endOfList(list),
                                        scrollSeconds, done);
                        });
        });
    }

    UiProbe::print(QStringLiteral("entries"), entries, 0);
    probe.markExecStart();
    return QGuiApplication::exec();
}
