/*
 * Checks the AES-256-GCM encryption that seals a vault, using Qt Test with published vectors as
 * well as round trips. Plaintext becomes ciphertext with a 16-byte tag and then Base64 text, and
 * the tests enter that chain at different points: raw bytes through encrypt and decryptBytes,
 * whole fields through encryptVault and decryptVault. A slot whose name ends in _data fills a
 * table, and the slot of the same name without that suffix runs once for each row. The slots share
 * no state, so each can run alone.
 */
#include "cloud/vault_cipher.h"
#include "core/vault.h"

#include <QTest>

using kestrim::VaultCipher;
using kestrim::VaultCipherError;

namespace {
// The text must decode to at least 32 bytes, that is 64 hex digits, because memcpy copies the full
// key size whatever length fromHex produced.
std::array<std::uint8_t, 32> keyFromHex(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::array<std::uint8_t, 32> key{};
    std::memcpy(key.data(), bytes.constData(), key.size());
    return key;
}
} // namespace

class TestVaultCipher : public QObject {
    Q_OBJECT
private slots:
    void knownVectors_data();
    void knownVectors();
    void roundTripWithFreshIvs();
    void emptyVaultSizes();
    void keyIsSha256OfUtf8Password();
    void decryptionFailures_data();
    void decryptionFailures();
    void base64Fields_data();
    void base64Fields();
    void malformedUtf8BecomesReplacementCharacter_data();
    void malformedUtf8BecomesReplacementCharacter();
    void acceptsOtherIvLengths();
};

void TestVaultCipher::knownVectors_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("plain");
    // Ciphertext with the tag appended, in hex like the other columns: 16 bytes of plaintext in
    // the first row become 32 here, and 32 in the second become 48.
    QTest::addColumn<QByteArray>("sealed");
    // Wycheproof aes_gcm tc 257 and 258: 128-bit IVs, the size this app writes.
    QTest::newRow("wycheproof 257")
        << QByteArray("e7f7a48df99edd92b81f508618aa96526b279debd9ddb292d385ddbae80b2259")
        << QByteArray("7ee376910f08f497aa6c3aa7113697fd")
        << QByteArray("5e51dbbb861b5ec60751c0996e00527f")
        << QByteArray("469478d448f7e97d755541aa09ad95b0254ada5cf662d90c5e11b2bd9c4db4c4");
    QTest::newRow("wycheproof 258")
        << QByteArray("4f84782bfbb64a973c3de3dcfa3430367fd68bc0b4c3b31e5d7c8141ba3e6a67")
        << QByteArray("5d1bde6fa0994b33efd8f23f531248a7")
        << QByteArray("78cb6650a1908a842101ea85804fed00cc56fbdafafba0ef4d1ca607dcae57b6")
        << QByteArray("cb960201fa5ad41d41d1c2c8037c71d52b72e76b16b589d71b976627c9734c9d"
                      "8dfce16467c3a6ebb3e7242c9a551962");
}

void TestVaultCipher::knownVectors() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, sealed);
    const VaultCipher cipher(keyFromHex(key));
    QCOMPARE(cipher.encrypt(QByteArray::fromHex(plain), QByteArray::fromHex(iv)).toHex(), sealed);
    // The input comes from the table and not from the line above, so an error made the same way in
    // both directions cannot cancel itself out.
    QCOMPARE(cipher.decryptBytes(QByteArray::fromHex(sealed), QByteArray::fromHex(iv)).toHex(),
             plain);
}

void TestVaultCipher::acceptsOtherIvLengths() {
    // GCM paper test case 18 has a 60-byte IV and additional data, which vaults never carry;
    // its key, IV and plaintext still pin down the GHASH path for long IVs through the
    // ciphertext (the tag depends on the AAD and is not compared here).
    const VaultCipher cipher(
        keyFromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"));
    const QByteArray iv = QByteArray::fromHex(
        "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e242"
        "9a6b525416aedbf5a0de6a57a637b39b");
    const QByteArray plain = QByteArray::fromHex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
        "49a6b525b16aedf5aa0de657ba637b39");
    const QByteArray sealed = cipher.encrypt(plain, iv);
    QCOMPARE(sealed.left(plain.size()).toHex(),
             QByteArray("5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b7"
                        "80f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f"));
    QCOMPARE(cipher.decryptBytes(sealed, iv), plain);

    // 12 bytes (the 96-bit path) and an odd length both round-trip.
    for (int length : {12, 1, 31}) {
        const QByteArray shortIv(length, '\x5a');
        QCOMPARE(cipher.decryptBytes(cipher.encrypt("[]", shortIv), shortIv), QByteArray("[]"));
    }
    // The 12-byte path differs from treating the same bytes with the GHASH rule.
    QVERIFY(cipher.encrypt("[]", QByteArray(12, 'a')) !=
            cipher.encrypt("[]", QByteArray(16, 'a')).left(18));
}

