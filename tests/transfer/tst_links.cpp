/*
 * Checks how authenticator accounts are read from and written to otpauth links and binary transfer
 * payloads. Small writers build protocol-buffer messages by hand, so the payload reader is tested
 * against bytes laid out here and not against the program's own output. Most tests take their
 * input and expected result from a table; the refusal tables pair a bad link or message with the
 * way it must fail. Entries are compared as JSON text, so a missing, extra or differently typed
 * member counts as a failure. Building, exporting and scanning are then tied back to the parser by
 * reading their output again.
 */
#include "transfer/encoding.h"
#include "transfer/import.h"
#include "transfer/migration.h"
#include "transfer/otpauth.h"

#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

using kestrim::TokenEntry;
using kestrim::transfer::SkipReason;

// QtTest keeps table cells in QVariant, so the types used as columns must be declared as metatypes
// before a table or QFETCH uses them.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(SkipReason)

namespace {

// A tiny protocol-buffer writer for hand-made transfer payloads.
std::string varint(std::uint64_t v) {
    // The number goes out seven bits at a time, lowest group first, with the high bit set on each
    // byte that has a successor. 300 leaves 0x2C and then 2, so the bytes are AC 02.
    std::string out;
    // Testing after the body lets zero produce one 00 byte; an ordinary while loop would write
    // nothing and leave a field without its value.
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? b | 0x80 : b);
    } while (v);
    return out;
}
// Writes a length-delimited field: the key is the field number shifted left by three, with wire
// type 2 in the low bits, so field 1 gives 0A. The length counts payload bytes, which lets one
// message nest inside another.
std::string bytesField(int number, const std::string& payload) {
    return varint(std::uint64_t(number) << 3 | 2) + varint(payload.size()) + payload;
}
// Wire type 0 leaves the low three key bits clear, so field 4 gives the key 20. A zero value is
// still written out and not dropped.
std::string numberField(int number, std::uint64_t value) {
    return varint(std::uint64_t(number) << 3) + varint(value);
}
// Builds the inside of one account without its outer key and length; callers wrap the result in
// bytesField(1, ...). The secret is raw key bytes here, not Base32 text.
std::string account(const std::string& secret, const std::string& name, const std::string& issuer,
                    int algorithm, int digits, int type) {
    return bytesField(1, secret) + bytesField(2, name) + bytesField(3, issuer) +
           numberField(4, algorithm) + numberField(5, digits) + numberField(6, type);
}
// The span borrows the string's memory, so the string must outlive it. Taking the size from the
// string keeps zero bytes inside a message.
std::span<const std::uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string base64(const std::string& s) {
    return kestrim::transfer::base64Encode(asBytes(s));
}

// Gives the expected entries as one JSON text, so they fit a string column and whole lists can be
// compared in one step. Called without arguments it makes an empty array.
template <typename... Entries> std::string arrayOf(const Entries&... entries) {
    return TokenEntry::array({TokenEntry(entries)...}).dump();
}

// "Hello!" followed by 0xDEADBEEF, whose Base32 is the well-known test secret.
const std::string kHelloKey = std::string("Hello!\xde\xad\xbe\xef", 10);
// Ten bytes are 80 bits, which is exactly 16 Base32 characters of five bits, so no padding is
// needed.
const std::string kHelloBase32 = "JBFHX9CSUMMI2IFV";

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot without that ending, which then runs once per row; QFETCH finds a cell by its column name.
class TestLinks : public QObject {
    Q_OBJECT
private slots:
    void parsesLinks_data();
    void parsesLinks();
    void refusesLinks_data();
    void refusesLinks();
    void buildsLinks_data();
    void buildsLinks();
    void builtLinksReadBack_data();
    void builtLinksReadBack();
    void plainExportReadsBack();
    void readsTransferPayload_data();
    void readsTransferPayload();
    void refusesBrokenPayloads_data();
    void refusesBrokenPayloads();
    void readsTransferLink_data();
    void readsTransferLink();
    void readsScannedTexts();
};

