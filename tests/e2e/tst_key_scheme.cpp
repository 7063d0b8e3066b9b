// The key scheme of end-to-end accounts against the vectors of docs/end-to-end-design.md, which
// were computed apart from this code (libargon2 called directly, HKDF and AES-GCM of another
// library), and the refusals that keep a wrong key or a damaged field from opening anything.
#include "e2e/key_scheme.h"

#include <QTest>

using namespace kestrim::e2e;

namespace {

QByteArray hex(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromStdString(toHex(bytes));
}

// Throws when the text is not valid hex, so a mistyped vector stops the test instead of passing as
// empty bytes.
std::vector<std::uint8_t> bytes(const QByteArray& hexText) {
    return fromHex(hexText.toStdString()).value();
}

// The text must decode to exactly the size of a Key. The copy does not check: a shorter text would
// leave zeros at the end, a longer one would write past it.
Key key(const QByteArray& hexText) {
    const auto raw = bytes(hexText);
    Key out{};
    std::copy(raw.begin(), raw.end(), out.begin());
    return out;
}

// Gives consecutive byte values: range(0x20, 3) is 20 21 22. They make fixed keys and nonces that
// are easy to recognise in the expected bytes.
std::vector<std::uint8_t> range(std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::uint8_t(first + i);
    return out;
}

} // namespace

// Follows the chain of keys: the password is stretched, the result is split into a proof and a
// wrap key, the wrap key encloses the vault key, and the vault key seals the document.
class TestKeyScheme : public QObject {
    Q_OBJECT
private slots:
    void vectors_data();
    void vectors();
    void vaultSealVector();
    void unwrapRefuses_data();
    void unwrapRefuses();
    void proofCheck_data();
    void proofCheck();
    void kdfParams_data();
    void kdfParams();
    void stretchRefusesAnotherSaltSize();
};

void TestKeyScheme::vectors_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<uint>("memoryKib");
    QTest::addColumn<uint>("iterations");
    QTest::addColumn<uint>("parallelism");
    QTest::addColumn<QByteArray>("stretched");
    QTest::addColumn<QByteArray>("proof");
    QTest::addColumn<QByteArray>("proofHash");
    QTest::addColumn<QByteArray>("wrapKey");
    QTest::addColumn<QByteArray>("wrapped");

    // The wrapped field starts with its own nonce, a0 to ab. With the 32-byte key and the 16-byte
    // tag that makes 12 + 32 + 16 = 60 bytes.
    QTest::newRow("one lane")
        << QStringLiteral("correct horse & battery ü")
        << QByteArray("000102030405060708090a0b0c0d0e0f") << 256u << 2u << 1u
        << QByteArray("42d11595049f03895bf230ec4e3178398dc28aad90d15fbffa0cc473d1ede0da")
        << QByteArray("81bb9db4dcd1db25a1f4f5864886bf05d3c269a329ddcf36e0148d37ff69d9d5")
        << QByteArray("0382189ff6a0c82fd9e11bda99f407bd18c6d85a3b09c054e75ced7dea5f828e")
        << QByteArray("1f52de391a1e1a57481da6c57ef0dcf017bc54e8bb192c0220f0841d2327a2a3")
        << QByteArray("a0a1a2a3a4a5a6a7a8a9aaabe53e2790e365fc8813deefd49beb89f4c43fa66c"
                      "23ff58609fa299a5e7efd51a529497dea52f85427db37f8c9d59fc78");
    // The space at the end is part of the password. Trimming it anywhere on the way would change
    // every value after it.
    QTest::newRow("two lanes, trailing space")
        << QStringLiteral("Passwort mit Leerzeichen ")
        << QByteArray("101112131415161718191a1b1c1d1e1f") << 1024u << 1u << 2u
        << QByteArray("ffcc05b44b6e40a78dce2d2ebfea0b43248e5fc74c9b3666c88d75268defe224")
        << QByteArray("38468df0cc8b3fd6cced2b921c1cdff7a40fdd4b3bf1fcead81cf6d09459a6d6")
        << QByteArray("58d682f98cd63e4bc1a9b1121b8e87e98081105c0c1d98597bcb21199504863a")
        << QByteArray("49dcd0cc3cfd90b56f00c2a31eaf312c1e12451f0d18d7e49c0bc7b232b1ea67")
        << QByteArray("a0a1a2a3a4a5a6a7a8a9aaabb18336eb14b34cad63a1d9af029591e3915fb3fe"
                      "def8cf61982cf4467d86da383d43717077400b40eb2ba7927dc1e41f");
}