void TestVaultCipher::roundTripWithFreshIvs() {
    kestrim::Vault vault;
    vault.append(kestrim::makeTokenEntry("Bänk ✓", "me@example.com", "bank.example", "JBSWY3DP",
                                         "SHA1", "6", "30"));
    // Serialised once, so both calls below get the same password and the same bytes, and a
    // difference in their output can come only from the IV.
    const std::string document = kestrim::writeVaultDocument(vault);
    const auto first = kestrim::encryptVault("pässwörd", document);
    const auto second = kestrim::encryptVault("pässwörd", document);
    QVERIFY(first.iv != second.iv);
    QVERIFY(first.vault != second.vault);
    // 16 IV bytes are five groups of three plus one byte: 5 * 4 characters, then 4 more, of which
    // two are padding.
    QCOMPARE(first.iv.size(), 24);
    QVERIFY(first.iv.endsWith("=="));
    QCOMPARE(kestrim::decryptVault("pässwörd", first.vault, first.iv), document);
    QCOMPARE(kestrim::decryptVault("pässwörd", second.vault, second.iv), document);
}

void TestVaultCipher::emptyVaultSizes() {
    const auto encrypted = kestrim::encryptVault("pw", "[]");
    QCOMPARE(encrypted.vault.size(), 24); // 2 bytes + 16-byte tag
    QCOMPARE(QByteArray::fromBase64(encrypted.vault).size(), 18);
    QCOMPARE(kestrim::decryptVault("pw", encrypted.vault, encrypted.iv), std::string("[]"));
}

void TestVaultCipher::keyIsSha256OfUtf8Password() {
    // SHA-256("pässwörd" as UTF-8), so another device typing the same password gets this key.
    const VaultCipher reference(
        keyFromHex("46970bef70aced8123f0d5d094717e2a5cd412041e03b26376049fe65b2834a4"));
    const QByteArray iv(16, '\x01');
    // With the IV and plaintext fixed, GCM is deterministic, so equal output means equal keys
    // without reading the key out of the cipher. Had the password been hashed as Latin-1, ä would
    // be the one byte E4 and not C3 A4, and the results would differ.
    QCOMPARE(kestrim::getEncrypter("pässwörd").encrypt("[]", iv), reference.encrypt("[]", iv));
}

void TestVaultCipher::decryptionFailures_data() {
    const auto good = kestrim::encryptVault("right", "[{\"name\":\"x\"}]");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "wrong" << good.vault << good.iv << "tag";
    QByteArray altered = QByteArray::fromBase64(good.vault);
    // GCM XORs the plaintext with a key stream, so this flipped bit would turn the opening [
    // (0x5B) into Z (0x5A) and leave the rest readable. Only the tag reveals the change.
    altered[0] = char(altered[0] ^ 1);
    QTest::newRow("altered ciphertext") << "right" << altered.toBase64() << good.iv << "tag";
    QTest::newRow("shorter than a tag")
        << "right" << QByteArray(15, 'x').toBase64() << good.iv << "shorter";
    QTest::newRow("empty vault field") << "right" << QByteArray() << good.iv << "shorter";
    QTest::newRow("empty iv") << "right" << good.vault << QByteArray() << "IV is empty";
    QTest::newRow("iv not Base64") << "right" << good.vault << QByteArray("AAAA*AAA") << "'iv'";
    // Removing the == leaves 22 characters. Padding is required, even though the bytes could be
    // worked out without it.
    QTest::newRow("iv without padding") << "right" << good.vault << good.iv.chopped(2) << "'iv'";
    QTest::newRow("vault not Base64") << "right" << QByteArray("%%%%") << good.iv << "'vault'";
    QTest::newRow("vault with line break")
        << "right" << good.vault.left(4) + "\n" + good.vault.mid(4) << good.iv << "'vault'";
    QTest::newRow("vault URL alphabet") << "right" << QByteArray("ab-_") << good.iv << "'vault'";
    QTest::newRow("padding in the middle")
        << "right" << QByteArray("AA==AAAA") << good.iv << "'vault'";
    QTest::newRow("white space at the start")
        << "right" << QByteArray(" ") + good.vault.mid(1) << good.iv << "'vault'";
    // Offset 8 starts the third group of four, so checking only the beginning or the end would
    // miss it. One character is replaced and none inserted, which keeps the length at 40 (14 bytes
    // of JSON plus 16 of tag, in Base64) and leaves the character itself as the only fault.
    QTest::newRow("bad character deep inside")
        << "right" << good.vault.left(8) + "*" + good.vault.mid(9) << good.iv << "'vault'";
    QTest::newRow("padding deep inside")
        << "right" << good.vault.left(8) + "==" + good.vault.mid(10) << good.iv << "'vault'";
    QTest::newRow("space deep inside")
        << "right" << good.vault.left(8) + " " + good.vault.mid(9) << good.iv << "'vault'";
    QTest::newRow("non-ASCII in vault")
        << "right" << QByteArray("AAA\xc3\xa4") << good.iv << "'vault'";
}