void TestLinks::parsesLinks_data() {
    QTest::addColumn<std::string>("link");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("username");
    QTest::addColumn<std::string>("domain");
    QTest::addColumn<std::string>("secret");
    QTest::addColumn<std::string>("algorithm");
    QTest::addColumn<std::string>("digits");
    QTest::addColumn<std::string>("period");

    const std::string s = "JBFHX9CSUMMI2IFV";
    // Takes the values in column order. They are all strings, so two swapped arguments still
    // compile and show up only as a failing row.
    auto row = [&](const char* tag, std::string link, std::string name, std::string user,
                   std::string domain, std::string secret, std::string alg, std::string digits,
                   std::string period) {
        QTest::newRow(tag) << link << name << user << domain << secret << alg << digits << period;
    };
    row("every parameter",
        "otpauth://totp/ACME%20Co:john.doe%40email.com?secret=HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ"
        "&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30",
        "ACME Co", "john.doe@email.com", "", "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ", "SHA1", "6", "30");
    // A label without a colon and without an issuer becomes the name, and the user name stays
    // empty. Absent parameters become SHA1, 6 digits and 30 seconds.
    row("defaults", "otpauth://totp/alice?secret=" + s, "alice", "", "", s, "SHA1", "6", "30");
    // Parameter names match in any case, and the secret may come last.
    row("parameters in any order and case",
        "otpauth://totp/x?PERIOD=60&Digits=8&algorithm=SHA512&secret=" + s, "x", "", "", s,
        "SHA512", "8", "60");
    row("algorithm lower case", "otpauth://totp/x?algorithm=sha256&secret=" + s, "x", "", "", s,
        "SHA256", "6", "30");
    row("algorithm mixed case", "otpauth://totp/x?algorithm=Sha512&secret=" + s, "x", "", "", s,
        "SHA512", "6", "30");
    row("algorithm with a hyphen", "otpauth://totp/x?algorithm=SHA-256&secret=" + s, "x", "", "", s,
        "SHA256", "6", "30");
    row("seven digits", "otpauth://totp/x?digits=7&secret=" + s, "x", "", "", s, "SHA1", "7", "30");
    // The equals signs belong to the value, so a parameter is split at its first one only. The
    // stored secret has no padding.
    row("padding in the secret", "otpauth://totp/x?secret=ONSWG4TFOQ======", "x", "", "",
        "ONSWG4TFOQ", "SHA1", "6", "30");
    // After decoding, the spaces are dropped and the letters raised, which gives the same stored
    // secret as the plain form.
    row("percent-encoded spaces and lower case in the secret",
        "otpauth://totp/x?secret=jbsw%20y3dp%20ehpk%203pxp", "x", "", "", s, "SHA1", "6", "30");
    row("plus signs as spaces in the secret", "otpauth://totp/x?secret=JBSW+Y3DP+EHPK+3PXP", "x",
        "", "", s, "SHA1", "6", "30");
    row("issuer from the label prefix", "otpauth://totp/GitHub:octocat?secret=" + s, "GitHub",
        "octocat", "", s, "SHA1", "6", "30");
    // Once an issuer is given, the same kind of bare label is the user name, unlike in the
    // defaults row.
    row("issuer parameter without prefix", "otpauth://totp/octocat?issuer=GitHub&secret=" + s,
        "GitHub", "octocat", "", s, "SHA1", "6", "30");
    // The prefix is still cut from the label although the issuer parameter supplies the name;
    // otherwise the user name would read "Old Name:octocat".
    row("issuer parameter wins over the prefix",
        "otpauth://totp/Old%20Name:octocat?issuer=New%20Name&secret=" + s, "New Name", "octocat",
        "", s, "SHA1", "6", "30");
    // An encoded colon separates issuer and user too when the label has no plain one, and the
    // space after it is trimmed.
    row("encoded colon and space after it", "otpauth://totp/GitHub%3A%20octocat?secret=" + s,
        "GitHub", "octocat", "", s, "SHA1", "6", "30");
    row("non-ASCII label", "otpauth://totp/B%C3%A4ckerei:m%C3%BCller?secret=" + s, "Bäckerei",
        "müller", "", s, "SHA1", "6", "30");
    // An issuer that looks like a domain also fills the domain member in lower case, while the
    // name keeps its spelling.
    row("issuer that is a domain", "otpauth://totp/Example.COM:ann?secret=" + s, "Example.COM",
        "ann", "example.com", s, "SHA1", "6", "30");
    // Just the host of the address goes into the domain, without scheme and path; the name keeps
    // the whole text.
    row("issuer that is a web address",
        "otpauth://totp/ann?issuer=https%3A%2F%2FShop.Example.org%2Flogin&secret=" + s,
        "https://Shop.Example.org/login", "ann", "shop.example.org", s, "SHA1", "6", "30");
    // A label equal to the issuer says nothing about the user, so the name is not repeated as the
    // user name.
    row("label that only names the service", "otpauth://totp/GitHub?issuer=GitHub&secret=" + s,
        "GitHub", "", "", s, "SHA1", "6", "30");
    // The line feed inside the name turns into a space, while the tab and carriage return at the
    // ends of the user name are trimmed away.
    row("control characters in the label", "otpauth://totp/Git%0AHub:%09octo%0D?secret=" + s,
        "Git Hub", "octo", "", s, "SHA1", "6", "30");
    // The percent-encoding is well formed and just the decoded bytes are not valid UTF-8, so they
    // become replacement characters and the link is still accepted. A broken escape such as %zz is
    // refused instead.
    row("malformed UTF-8 in the label", "otpauth://totp/a%FFb:%C3?secret=" + s, "a\uFFFDb",
        "\uFFFD", "", s, "SHA1", "6", "30");
    row("upper-case scheme and type", "OTPAUTH://TOTP/x?secret=" + s, "x", "", "", s, "SHA1", "6",
        "30");
    row("surrounding white space", "  otpauth://totp/x?secret=" + s + "\n", "x", "", "", s, "SHA1",
        "6", "30");
    // The first value wins, so the secret is not AAAA and the digits are 8.
    row("first of repeated parameters",
        "otpauth://totp/x?secret=" + s + "&secret=AAAA&digits=8&digits=6", "x", "", "", s, "SHA1",
        "8", "30");
    row("unknown parameters ignored",
        "otpauth://totp/x?image=https%3A%2F%2Fa.b%2Fc.png&secret=" + s, "x", "", "", s, "SHA1", "6",
        "30");
}