void TestKeyScheme::vectors() {
    QFETCH(QString, password);
    QFETCH(QByteArray, salt);
    QFETCH(uint, memoryKib);
    QFETCH(uint, iterations);
    QFETCH(uint, parallelism);
    QFETCH(QByteArray, stretched);
    QFETCH(QByteArray, proof);
    QFETCH(QByteArray, proofHash);
    QFETCH(QByteArray, wrapKey);
    QFETCH(QByteArray, wrapped);

    // The key is derived from the UTF-8 bytes, in which ü takes two.
    const std::string utf8 = password.toStdString();
    const KdfParams params{memoryKib, iterations, parallelism};
    const Key stretchedKey = stretch(utf8, bytes(salt), params);
    QCOMPARE(hex(stretchedKey), stretched);
    const DerivedKeys keys = splitKeys(stretchedKey);
    QCOMPARE(hex(keys.proof), proof);
    QCOMPARE(hex(keys.wrapKey), wrapKey);
    QCOMPARE(QByteArray::fromStdString(proofHashHex(keys.proof)), proofHash);
    // deriveKeys must agree with stretch followed by splitKeys, or a proof made one way would not
    // match a hash made the other way.
    const DerivedKeys direct = deriveKeys(utf8, bytes(salt), params);
    QCOMPARE(hex(direct.proof), proof);

    const Key vaultKey = key(hex(range(0x20, 32)));
    // The given nonce makes the output repeatable for the comparison. AES-GCM must not use a nonce
    // twice with one key, so the call without a nonce below has to pick a new one.
    const auto wrappedKey = wrapVaultKey(keys.wrapKey, vaultKey, range(0xa0, kWrapNonceBytes));
    QCOMPARE(hex(wrappedKey), wrapped);
    QCOMPARE(unwrapVaultKey(keys.wrapKey, wrappedKey), std::optional<Key>(vaultKey));
    // A fresh nonce each time, and still the same key inside.
    const auto fresh = wrapVaultKey(keys.wrapKey, vaultKey);
    QVERIFY(fresh != wrapVaultKey(keys.wrapKey, vaultKey));
    QCOMPARE(unwrapVaultKey(keys.wrapKey, fresh), std::optional<Key>(vaultKey));
}

void TestKeyScheme::vaultSealVector() {
    const Key vaultKey = key(hex(range(0x20, 32)));
    const std::string document = R"([{"name":"GitHub","secret":"JBSWY3DPEHPK3PXP"}])";
    const auto iv = range(0xb0, kVaultIvBytes);
    // Unlike the wrapped key, the sealed vault does not carry its IV, which has to be kept beside
    // it. The output is the 47 bytes of the document plus the 16-byte tag, 63 in all.
    const auto sealed = sealVault(vaultKey, document, iv);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sealed.data()), qsizetype(sealed.size()))
                 .toBase64(),
             QByteArray("w4LVXPTGbxaj28NtYygRg92KDKVcXJUXcsnMsFHAusCfGwyB6Gt9WegitFXi6U/DKMXCE4m0"
                        "RHwgxbnoZf87"));
    const auto opened = openVault(vaultKey, sealed, iv);
    QVERIFY(opened);
    QCOMPARE(std::string(opened->view()), document);

    // A single changed bit in the ciphertext or in the key makes the tag check fail, and then no
    // plaintext is handed out at all.
    auto altered = sealed;
    altered[3] ^= 0x01;
    QVERIFY(!openVault(vaultKey, altered, iv));
    Key other = vaultKey;
    other[0] ^= 0x80;
    QVERIFY(!openVault(other, sealed, iv));
    // Too short to hold even the tag. This has to be refused before the tag size is subtracted
    // from the length, which would wrap around in unsigned arithmetic.
    QVERIFY(!openVault(vaultKey, std::span(sealed).first(kTagSize - 1), iv));
}

void TestKeyScheme::unwrapRefuses_data() {
    // The offsets reach each part of the 60-byte field: 0 lies in the nonce (0 to 11), 20 in the
    // encrypted key (12 to 43) and 59 in the tag (44 to 59).
    QTest::addColumn<int>("flipAt"); // -1: none
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("otherKey");
    QTest::newRow("another wrap key") << -1 << int(kWrappedKeyBytes) << true;
    QTest::newRow("nonce altered") << 0 << int(kWrappedKeyBytes) << false;
    QTest::newRow("key altered") << 20 << int(kWrappedKeyBytes) << false;
    QTest::newRow("tag altered") << 59 << int(kWrappedKeyBytes) << false;
    QTest::newRow("cut short") << -1 << int(kWrappedKeyBytes) - 1 << false;
    QTest::newRow("empty") << -1 << 0 << false;
}

