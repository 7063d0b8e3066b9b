/*
 * Checks one-time codes made from a shared secret and a time, with Qt Test and the published
 * values of RFC 4648, RFC 4226 and RFC 6238. A secret goes from Base32 text to key bytes, the time
 * in milliseconds is divided into steps, and the HMAC of the step number is cut down to a decimal
 * code. Some tests call computeTOTP with plain arguments; others pass a JSON entry to
 * generateTOTP, which also covers reading digits, period and algorithm and their fallbacks. The
 * time is passed in as an argument, so results do not depend on the clock.
 */
#include "core/totp.h"

#include <QTest>

using kestrim::TokenEntry;

namespace {
// Base32 keys named by decoded length, sized to match the SHA-1, SHA-256 and SHA-512 outputs. Each
// character holds 5 bits: 32 characters make 20 bytes, 52 before the padding make 32, and 103 make
// 64.
const char* kSeed20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const char* kSeed32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
const char* kSeed64 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGN"
                      "BVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";

// Values keep their JSON type, so a test can pass digits as text or as a number. Starting from
// object() gives {} even for an empty list, and a repeated key would keep its last value.
TokenEntry entryWith(std::initializer_list<std::pair<const char*, TokenEntry>> members) {
    TokenEntry e = TokenEntry::object();
    for (const auto& [k, v] : members)
        e[k] = v;
    return e;
}
} // namespace

class TestTotp : public QObject {
    Q_OBJECT
private slots:
    void rfc4648Base32_data();
    void rfc4648Base32();
    void base32Cleaning_data();
    void base32Cleaning();
    void rfc6238_data();
    void rfc6238();
    void rfc4226Hotp_data();
    void rfc4226Hotp();
    void entryCodes_data();
    void entryCodes();
    void nextCodeIsCodeOnePeriodLater_data();
    void nextCodeIsCodeOnePeriodLater();
    void timeLeftCountsDown_data();
    void timeLeftCountsDown();
    void nonPositivePeriodNeverDivides();
    void hugeDigitsIsCappedAndFast();
    void fmtSplitsInHalf_data();
    void fmtSplitsInHalf();
};

void TestTotp::rfc4648Base32_data() {
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("f") << "MY======" << QByteArray("f");
    QTest::newRow("fo") << "MZXQ====" << QByteArray("fo");
    QTest::newRow("foo") << "MZXW6===" << QByteArray("foo");
    QTest::newRow("foob") << "MZXW6YQ=" << QByteArray("foob");
    QTest::newRow("fooba") << "MZXW6YTB" << QByteArray("fooba");
    QTest::newRow("foobar") << "MZXW6YTBOI======" << QByteArray("foobar");
}

void TestTotp::rfc4648Base32() {
    QFETCH(QString, encoded);
    QFETCH(QByteArray, decoded);
    const auto bytes = kestrim::base32Decode(encoded.toStdString());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
             decoded);
}

void TestTotp::base32Cleaning_data() {
    QTest::addColumn<QString>("secret");
    QTest::newRow("lower case") << "gezdgnbvgy3tqojqgezdgnbvgy3tqojq";
    QTest::newRow("groups of four") << "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ";
    QTest::newRow("tabs and newline") << "GEZDGNBV\tGY3TQOJQ\nGEZDGNBVGY3TQOJQ";
    QTest::newRow("padding") << "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====";
    // 0, 1, 8 and 9 are not in the Base32 alphabet of A to Z and 2 to 7. They are skipped like the
    // hyphen and not taken for look-alike letters, which would shift the bits of what follows.
    QTest::newRow("outside the alphabet") << "GEZ0DGN1BVG8Y3T9QOJQ-GEZDGNBVGY3TQOJQ";
}

void TestTotp::base32Cleaning() {
    QFETCH(QString, secret);
    QCOMPARE(kestrim::base32Decode(secret.toStdString()), kestrim::base32Decode(kSeed20));
}