void TestLinks::parsesLinks() {
    QFETCH(std::string, link);
    const auto result = kestrim::transfer::parseOtpauthUri(link);
    // On failure this prints the code of the reason the parser gave, which tells more than a bare
    // false.
    QVERIFY2(result.ok(), std::string(kestrim::transfer::skipReasonCode(result.reason)).c_str());
    QFETCH(std::string, name);
    QFETCH(std::string, username);
    QFETCH(std::string, domain);
    QFETCH(std::string, secret);
    QFETCH(std::string, algorithm);
    QFETCH(std::string, digits);
    QFETCH(std::string, period);
    // The expected entry comes from the same builder as other entries, so a parsed link must match
    // it member for member.
    const TokenEntry expected =
        kestrim::makeTokenEntry(name, username, domain, secret, algorithm, digits, period);
    QCOMPARE(result.entry.dump(), expected.dump());
}

// A cell must have exactly its column's type. Bare literals are therefore wrapped in std::string,
// while those joined with s are strings already.
void TestLinks::refusesLinks_data() {
    QTest::addColumn<std::string>("link");
    QTest::addColumn<SkipReason>("reason");
    const std::string s = "JBFHX9CSUMMI2IFV";
    QTest::newRow("missing secret")
        << std::string("otpauth://totp/x?issuer=y") << SkipReason::MissingSecret;
    QTest::newRow("empty secret") << std::string("otpauth://totp/x?secret=")
                                  << SkipReason::MissingSecret;
    // The spaces are removed before the check for emptiness, so this counts as a missing secret
    // and not as an invalid one.
    QTest::newRow("secret of spaces")
        << std::string("otpauth://totp/x?secret=%20%20") << SkipReason::MissingSecret;
    // Base32 uses A to Z and 2 to 7, so 1, 8, 9 and 0 are outside its alphabet.
    QTest::newRow("secret outside Base32")
        << std::string("otpauth://totp/x?secret=JBSW1890") << SkipReason::InvalidSecret;
    QTest::newRow("HOTP") << "otpauth://hotp/x?secret=" + s + "&counter=3" << SkipReason::Hotp;
    QTest::newRow("unknown type") << "otpauth://motp/x?secret=" + s << SkipReason::OtherKind;
    // The type is totp, but the encoder parameter asks for another kind of code. Unlike an unknown
    // parameter such as image, it must not be ignored.
    QTest::newRow("Steam encoder")
        << "otpauth://totp/Steam:x?secret=" + s + "&encoder=steam" << SkipReason::OtherKind;
    // Reading refuses an unknown algorithm, whereas building a link from a stored entry writes
    // SHA1 for it.
    QTest::newRow("MD5") << "otpauth://totp/x?algorithm=MD5&secret=" + s
                         << SkipReason::UnknownAlgorithm;
    QTest::newRow("five digits") << "otpauth://totp/x?digits=5&secret=" + s
                                 << SkipReason::UnsupportedDigits;
    QTest::newRow("ten digits") << "otpauth://totp/x?digits=10&secret=" + s
                                << SkipReason::UnsupportedDigits;
    QTest::newRow("digits not a number")
        << "otpauth://totp/x?digits=six&secret=" + s << SkipReason::UnsupportedDigits;
    QTest::newRow("period zero") << "otpauth://totp/x?period=0&secret=" + s
                                 << SkipReason::InvalidPeriod;
    QTest::newRow("period negative")
        << "otpauth://totp/x?period=-30&secret=" + s << SkipReason::InvalidPeriod;
    // A day has 24 * 60 * 60 = 86400 seconds, so this is one second too many.
    QTest::newRow("period above a day")
        << "otpauth://totp/x?period=86401&secret=" + s << SkipReason::InvalidPeriod;
    // With an empty label and no issuer there is nothing to name the entry by, so the link counts
    // as broken.
    QTest::newRow("no name at all") << "otpauth://totp/?secret=" + s << SkipReason::Broken;
    QTest::newRow("broken percent-encoding")
        << "otpauth://totp/a%zzb?secret=" + s << SkipReason::Broken;
    // The broken escape sits in the issuer, after a good secret; a fault in any one parameter
    // spoils the link.
    QTest::newRow("truncated percent-encoding")
        << "otpauth://totp/x?secret=" + s + "&issuer=%4" << SkipReason::Broken;
    QTest::newRow("scheme only") << std::string("otpauth://") << SkipReason::Broken;
    QTest::newRow("another scheme") << "https://example.com/?secret=" + s << SkipReason::Broken;
    QTest::newRow("plain text") << std::string("hello world") << SkipReason::Broken;
    QTest::newRow("empty") << std::string() << SkipReason::Broken;
    QTest::newRow("too long") << "otpauth://totp/" + std::string(9000, 'a') + "?secret=" + s
                              << SkipReason::Broken;
}