void TestVaultCipher::decryptionFailures() {
    QFETCH(QString, password);
    QFETCH(QByteArray, vault);
    QFETCH(QByteArray, iv);
    QFETCH(QString, message);
    try {
        const std::string plain = kestrim::decryptVault(password, vault, iv);
        QFAIL(("decrypted to " + plain).c_str());
    } catch (const VaultCipherError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
    }
    // In the field's own buffer, the same refusal.
    QByteArray buffer = vault;
    try {
        kestrim::decryptVaultInPlace(password, buffer, iv);
        QFAIL("decrypted in place");
    } catch (const VaultCipherError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
    }
}

void TestVaultCipher::base64Fields_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one byte") << QByteArray("QQ==") << QByteArray("A");
    QTest::newRow("two bytes") << QByteArray("QUI=") << QByteArray("AB");
    QTest::newRow("three bytes") << QByteArray("QUJD") << QByteArray("ABC");
    QTest::newRow("four bytes") << QByteArray("QUJDRA==") << QByteArray("ABCD");
    // Bits beyond the last byte are ignored, as other decoders do.
    QTest::newRow("stray bits after one byte") << QByteArray("QR==") << QByteArray("A");
    // QUJ is the bits 010000 010100 001001: the first 16 make A and B, and the last two, 01, are
    // dropped. The regular spelling QUI= has 00 there.
    QTest::newRow("stray bits after two bytes") << QByteArray("QUJ=") << QByteArray("AB");
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < all.size(); ++i)
        all[i] = char(i);
    QTest::newRow("every byte value") << all.toBase64() << all;
    QTest::newRow("every character")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                      "vwxyz0123456789+/")
        << QByteArray::fromBase64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"
                                  "klmnopqrstuvwxyz0123456789+/");
}

void TestVaultCipher::base64Fields() {
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, bytes);
    QCOMPARE(kestrim::decodeBase64Field(field, "vault"), bytes);
    // Decoded over itself inside a vault field: the ciphertext is what was sealed.
    const auto cipher = kestrim::getEncrypter("pw");
    const QByteArray iv(16, '\x02');
    QByteArray sealed = kestrim::encodeBase64(cipher.encrypt(bytes, iv));
    // The buffer goes in as Base64 text and comes out as plaintext. Four characters shrink to
    // three bytes, so decoding forward over itself never overwrites text it has yet to read. The
    // bytes come back unaltered even when they are not valid UTF-8, unlike with decrypt.
    cipher.decryptInPlace(sealed, iv);
    QCOMPARE(sealed, bytes);
}

void TestVaultCipher::malformedUtf8BecomesReplacementCharacter_data() {
    // One U+FFFD per maximal ill-formed subpart, the practice Unicode recommends.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("valid mixed") << QByteArray("[\"Zürich – 日本 😀\"]")
                                 << QString("[\"Zürich – 日本 😀\"]");
    // The literal is split because b is a hex digit and would otherwise be read as part of \xfe.
    // FF and FE never occur in UTF-8, so each gets its own replacement.
    QTest::newRow("stray bytes") << QByteArray("[\"a\xff\xfe"
                                               "b\"]")
                                 << QString("[\"a\uFFFD\uFFFDb\"]");
    QTest::newRow("lone continuation") << QByteArray("a\x80\x80z") << QString("a\uFFFD\uFFFDz");
    QTest::newRow("truncated three-byte") << QByteArray("a\xe2\x82z") << QString("a\uFFFDz");
    QTest::newRow("truncated at end") << QByteArray("a\xf0\x9f\x98") << QString("a\uFFFD");
    // C0 can never lead a sequence, and E0 must be followed by A0 to BF, so no byte here forms a
    // valid prefix with the next and each is replaced singly.
    QTest::newRow("overlong") << QByteArray("\xc0\xafx\xe0\x80\xaf")
                              << QString("\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80x") << QString("\uFFFD\uFFFD\uFFFDx");
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80x\xf5\x80")
                                    << QString("\uFFFD\uFFFD\uFFFD\uFFFDx\uFFFD\uFFFD");
    QTest::newRow("after a long ASCII run")
        << QByteArray("abcdefghijklmnop\xc3") << QString("abcdefghijklmnop\uFFFD");
}

void TestVaultCipher::malformedUtf8BecomesReplacementCharacter() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const auto cipher = kestrim::getEncrypter("pw");
    const QByteArray iv = kestrim::freshIv();
    // The malformed bytes are sealed as they are, since encrypt works on raw bytes; the
    // replacement takes place on the way out, in decrypt.
    const std::string plain = cipher.decrypt(kestrim::encodeBase64(cipher.encrypt(bytes, iv)), iv);
    QCOMPARE(QString::fromStdString(plain), text);
}

// Supplies a main without an application object, as nothing here needs an event loop. The moc
// include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestVaultCipher)
#include "tst_vault_cipher.moc"