void TestTotp::rfc6238_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("code");
    struct Row {
        qint64 t;
        const char *sha1, *sha256, *sha512;
    };
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto& r : rows) {
        QTest::addRow("SHA1 %lld", r.t) << kSeed20 << "SHA1" << r.t << r.sha1;
        QTest::addRow("SHA256 %lld", r.t) << kSeed32 << "SHA256" << r.t << r.sha256;
        QTest::addRow("SHA512 %lld", r.t) << kSeed64 << "SHA512" << r.t << r.sha512;
    }
}

void TestTotp::rfc6238() {
    QFETCH(QString, secret);
    QFETCH(QString, algorithm);
    QFETCH(qint64, seconds);
    QFETCH(QString, code);
    // The extra 999 ms must be dropped and not rounded up: 59,999 ms still belongs to step 1,
    // while 60,000 would begin step 2 and change the code.
    const auto computed = kestrim::computeTOTP(secret.toStdString(), seconds * 1000 + 999, 30, 8,
                                               algorithm.toStdString());
    QVERIFY(computed);
    QCOMPARE(QString::fromStdString(*computed), code);

    // The entry has no period, so this second path also relies on the default of 30 seconds.
    const TokenEntry entry = entryWith({{"secret", secret.toStdString()},
                                        {"algorithm", algorithm.toStdString()},
                                        {"digits", "8"}});
    QCOMPARE(QString::fromStdString(kestrim::generateTOTP(entry, seconds * 1000)), code);
}

void TestTotp::rfc4226Hotp_data() {
    QTest::addColumn<qint64>("counter");
    QTest::addColumn<QString>("code");
    const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                           "254676", "287922", "162583", "399871", "520489"};
    for (qint64 c = 0; c < 10; ++c)
        QTest::addRow("counter %lld", c) << c << codes[c];
}

