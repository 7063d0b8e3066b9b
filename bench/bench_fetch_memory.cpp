// Peak memory of opening a downloaded vault: from the fetch reply's body bytes, through
// ApiClient::parseReply and openFetchedVault, to the parsed Vault, as the download does it (the
// body is let go once parsed; the reply object stays alive while its vault is opened).
//
// Not a Google Benchmark: a process's high-water mark only says something about one pass, so
// every run is a fresh child process of this program. The parent builds the reply once, writes it
// to a temporary file and starts the children one after another; each child reads the body and
// reports, from /proc/self/status, its resident size before the body and its high-water mark
// while parsing the reply and while opening the vault (the mark is reset before each step
// through /proc/self/clear_refs), and its resident size once the vault is open (the reply object
// and the parsed vault still held). The parent prints every run and the medians; "peak -
// baseline" is the higher of the two peaks above the resident size before the body arrived.
//
//   bench_fetch_memory [--runs N] [--mb SIZE] [--shape icons|plain] [--escaped-slashes]
//                      [--keep-reply FILE]
//
// --keep-reply writes the reply to FILE and leaves it there, for timing one run from outside:
// `bench_fetch_memory --child FILE ENTRIES` opens it once (ENTRIES as printed).
//
// SIZE is the vault document's size in MiB (20 by default; its reply body is a third larger).
// Shapes: "icons" is a vault whose size comes mostly from a custom icon (a data URL) on every
// fourth entry, as an oversized real vault would; "plain" is only small entries (about 110,000 for
// 20 MiB), the worst case for the parsed form. --escaped-slashes writes every "/" of the reply's
// strings as "\/", as some JSON writers do by default.
#include "cloud/api_client.h"
#include "cloud/cloud_vault.h"
#include "cloud/vault_cipher.h"
#include "core/vault.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("correct horse battery staple");

// ---- The reply ----

std::string randomBase64(std::mt19937& random, std::size_t bytes) {
    QByteArray raw(qsizetype(bytes), Qt::Uninitialized);
    for (auto& byte : raw)
        byte = char(random() & 0xFF);
    return kestrim::encodeBase64(raw).toStdString();
}

std::string vaultDocument(std::size_t targetBytes, bool withIcons) {
    std::mt19937 random(20240611); // the same vault every run
    static const char* const issuers[] = {
        "GitHub",   "Google",         "Microsoft",           "Dropbox",  "Amazon Web Services",
        "Fastmail", "Hetzner Online", "Deutsche Kreditbank", "Mastodon", "Nextcloud"};
    static const char* const groups[] = {"Work", "Private", "Finance", "Servers"};
    static const char* const algorithms[] = {"SHA1", "SHA1", "SHA1", "SHA256", "SHA512"};
    kestrim::Vault vault;
    std::size_t size = 2;
    for (std::size_t i = 0; size < targetBytes; ++i) {
        const std::string issuer = issuers[i % std::size(issuers)];
        kestrim::TokenEntry entry = kestrim::makeTokenEntry(
            issuer + " (" + std::to_string(i) + ")", "user" + std::to_string(i) + "@example.com",
            issuer, randomBase64(random, 20).substr(0, 32), algorithms[i % std::size(algorithms)],
            i % 7 == 0 ? "8" : "6", i % 11 == 0 ? "60" : "30");
        entry["group"] = groups[i % std::size(groups)];
        // A small PNG or SVG icon in Base64 (3 to 12 KB), as imports from other apps carry them.
        if (withIcons && i % 4 == 0)
            entry["icon"] = "data:image/png;base64," + randomBase64(random, 3000 + random() % 9000);
        size += entry.dump().size() + 1;
        vault.append(std::move(entry));
    }
    return kestrim::writeVaultDocument(vault);
}

QByteArray escapeSlashes(const QByteArray& text) {
    QByteArray out = text;
    return out.replace("/", "\\/");
}

QByteArray replyBody(const std::string& document, bool escapedSlashes, qsizetype* entries) {
    *entries = qsizetype(kestrim::readVaultDocument(document)->size());
    const kestrim::EncryptedVault sealed = kestrim::encryptVault(kPassword, document);
    const auto field = [&](const QByteArray& text) {
        return escapedSlashes ? escapeSlashes(text) : text;
    };
    return R"({"success":true,"vault":")" + field(sealed.vault) + R"(","iv":")" + field(sealed.iv) +
           R"(","version":3})";
}

// ---- One run, in a child process ----

struct Status {
    long rssKb = -1;
    long hwmKb = -1;
};

Status readStatus() {
    Status status;
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return status;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto number = [&] { return line.mid(6).trimmed().split(' ').value(0).toLong(); };
        if (line.startsWith("VmRSS:"))
            status.rssKb = number();
        else if (line.startsWith("VmHWM:"))
            status.hwmKb = number();
    }
    return status;
}

// Lowers the high-water mark to the current resident size (Linux 4.0 and later).
bool resetHighWaterMark() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1 && file.flush();
}