void TestKeyScheme::unwrapRefuses() {
    QFETCH(int, flipAt);
    QFETCH(int, size);
    QFETCH(bool, otherKey);
    const Key wrapKey = newVaultKey();
    const Key vaultKey = newVaultKey();
    const auto wrapped = wrapVaultKey(wrapKey, vaultKey);
    // The size may not exceed that of the wrapped key, as the range is copied without a check.
    std::vector<std::uint8_t> field(wrapped.begin(), wrapped.begin() + size);
    // Without this test, -1 would become a huge index.
    if (flipAt >= 0)
        field[std::size_t(flipAt)] ^= 0x01;
    QVERIFY(!unwrapVaultKey(otherKey ? newVaultKey() : wrapKey, field));
}

void TestKeyScheme::proofCheck_data() {
    QTest::addColumn<QByteArray>("proof");
    QTest::addColumn<bool>("matches");
    // This proof and the stored hash in proofCheck are the pair from the "one lane" vector and
    // have to change together.
    const QByteArray proof("81bb9db4dcd1db25a1f4f5864886bf05d3c269a329ddcf36e0148d37ff69d9d5");
    QTest::newRow("the proof") << proof << true;
    // The proof is decoded from hex before it is hashed, so the case of its digits does not
    // matter.
    QTest::newRow("upper-case hex") << proof.toUpper() << true;
    QByteArray last = proof;
    last[63] = '4';
    QTest::newRow("last digit differs") << last << false;
    // The stored value must not serve as its own proof: what is presented is hashed before the
    // comparison.
    QTest::newRow("the hash itself")
        << QByteArray("0382189ff6a0c82fd9e11bda99f407bd18c6d85a3b09c054e75ced7dea5f828e") << false;
    QTest::newRow("one digit short") << proof.left(63) << false;
    QTest::newRow("not hex") << QByteArray(64, 'g') << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestKeyScheme::proofCheck() {
    QFETCH(QByteArray, proof);
    QFETCH(bool, matches);
    const std::string stored = "0382189ff6a0c82fd9e11bda99f407bd18c6d85a3b09c054e75ced7dea5f828e";
    QCOMPARE(proofMatches(stored, proof.toStdString()), matches);
    // An empty stored hash matches nothing, not even the empty proof of the last row.
    QVERIFY(!proofMatches("", proof.toStdString()));
}

void TestKeyScheme::kdfParams_data() {
    QTest::addColumn<uint>("memoryKib");
    QTest::addColumn<uint>("iterations");
    QTest::addColumn<uint>("parallelism");
    QTest::addColumn<bool>("usable");
    QTest::newRow("default") << 65536u << 3u << 1u << true;
    QTest::newRow("smallest") << 8u << 1u << 1u << true;
    QTest::newRow("no passes") << 65536u << 0u << 1u << false;
    QTest::newRow("too many passes") << 65536u << 101u << 1u << false;
    QTest::newRow("no lanes") << 65536u << 3u << 0u << false;
    QTest::newRow("too many lanes") << 65536u << 3u << 65u << false;
    // Two lanes need 2 * 8 = 16 KiB, so 15 is one too few.
    QTest::newRow("under 8 KiB a lane") << 15u << 1u << 2u << false;
    // 4 * 1024 * 1024 KiB is 4 GiB, and one more is refused.
    QTest::newRow("over 4 GiB") << 4u * 1024 * 1024 + 1 << 1u << 1u << false;
}

void TestKeyScheme::kdfParams() {
    QFETCH(uint, memoryKib);
    QFETCH(uint, iterations);
    QFETCH(uint, parallelism);
    QFETCH(bool, usable);
    const KdfParams params{memoryKib, iterations, parallelism};
    QCOMPARE(kdfProblem(params).empty(), usable);
    // stretch must check the parameters itself and not rely on callers asking kdfProblem first.
    // The new salt is valid, so the parameters are what makes it throw.
    if (!usable)
        QVERIFY_THROWS_EXCEPTION(KeySchemeError, stretch("password", newSalt(), params));
}

void TestKeyScheme::stretchRefusesAnotherSaltSize() {
    // These are the smallest usable parameters, so the salt is the sole reason to refuse. One byte
    // either side of 16 shows that the size must be exact.
    const KdfParams params{8, 1, 1};
    QVERIFY_THROWS_EXCEPTION(KeySchemeError, stretch("password", range(0, 15), params));
    QVERIFY_THROWS_EXCEPTION(KeySchemeError, stretch("password", range(0, 17), params));
}

QTEST_GUILESS_MAIN(TestKeyScheme)
#include "tst_key_scheme.moc"