void TestTotp::rfc4226Hotp() {
    QFETCH(qint64, counter);
    QFETCH(QString, code);
    // A 60-second step: the counter is the step number, as in HOTP.
    const auto computed = kestrim::computeTOTP(kSeed20, counter * 60'000, 60, 6, "SHA1");
    // value() throws on an empty result, so a failed computation ends the test instead of reading
    // a code that is not there.
    QCOMPARE(QString::fromStdString(computed.value()), code);
}

void TestTotp::entryCodes_data() {
    QTest::addColumn<QByteArray>("entryJson");
    QTest::addColumn<qint64>("millis");
    QTest::addColumn<QString>("code");
    // RFC 4226 counter 0 has the value 1284755224; t=1111111109 s has a leading zero.
    const QByteArray seed = QByteArray("\"secret\":\"") + kSeed20 + "\"";
    auto e = [&](const char* rest) { return "{" + seed + rest + "}"; };
    QTest::newRow("defaults") << e("") << 0LL << "755224";
    // The code is the value modulo a power of ten: 1284755224 leaves 84755224 for eight digits and
    // 755224 for six.
    QTest::newRow("digits 8 string") << e(",\"digits\":\"8\"") << 0LL << "84755224";
    QTest::newRow("digits 8 number") << e(",\"digits\":8") << 0LL << "84755224";
    // A number counts only when written as an integer; 8.0 gives the default of six, with no
    // rounding and no error.
    QTest::newRow("digits 8.0 number") << e(",\"digits\":8.0") << 0LL << "755224";
    QTest::newRow("digits \"8.0\"") << e(",\"digits\":\"8.0\"") << 0LL << "755224";
    QTest::newRow("digits eight") << e(",\"digits\":\"eight\"") << 0LL << "755224";
    QTest::newRow("digits abc") << e(",\"digits\":\"abc\"") << 0LL << "755224";
    QTest::newRow("digits 0x8") << e(",\"digits\":\"0x8\"") << 0LL << "755224";
    QTest::newRow("digits padded white space") << e(",\"digits\":\" +8 \"") << 0LL << "84755224";
    QTest::newRow("digits 7") << e(",\"digits\":\"7\"") << 0LL << "4755224";
    QTest::newRow("digits 6") << e(",\"digits\":\"6\"") << 0LL << "755224";
    QTest::newRow("digits 4 never cuts") << e(",\"digits\":\"4\"") << 0LL << "755224";
    // Ten digits do not bring out the full 1284755224: the code stays 755224 and is filled with
    // zeros on the left.
    QTest::newRow("digits 10 pads") << e(",\"digits\":\"10\"") << 0LL << "0000755224";
    QTest::newRow("digits null") << e(",\"digits\":null") << 0LL << "755224";
    QTest::newRow("leading zero kept") << e(",\"digits\":6") << 1111111109000LL << "081804";
    QTest::newRow("negative counter") << e("") << -31000LL << "094451";
    QTest::newRow("period 60 string") << e(",\"period\":\"60\"") << 60'000LL << "287082";
    QTest::newRow("period 60 number") << e(",\"period\":60") << 119'999LL << "287082";
    // At 60 s a period of 60 would give step 1 and 287082; the rejected 60.0 leaves 30, hence step
    // 2 and 359152.
    QTest::newRow("period 60.0 falls back to 30") << e(",\"period\":60.0") << 60'000LL << "359152";
    QTest::newRow("algorithm lower case sha512")
        << QByteArray(QByteArray("{\"secret\":\"") + kSeed64 +
                      "\",\"algorithm\":\"sha512\",\"digits\":\"8\"}")
        << 59'000LL << "90693936";
    QTest::newRow("algorithm with hyphen is SHA-1")
        << e(",\"algorithm\":\"SHA-256\",\"digits\":8") << 59'000LL << "94287082";
    QTest::newRow("algorithm MD5 is SHA-1")
        << e(",\"algorithm\":\"MD5\",\"digits\":8") << 59'000LL << "94287082";
    QTest::newRow("algorithm empty is SHA-1")
        << e(",\"algorithm\":\"\",\"digits\":8") << 59'000LL << "94287082";
    // An unknown algorithm name falls back to SHA-1, but a value of the wrong JSON type makes the
    // entry fail, shown as six dashes.
    QTest::newRow("algorithm not text") << e(",\"algorithm\":256") << 0LL << "------";
    QTest::newRow("secret not text") << QByteArray("{\"secret\":12345}") << 0LL << "------";
    QTest::newRow("secret absent uses empty key") << QByteArray("{}") << 59'000LL << "812658";
    QTest::newRow("secret empty") << QByteArray("{\"secret\":\"\"}") << 59'000LL << "812658";
    QTest::newRow("secret without alphabet characters")
        << QByteArray("{\"secret\":\"0189-\"}") << 59'000LL << "812658";
    // Unlike unreadable text, 0 is a valid integer, so it is not replaced by 30 and the entry
    // yields dashes.
    QTest::newRow("period 0") << e(",\"period\":\"0\"") << 0LL << "------";
    QTest::newRow("period negative") << e(",\"period\":-30") << 0LL << "------";
}

void TestTotp::entryCodes() {
    QFETCH(QByteArray, entryJson);
    QFETCH(qint64, millis);
    QFETCH(QString, code);
    // Entries are written as JSON text because 8, 8.0 and "8" are different values to the parser,
    // and the rows depend on that.
    const auto entry = TokenEntry::parse(entryJson.toStdString());
    QCOMPARE(QString::fromStdString(kestrim::generateTOTP(entry, millis)), code);
}

void TestTotp::nextCodeIsCodeOnePeriodLater_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("algorithm");
    QTest::newRow("30 s SHA1") << "30"
                               << "SHA1";
    QTest::newRow("60 s SHA256") << "60"
                                 << "SHA256";
    QTest::newRow("45 s SHA512") << "45"
                                 << "sha512";
}