void TestLinks::refusesLinks() {
    QFETCH(std::string, link);
    QFETCH(SkipReason, reason);
    const auto result = kestrim::transfer::parseOtpauthUri(link);
    QVERIFY(!result.ok());
    // Reasons are compared through their text codes, so two reasons with the same code would count
    // as equal here.
    QCOMPARE(kestrim::transfer::skipReasonCode(result.reason),
             kestrim::transfer::skipReasonCode(reason));
}

// The entry column holds JSON text, which also allows entries that makeTokenEntry would not
// produce. An empty link means that none may be built.
void TestLinks::buildsLinks_data() {
    QTest::addColumn<std::string>("entry");
    QTest::addColumn<std::string>("link");
    // The colon between name and user stays plain while the @ is encoded. The domain is left out,
    // as the link has no parameter for it.
    QTest::newRow("dialog entry")
        << kestrim::makeTokenEntry("ACME Co", "john@x.com", "acme.com", "JBFHX9CSUMMI2IFV",
                                   "SHA256", "8", "60")
               .dump()
        << std::string(
               "otpauth://totp/ACME%20Co:john%40x.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co"
               "&algorithm=SHA256&digits=8&period=60");
    QTest::newRow("no user name")
        << kestrim::makeTokenEntry("Bäckerei", "", "", "ONSWG4TFOQ", "SHA1", "6", "30").dump()
        << std::string("otpauth://totp/B%C3%A4ckerei?secret=ONSWG4TFOQ&issuer=B%C3%A4ckerei"
                       "&algorithm=SHA1&digits=6&period=30");
    // Digits are a number here, the period is absent and the secret is untidy, yet the link comes
    // out in normal form. The colon in the name is written as %3A so that it is not taken for the
    // separator.
    QTest::newRow("stored by another device: numbers, lower case, spaces, defaults")
        << std::string(
               R"({"secret":"jbsw y3dp ehpk 3pxp==","name":"A:B","digits":8,"algorithm":"sha512"})")
        << std::string("otpauth://totp/A%3AB?secret=JBFHX9CSUMMI2IFV&issuer=A%3AB&algorithm=SHA512"
                       "&digits=8&period=30");
    QTest::newRow("unknown algorithm written as the SHA-1 it computes")
        << std::string(R"({"name":"x","secret":"ONSWG4TFOQ","algorithm":"MD5"})")
        << std::string(
               "otpauth://totp/x?secret=ONSWG4TFOQ&issuer=x&algorithm=SHA1&digits=6&period=30");
    QTest::newRow("no secret") << std::string(R"({"name":"x"})") << std::string();
    QTest::newRow("numeric secret") << std::string(R"({"name":"x","secret":12})") << std::string();
}