int runChild(const QString& path, qsizetype expectedEntries) {
    // Warm up everything a first call loads (OpenSSL's providers, Qt's JSON and text codecs) on
    // a small reply, so the run measures the vault and not one-off set-up.
    {
        const kestrim::EncryptedVault small = kestrim::encryptVault(kPassword, "[]");
        const kestrim::ApiResult warm = kestrim::ApiClient::parseReply(
            R"({"vault":")" + small.vault + R"(","iv":")" + small.iv + R"("})", "application/json");
        if (!warm.ok() || !kestrim::openFetchedVault(kPassword, *warm.reply).vault)
            return 2;
    }
    const Status before = readStatus();

    // As the download does it: the body goes into parseReply and is let go with it; the reply
    // object stays alive while its vault is opened.
    std::optional<kestrim::ApiResult> result;
    long bodyKb = 0;
    bool reset = false;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        QByteArray body = file.readAll();
        bodyKb = long(body.size() / 1024);
        reset = resetHighWaterMark();
        result = kestrim::ApiClient::parseReply(std::move(body), "application/json");
    }
    const long parsePeakKb = readStatus().hwmKb;
    if (!result->ok()) {
        std::fprintf(stderr, "reply not parsed: %s\n", qPrintable(result->error));
        return 1;
    }
    reset = resetHighWaterMark() && reset;
    const kestrim::FetchedVault fetched = kestrim::openFetchedVault(kPassword, *result->reply);
    const Status opened = readStatus();
    if (fetched.status != kestrim::FetchedVault::Status::Opened ||
        qsizetype(fetched.vault->size()) != expectedEntries) {
        std::fprintf(stderr, "vault not opened: %s\n", qPrintable(fetched.problem));
        return 1;
    }
    // baseline, body, peak while parsing the reply, peak while opening the vault, resident after
    // (the reply and the vault still held), marks reset
    std::printf("%ld %ld %ld %ld %ld %d\n", before.rssKb, bodyKb, parsePeakKb, opened.hwmKb,
                opened.rssKb, reset ? 1 : 0);
    return 0;
}

// ---- The parent ----

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runParent(const QStringList& arguments) {
    int runs = 5;
    double megabytes = 20;
    bool withIcons = true;
    bool escapedSlashes = false;
    QString keptReply;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QString next = arguments.value(i + 1);
        if (argument == u"--runs" && i + 1 < arguments.size()) {
            runs = std::max(1, next.toInt());
            ++i;
        } else if (argument == u"--mb" && i + 1 < arguments.size()) {
            megabytes = std::max(0.1, next.toDouble());
            ++i;
        } else if (argument == u"--shape" && (next == u"icons" || next == u"plain")) {
            withIcons = next == u"icons";
            ++i;
        } else if (argument == u"--keep-reply" && i + 1 < arguments.size()) {
            keptReply = next;
            ++i;
        } else if (argument == u"--escaped-slashes") {
            escapedSlashes = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--mb SIZE] [--shape icons|plain] "
                         "[--escaped-slashes] [--keep-reply FILE]\n",
                         qPrintable(arguments.value(0)));
            return 2;
        }
    }

    qsizetype entries = 0;
    QTemporaryFile temporary;
    QFile kept(keptReply);
    QFile& file = keptReply.isEmpty() ? static_cast<QFile&>(temporary) : kept;
    {
        const std::string document = vaultDocument(std::size_t(megabytes * 1024 * 1024), withIcons);
        const QByteArray body = replyBody(document, escapedSlashes, &entries);
        const bool opened =
            keptReply.isEmpty() ? temporary.open() : kept.open(QIODevice::WriteOnly);
        if (!opened || file.write(body) != body.size() || !file.flush()) {
            std::fprintf(stderr, "cannot write the reply to a temporary file\n");
            return 2;
        }
        std::printf("vault document %.1f MiB, %lld entries (%s), reply body %.1f MiB%s\n",
                    double(document.size()) / 1048576, static_cast<long long>(entries),
                    withIcons ? "icons" : "plain", double(body.size()) / 1048576,
                    escapedSlashes ? ", slashes escaped" : "");
    }

    std::printf(
        "run  baseline MiB  body MiB  parse peak MiB  open peak MiB  held after MiB  peak - "
        "baseline MiB\n");
    std::vector<double> parsePeaks, openPeaks, helds, increases;
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), file.fileName(), QString::number(entries)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", run, child.readAllStandardError().data());
            return 1;
        }
        long baseline = 0, body = 0, parsePeak = 0, openPeak = 0, held = 0;
        int reset = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %ld %ld %ld %d",
                        &baseline, &body, &parsePeak, &openPeak, &held, &reset) != 6) {
            std::fprintf(stderr, "run %d printed no figures\n", run);
            return 1;
        }
        const auto mb = [](long kb) { return double(kb) / 1024; };
        const long peak = std::max(parsePeak, openPeak);
        parsePeaks.push_back(mb(parsePeak));
        openPeaks.push_back(mb(openPeak));
        helds.push_back(mb(held));
        increases.push_back(mb(peak - baseline));
        std::printf("%3d  %12.1f  %8.1f  %14.1f  %13.1f  %14.1f  %18.1f%s\n", run, mb(baseline),
                    mb(body), mb(parsePeak), mb(openPeak), mb(held), mb(peak - baseline),
                    reset ? "" : "  (high-water mark not reset: peaks include earlier steps)");
    }
    std::printf("median of %d runs: parse peak %.1f MiB, open peak %.1f MiB, held after %.1f MiB, "
                "peak - baseline %.1f MiB\n",
                runs, median(parsePeaks), median(openPeaks), median(helds), median(increases));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), qsizetype(std::atoll(argv[3])));
    QCoreApplication app(argc, argv);
    return runParent(QCoreApplication::arguments());
}