void TestTotp::nextCodeIsCodeOnePeriodLater() {
    QFETCH(QString, period);
    QFETCH(QString, algorithm);
    const TokenEntry entry = entryWith({{"secret", kSeed32},
                                        {"algorithm", algorithm.toStdString()},
                                        {"period", period.toStdString()}});
    const qint64 step = period.toLongLong() * 1000;
    // For a 30 s period, 29,999 ms is the last instant of step 0, and -5,000 ms makes the next
    // code cross from before the epoch to after it.
    for (qint64 t : {0LL, 29'999LL, 1'700'000'000'123LL, -5'000LL, -95'000LL})
        QCOMPARE(kestrim::generateNextTOTP(entry, t), kestrim::generateTOTP(entry, t + step));
}

// The result is the period minus the whole seconds already spent in the step, so it runs from the
// period down to 1 and does not reach 0. For 40,500 ms: 40 whole seconds, 10 into the step, 20
// left.
void TestTotp::timeLeftCountsDown_data() {
    QTest::addColumn<QByteArray>("entryJson");
    QTest::addColumn<qint64>("millis");
    QTest::addColumn<qint64>("left");
    QTest::newRow("first second of a step") << QByteArray("{}") << 30'000LL << 30LL;
    QTest::newRow("last second of a step") << QByteArray("{}") << 59'999LL << 1LL;
    QTest::newRow("middle") << QByteArray("{}") << 40'500LL << 20LL;
    QTest::newRow("period 60 first") << QByteArray("{\"period\":\"60\"}") << 120'000LL << 60LL;
    QTest::newRow("period 60 last") << QByteArray("{\"period\":\"60\"}") << 179'000LL << 1LL;
    // -1 s is the last second of the step that ends at the epoch. A remainder that keeps the sign
    // would give 30 + 1 = 31.
    QTest::newRow("before the epoch") << QByteArray("{}") << -1'000LL << 1LL;
    QTest::newRow("unusable period") << QByteArray("{\"period\":\"x\"}") << 31'000LL << 29LL;
}

void TestTotp::timeLeftCountsDown() {
    QFETCH(QByteArray, entryJson);
    QFETCH(qint64, millis);
    QFETCH(qint64, left);
    QCOMPARE(kestrim::timeLeft(TokenEntry::parse(entryJson.toStdString()), millis), left);
}

void TestTotp::nonPositivePeriodNeverDivides() {
    for (const char* period : {"0", "-1", "-9223372036854775808"}) {
        const TokenEntry entry = entryWith({{"secret", kSeed20}, {"period", period}});
        QCOMPARE(kestrim::generateTOTP(entry, 1000), std::string("------"));
        QCOMPARE(kestrim::generateNextTOTP(entry, 1000), std::string("------"));
        QCOMPARE(kestrim::timeLeft(entry, 1000), 1LL);
    }
    QVERIFY(!kestrim::computeTOTP(kSeed20, 0, 0, 6, "SHA1"));
    // A period so long that "one period later" overflows still yields no bogus code.
    const TokenEntry huge = entryWith({{"secret", kSeed20}, {"period", "9223372036854775807"}});
    QCOMPARE(kestrim::generateTOTP(huge, 0).size(), 6u);
    QCOMPARE(kestrim::generateNextTOTP(huge, 0), std::string("------"));
}

void TestTotp::hugeDigitsIsCappedAndFast() {
    const TokenEntry entry = entryWith({{"secret", kSeed20}, {"digits", 2000000000}});
    // Padding to two billion characters would hang or exhaust memory; the width is capped.
    const std::string code = kestrim::generateTOTP(entry, 0);
    // Built from kMaxCodeWidth, so changing the cap does not break the test as long as it stays at
    // 6 or more; below that the unsigned subtraction would wrap.
    QCOMPARE(code, std::string(std::size_t(kestrim::kMaxCodeWidth) - 6, '0') + "755224");
}

void TestTotp::fmtSplitsInHalf_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("5") << "12345"
                       << "12345";
    QTest::newRow("6") << "012345"
                       << "012 345";
    // An odd length puts the smaller half first: 7 / 2 = 3 characters, then 4. Five characters are
    // left whole.
    QTest::newRow("7") << "1234567"
                       << "123 4567";
    QTest::newRow("8") << "12345678"
                       << "1234 5678";
    QTest::newRow("failure") << "------"
                             << "--- ---";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTotp::fmtSplitsInHalf() {
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(kestrim::fmt(code.toStdString())), shown);
}

// Each test source has its own main, so it must be built as a separate executable.
QTEST_APPLESS_MAIN(TestTotp)
#include "tst_totp.moc"