void TestLinks::buildsLinks() {
    QFETCH(std::string, entry);
    QFETCH(std::string, link);
    const auto built = kestrim::transfer::buildOtpauthUri(TokenEntry::parse(entry));
    // No link and an empty link are treated alike here, which lets one string column cover both
    // outcomes.
    QCOMPARE(built.value_or(std::string()), link);
}

// These entries must have an empty domain and a name that does not look like one: a link drops the
// domain, and the parser fills it in from a domain-like issuer, so the comparison would fail.
void TestLinks::builtLinksReadBack_data() {
    QTest::addColumn<std::string>("entry");
    // Written plainly, the & and ? would cut the link apart and the + could be read as a space, so
    // this row depends on all three being encoded.
    QTest::newRow("every member") << kestrim::makeTokenEntry("Ünïcode & Co?", "a+b@example.com", "",
                                                             "GEZDGNBVGY3TQOJQ", "SHA512", "7",
                                                             "45")
                                         .dump();
    QTest::newRow("no user name")
        << kestrim::makeTokenEntry("GitHub", "", "", "ONSWG4TFOQ", "SHA1", "6", "30").dump();
    // The name and the user name each hold a colon, so the reader must find the one that separates
    // them.
    QTest::newRow("colons in both")
        << kestrim::makeTokenEntry("A:B", "c:d", "", "ONSWG4TFOQ", "SHA1", "8", "60").dump();
}

void TestLinks::builtLinksReadBack() {
    QFETCH(std::string, entry);
    const auto link = kestrim::transfer::buildOtpauthUri(TokenEntry::parse(entry));
    QVERIFY(link);
    const auto read = kestrim::transfer::parseOtpauthUri(*link);
    QVERIFY(read.ok());
    QCOMPARE(read.entry.dump(), entry);
}

