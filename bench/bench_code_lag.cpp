// How late a new code appears: for each redraw of the home screen, how far past the clock's
// second boundary it came. A code changes at a period start, which is a second boundary, so this
// is the longest a card shows (and a redraw-time click would copy) an expired code. Beside it, a
// plain one-second timer started at a random moment, as the redraw used to be.
//   build/bench/bench_code_lag [seconds]
#include "core/vault.h"
#include "ui/vault_list_model.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

void report(const char* what, std::vector<qint64> lags) {
    std::sort(lags.begin(), lags.end());
    const auto at = [&](double q) { return lags[std::size_t(q * double(lags.size() - 1))]; };
    std::printf("%-34s n=%zu  min %lld ms  median %lld ms  p95 %lld ms  max %lld ms\n", what,
                lags.size(), at(0), at(0.5), at(0.95), at(1.0));
}

qint64 intoSecond() {
    return QDateTime::currentMSecsSinceEpoch() % 1000;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;

    // The card list's model with one entry: it updates its countdowns once a second.
    kestrim::Vault vault;
    std::unique_ptr<kestrim::VaultListModel> model;
    std::vector<qint64> aligned;
    const auto startModel = [&] {
        model = std::make_unique<kestrim::VaultListModel>(vault);
        QObject::connect(model.get(), &QAbstractItemModel::dataChanged,
                         [&] { aligned.push_back(intoSecond()); });
        model->replaceAll(
            kestrim::readVaultDocument(R"([{"name":"A","secret":"JBSWY3DPEHPK3PXP"}])")->entries());
    };

    // The old way: a 1 s interval from whenever the screen happened to start; its lag is fixed
    // by that moment, so ten of them are started at moments spread over a second.
    std::vector<std::unique_ptr<QTimer>> plain;
    std::vector<qint64> unaligned;
    for (int i = 0; i < 10; ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(1000);
        QObject::connect(timer.get(), &QTimer::timeout, [&] { unaligned.push_back(intoSecond()); });
        QTimer::singleShot(37 + 97 * i, timer.get(), [t = timer.get()] { t->start(); });
        plain.push_back(std::move(timer));
    }
    QTimer::singleShot(int(137 + intoSecond() % 400), startModel);
    QTimer::singleShot(seconds * 1000 + 600, &app, &QCoreApplication::quit);
    app.exec();

    report("redraw on second boundaries", aligned);
    report("plain 1 s timer (before)", unaligned);
    return 0;
}