void TestLinks::plainExportReadsBack() {
    const kestrim::Vault vault(std::vector<TokenEntry>{
        kestrim::makeTokenEntry("GitHub", "octo", "github.com", "JBFHX9CSUMMI2IFV", "SHA1", "6",
                                "30"),
        TokenEntry::parse(R"({"name":"No secret"})"),
        kestrim::makeTokenEntry("Bank", "", "", "ONSWG4TFOQ", "SHA512", "8", "60"),
    });
    const auto exported = kestrim::transfer::writeLinkList(vault);
    // The positions left out count from zero within the vault, so the entry without a secret is 1.
    QCOMPARE(exported.leftOut, std::vector<std::size_t>{1});
    // Each link ends with a line feed, the last one included, and the entry left out leaves no
    // blank line.
    QCOMPARE(exported.text,
             std::string(
                 "otpauth://totp/GitHub:octo?secret=JBFHX9CSUMMI2IFV&issuer=GitHub&algorithm=SHA1"
                 "&digits=6&period=30\n"
                 "otpauth://totp/Bank?secret=ONSWG4TFOQ&issuer=Bank&algorithm=SHA512&digits=8"
                 "&period=60\n"));
    const auto read = kestrim::transfer::readLinkList(exported.text);
    QCOMPARE(read.status, kestrim::transfer::ImportStatus::Ok);
    QVERIFY(read.preview.skipped.empty());
    // The web domain has no place in a link; the rest comes back.
    QCOMPARE(arrayOf(read.preview.entries[0], read.preview.entries[1]),
             arrayOf(kestrim::makeTokenEntry("GitHub", "octo", "", "JBFHX9CSUMMI2IFV", "SHA1", "6",
                                             "30"),
                     vault.at(2)));
}

// The rows fix the numeric codes: algorithm 0 or 1 is SHA1, 2 SHA256, 3 SHA512 and 4 MD5; digits 0
// or 1 mean six and 2 means eight; type 0 or 2 is time-based and 1 is HOTP. The payloads carry no
// period, so 30 is expected.
void TestLinks::readsTransferPayload_data() {
    QTest::addColumn<std::string>("message");
    QTest::addColumn<std::string>("entries"); // JSON array of the expected entries
    QTest::addColumn<std::string>("skipped"); // reason codes, comma-separated
    QTest::addColumn<int>("batchSize");
    QTest::addColumn<int>("batchIndex");

    const auto hello = [](int algorithm, int digits, int type) {
        return bytesField(1, account(kHelloKey, "Site:ann", "Site", algorithm, digits, type));
    };
    // The name "Site:ann" repeats the issuer, and the reader must cut that prefix to leave "ann".
    const TokenEntry siteEntry =
        kestrim::makeTokenEntry("Site", "ann", "", kHelloBase32, "SHA1", "6", "30");

    QTest::newRow("one account, defaults unspecified")
        << hello(0, 0, 0) << arrayOf(siteEntry) << std::string() << 1 << 0;
    QTest::newRow("SHA-256, eight digits")
        << hello(2, 2, 2)
        << arrayOf(kestrim::makeTokenEntry("Site", "ann", "", kHelloBase32, "SHA256", "8", "30"))
        << std::string() << 1 << 0;
    QTest::newRow("SHA-512") << hello(3, 1, 2)
                             << arrayOf(kestrim::makeTokenEntry("Site", "ann", "", kHelloBase32,
                                                                "SHA512", "6", "30"))
                             << std::string() << 1 << 0;
    // An account that cannot be used is listed with its reason, and the payload as a whole still
    // reads.
    QTest::newRow("MD5 skipped") << hello(4, 1, 2) << std::string("[]")
                                 << std::string("unknown-algorithm") << 1 << 0;
    QTest::newRow("HOTP skipped") << hello(1, 1, 1) + numberField(7, 5) << std::string("[]")
                                  << std::string("hotp") << 1 << 0;
    QTest::newRow("unknown digit count skipped")
        << hello(1, 3, 2) << std::string("[]") << std::string("unsupported-digits") << 1 << 0;
    QTest::newRow("no secret skipped")
        << bytesField(1, bytesField(2, "ann") + numberField(6, 2)) << std::string("[]")
        << std::string("missing-secret") << 1 << 0;
    // This account has just a secret and a name. The absent numbers act like zeros, and the part
    // before the colon stands in for the issuer.
    QTest::newRow("name without issuer split at the colon")
        << bytesField(1, bytesField(1, kHelloKey) + bytesField(2, "Other:bo"))
        << arrayOf(kestrim::makeTokenEntry("Other", "bo", "", kHelloBase32, "SHA1", "6", "30"))
        << std::string() << 1 << 0;
    // Fields 3 and 4 give the batch size 3 and index 2. The key 11 << 3 | 5 announces a four-byte
    // value, so the reader must step over exactly four bytes to reach the next account. Two equal
    // accounts surround a HOTP one, and both are kept.
    QTest::newRow("batch fields, unknown fields skipped, several accounts")
        << numberField(2, 1) + hello(1, 1, 2) + numberField(3, 3) + numberField(4, 2) +
               numberField(5, 77) + numberField(9, 1) + bytesField(10, "future") +
               varint(11 << 3 | 5) + std::string(4, 'x') + hello(1, 1, 1) + hello(1, 1, 2)
        << arrayOf(siteEntry, siteEntry) << std::string("hotp") << 3 << 2;
    // No bytes at all is a valid message with no accounts; the absent batch fields then read as
    // size 1 and index 0.
    QTest::newRow("empty message") << std::string() << std::string("[]") << std::string() << 1 << 0;
}

void TestLinks::readsTransferPayload() {
    QFETCH(std::string, message);
    QFETCH(std::string, entries);
    QFETCH(std::string, skipped);
    QFETCH(int, batchSize);
    QFETCH(int, batchIndex);
    const auto payload = kestrim::transfer::readMigrationPayload(asBytes(message));
    QVERIFY(payload);
    // Parsing the expected text and dumping it again gives both sides the same formatting, so only
    // content can differ.
    QCOMPARE(TokenEntry(payload->preview.entries).dump(), TokenEntry::parse(entries).dump());
    std::string reasons;
    for (const auto& item : payload->preview.skipped) {
        if (!reasons.empty())
            reasons += ',';
        reasons += kestrim::transfer::skipReasonCode(item.reason);
    }
    QCOMPARE(reasons, skipped);
    QCOMPARE(int(payload->batch.size), batchSize);
    QCOMPARE(int(payload->batch.index), batchIndex);
}

void TestLinks::refusesBrokenPayloads_data() {
    QTest::addColumn<std::string>("message");
    const std::string good = bytesField(1, account(kHelloKey, "a", "b", 1, 1, 2));
    // Losing three bytes cuts off the type field and the digits value, so the outer length points
    // past the end.
    QTest::newRow("truncated") << good.substr(0, good.size() - 3);
    QTest::newRow("length past the end") << varint(1 << 3 | 2) + varint(1000) + "abc";
    // A 64-bit number needs at most ten varint bytes, and here eleven in a row announce another
    // one.
    QTest::newRow("endless varint") << std::string(11, '\xff');
    // Protocol-buffer field numbers start at 1, so a key of zero is invalid.
    QTest::newRow("field number zero") << numberField(0, 1);
    QTest::newRow("group wire type") << varint(1 << 3 | 3) + "x";
    // The outer key and length are right; the damage is inside the account, so the reader can
    // still list it as skipped.
    QTest::newRow("broken account inside") << bytesField(1, std::string(3, '\xff'));
}

void TestLinks::refusesBrokenPayloads() {
    QFETCH(std::string, message);
    const auto payload = kestrim::transfer::readMigrationPayload(asBytes(message));
    // A broken account message is listed as skipped; a broken outer message yields nothing.
    if (payload) {
        QVERIFY(payload->preview.entries.empty());
        QCOMPARE(payload->preview.skipped.size(), 1u);
        QCOMPARE(payload->preview.skipped[0].reason, SkipReason::Broken);
    } else {
        QVERIFY(!payload);
    }
}

void TestLinks::readsTransferLink_data() {
    QTest::addColumn<std::string>("link");
    QTest::addColumn<int>("entries"); // -1: refused
    // The '/' and '+' of Base64 must survive percent-encoding and its absence.
    std::string message = bytesField(
        1, account(std::string("\xfb\xff\xbf\xfb\xef", 5) + kHelloKey, "n", "i", 1, 1, 2));
    message += bytesField(1, account(kHelloKey, "m", "j", 1, 1, 2));
    std::string plain = base64(message);
    // Makes sure the sample really holds a character that the rows below are about. The bytes DE
    // AD BE start on a three-byte boundary and encode to "3q2+", which supplies the plus.
    QVERIFY(plain.find('+') != std::string::npos || plain.find('/') != std::string::npos);
    std::string encoded;
    for (char c : plain)
        encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    // Imitates form decoding, which turns a plus into a space; the reader has to turn it back
    // before decoding the Base64.
    std::string spaced = plain;
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    QTest::newRow("percent-encoded") << "otpauth-migration://offline?data=" + encoded << 2;
    QTest::newRow("raw Base64") << "otpauth-migration://offline?data=" + plain << 2;
    QTest::newRow("plus turned into space") << "otpauth-migration://offline?data=" + spaced << 2;
    QTest::newRow("upper-case scheme") << "OTPAUTH-MIGRATION://offline?data=" + encoded << 2;
    QTest::newRow("no data") << std::string("otpauth-migration://offline?x=1") << -1;
    QTest::newRow("not Base64") << std::string("otpauth-migration://offline?data=***") << -1;
    QTest::newRow("other host") << "otpauth-migration://online?data=" + encoded << -1;
    QTest::newRow("too long") << "otpauth-migration://offline?data=" + std::string(70000, 'A')
                              << -1;
}

void TestLinks::readsTransferLink() {
    QFETCH(std::string, link);
    QFETCH(int, entries);
    const auto payload = kestrim::transfer::readMigrationLink(link);
    // A refused link maps to -1, which keeps it apart from an accepted one with no accounts, which
    // would give 0.
    QCOMPARE(payload ? int(payload->preview.entries.size()) : -1, entries);
}

void TestLinks::readsScannedTexts() {
    const std::vector<std::string> texts = {
        "https://example.com/not-a-code",
        "otpauth://totp/One:a?secret=ONSWG4TFOQ",
        "otpauth-migration://offline?data=" +
            base64(bytesField(1, account(kHelloKey, "b", "Two", 1, 1, 2))),
        "otpauth://hotp/Three:c?secret=ONSWG4TFOQ",
    };
    const auto result = kestrim::transfer::readLinks(texts);
    QCOMPARE(result.status, kestrim::transfer::ImportStatus::Ok);
    QCOMPARE(result.preview.entries.size(), 2u);
    QCOMPARE(result.preview.entries[0]["name"].get<std::string>(), std::string("One"));
    QCOMPARE(result.preview.entries[1]["name"].get<std::string>(), std::string("Two"));
    // The web address is not an account and is not listed; the HOTP code is.
    QCOMPARE(result.preview.skipped.size(), 1u);
    // Positions count from one over all the texts, the web address included, so the HOTP link is
    // number 4.
    QCOMPARE(result.preview.skipped[0].position, 4u);
    // The label joins the issuer and the user name, so a skipped account can still be recognised.
    QCOMPARE(result.preview.skipped[0].label, std::string("Three (c)"));
    QCOMPARE(result.preview.skipped[0].reason, SkipReason::Hotp);

    // If no text is an account link, the whole result is Unrecognized and not an empty success.
    QCOMPARE(kestrim::transfer::readLinks({"just text"}).status,
             kestrim::transfer::ImportStatus::Unrecognized);
}

// Nothing here needs an event loop, so main creates no application object. The moc include after
// it is needed because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestLinks)
#include "tst_links.moc"
