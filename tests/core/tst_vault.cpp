/*
 * Runs the vault document reader and writer, the entry helpers and the three ways of merging entry
 * lists on small JSON texts. Most of the table-driven tests read a row's documents, call one
 * function and compare the outcome with the row's expected value. Merge results are written back
 * to JSON and compared byte by byte, so the order of entries and of members counts as much as
 * their content. The tests share no state: each builds its own vaults and can run alone or in any
 * order.
 */
#include "core/vault.h"

#include <QTest>

using kestrim::TokenEntry;
using kestrim::Vault;

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row. The type in each QFETCH
// has to match the type of its column.
class TestVault : public QObject {
    Q_OBJECT
private slots:
    void emptyVault();
    void roundTripKeepsOrderKindsAndUnknownMembers();
    void writesExactBytes();
    void rejectsMalformedDocuments_data();
    void rejectsMalformedDocuments();
    void operationsKeepOrder();
    void textForm_data();
    void textForm();
    void parseInteger_data();
    void parseInteger();
    void sameAccount_data();
    void sameAccount();
    void dialogEntryHasTheSevenMembersInOrder();
    void mergeAppendsMissingAccounts_data();
    void mergeAppendsMissingAccounts();
    void readsLoneSurrogatesAsReplacementCharacters_data();
    void readsLoneSurrogatesAsReplacementCharacters();
    void nestingUpToTheLimitIsRead();
    void mergeLocalChangesLetsTheLocalVersionWin_data();
    void mergeLocalChangesLetsTheLocalVersionWin();
    void threeWayMerge_data();
    void threeWayMerge();
};

// An empty list is a valid document, so reading it gives a value that holds an empty vault. That
// must stay distinct from the empty optional that stands for a refused document.
void TestVault::emptyVault() {
    QCOMPARE(kestrim::writeVaultDocument(Vault{}), std::string("[]"));
    const auto read = kestrim::readVaultDocument("[]");
    QVERIFY(read);
    QVERIFY(read->empty());
}

void TestVault::roundTripKeepsOrderKindsAndUnknownMembers() {
    // Members deliberately not in alphabetical order; numbers, floats, booleans, null,
    // nested values and a member no reader knows about.
    const std::string document =
        R"([{"secret":"JBSWY3DPEHPK3PXP","name":"Zed","digits":8,"period":30.0,"note":{"b":1,"a":[true,null]}},)"
        R"({"z":1,"name":"Ärger ✓","username":"","algorithm":"sha512","flag":false}])";
    const auto vault = kestrim::readVaultDocument(document);
    QVERIFY(vault);
    QCOMPARE(vault->size(), 2u);
    // Members keep the order of the text. A sorted map would give "digits" first here.
    QCOMPARE(vault->at(0).begin().key(), std::string("secret"));
    // 8 and 30.0 must keep their different number kinds. If 30.0 turned into an integer, it would
    // be written as 30 and the byte comparison below would fail.
    QVERIFY(vault->at(0)["digits"].is_number_integer());
    QVERIFY(vault->at(0)["period"].is_number_float());
    // Comparing with the input itself works because the input is already in the writer's compact
    // form, with no white space between tokens.
    QCOMPARE(kestrim::writeVaultDocument(*vault), document);
    QCOMPARE(kestrim::readVaultDocument(kestrim::writeVaultDocument(*vault)), vault);
}

void TestVault::writesExactBytes() {
    TokenEntry entry = TokenEntry::object();
    entry["name"] = "Straße \"Nord\" \\ ü 日本 😀";
    // The NUL is added as a one-character string because a NUL inside the literal would end the
    // conversion from const char* and be lost. The hex escape stops at 07, since the following n
    // is not a hex digit.
    entry["username"] = std::string("tab\tnl\ncr\rbell\x07nul") + std::string(1, '\0');
    // Neither the slash nor the DEL byte needs an escape in JSON, and the writer must leave both
    // as they are.
    entry["issuer"] = "a/b\x7f";
    Vault vault;
    vault.append(entry);
    const std::string expected = "[{\"name\":\"Straße \\\"Nord\\\" \\\\ ü 日本 😀\","
                                 "\"username\":\"tab\\tnl\\ncr\\rbell\\u0007nul\\u0000\","
                                 "\"issuer\":\"a/b\x7f\"}]";
    QCOMPARE(QByteArray::fromStdString(kestrim::writeVaultDocument(vault)),
             QByteArray::fromStdString(expected));
}

void TestVault::rejectsMalformedDocuments_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty text") << QByteArray("");
    QTest::newRow("not JSON") << QByteArray("[{\"name\":}");
    QTest::newRow("trailing garbage") << QByteArray("[]x");
    // This looks like a valid entry, but it stands at the top level, where an array is required.
    QTest::newRow("object") << QByteArray("{\"name\":\"a\",\"secret\":\"A\"}");
    // The string's content would be a valid document. The reader must not unwrap it.
    QTest::newRow("string") << QByteArray("\"[]\"");
    QTest::newRow("null") << QByteArray("null");
    // One bad element refuses the whole document. Skipping it instead would let the next write
    // drop data without notice.
    QTest::newRow("second element a string") << QByteArray("[{\"name\":\"a\"},\"b\"]");
    QTest::newRow("element an array") << QByteArray("[[]]");
    QTest::newRow("element null") << QByteArray("[{},null]");
    QTest::newRow("element a number") << QByteArray("[1]");
    // The byte 0xff cannot occur anywhere in UTF-8.
    QTest::newRow("invalid UTF-8") << QByteArray("[{\"name\":\"\xff\"}]");
    // Nested far beyond any vault: walking it recursively would overflow the stack.
    QTest::newRow("100000 levels in a member")
        << "[{\"name\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]";
    QTest::newRow("one level too deep") << QByteArray(kestrim::kMaxDocumentDepth + 1, '[') +
                                               QByteArray(kestrim::kMaxDocumentDepth + 1, ']');
}

// JSON can spell half of a surrogate pair as an escape, but UTF-8 has no encoding for it. The
// reader puts U+FFFD in its place and keeps the rest of the document, instead of refusing it all.
void TestVault::readsLoneSurrogatesAsReplacementCharacters_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("name");
    QTest::newRow("lone high") << QByteArray(R"([{"name":"a\ud800b"}])")
                               << QString::fromUtf8("a\uFFFDb");
    QTest::newRow("lone low") << QByteArray(R"([{"name":"\uDC00"}])")
                              << QString::fromUtf8("\uFFFD");
    // The high half is followed by an escape that is not a low half. Only the first becomes
    // U+FFFD; the second must survive as A and not be swallowed as part of a pair.
    QTest::newRow("high then plain escape")
        << QByteArray(R"([{"name":"\ud800\u0041"}])") << QString::fromUtf8("\uFFFDA");
    // A complete pair is left alone: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    QTest::newRow("pair stays") << QByteArray(R"([{"name":"\ud83d\ude00"}])")
                                << QString::fromUtf8("\U0001F600");
    QTest::newRow("escaped backslash is no escape")
        << QByteArray(R"([{"name":"\\ud800"}])") << QStringLiteral("\\ud800");
    // The broken escape is in a key. The row shows that the document is still read and its other
    // member found; the repaired key itself is not compared.
    QTest::newRow("in a member name too")
        << QByteArray(R"([{"\udfff":1,"name":"n"}])") << QStringLiteral("n");
}

void TestVault::readsLoneSurrogatesAsReplacementCharacters() {
    QFETCH(QByteArray, document);
    QFETCH(QString, name);
    const auto vault = kestrim::readVaultDocument(document.toStdString());
    QVERIFY(vault);
    QCOMPARE(QString::fromStdString(kestrim::memberText(vault->at(0), "name")), name);
}

void TestVault::nestingUpToTheLimitIsRead() {
    // The limit is inclusive: depth - 2 arrays inside the member plus the two outer levels make
    // exactly kMaxDocumentDepth.
    const int depth = kestrim::kMaxDocumentDepth;
    // The array and the entry object take two levels.
    const QByteArray document =
        "[{\"note\":" + QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']') + "}]";
    QVERIFY(kestrim::readVaultDocument(document.toStdString()));
}

// Refusal means an empty optional. An exception leaving the reader would fail the row as well.
void TestVault::rejectsMalformedDocuments() {
    QFETCH(QByteArray, document);
    QVERIFY(!kestrim::readVaultDocument(document.toStdString()));
}

void TestVault::operationsKeepOrder() {
    Vault vault;
    for (const char* name : {"a", "b", "c", "d", "e"})
        vault.append(kestrim::makeTokenEntry(name, "", "", "S", "SHA1", "6", "30"));
    // Captures the vault by reference, so each call spells out the order at that moment.
    auto names = [&] {
        std::string out;
        for (const auto& e : vault)
            out += e["name"].get<std::string>();
        return out;
    };
    // Index 2 is "c". The replacement takes its place, so the names read abCde and nothing moves
    // to the end.
    QVERIFY(vault.replaceAt(2, kestrim::makeTokenEntry("C", "", "", "S", "SHA1", "6", "30")));
    QCOMPARE(names(), std::string("abCde"));
    QVERIFY(vault.removeAt(2));
    QCOMPARE(names(), std::string("abde"));
    // Four entries are left, so 4 is the first index past the end. Both calls must return false
    // and leave the list as it was.
    QVERIFY(!vault.removeAt(4));
    QVERIFY(!vault.replaceAt(4, TokenEntry::object()));
    QCOMPARE(names(), std::string("abde"));
    vault.replaceAll({kestrim::makeTokenEntry("x", "", "", "S", "SHA1", "6", "30")});
    QCOMPARE(names(), std::string("x"));
    QVERIFY(vault.removeAt(0));
    QCOMPARE(kestrim::writeVaultDocument(vault), std::string("[]"));
}

void TestVault::textForm_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    // A string gives its bare content: no quotes, and the spaces at both ends are kept.
    QTest::newRow("string") << QByteArray("\" a \"") << " a " << true;
    QTest::newRow("integer") << QByteArray("8") << "8" << true;
    // The fraction stays visible. parseInteger refuses "8.0", so a number written as 8.0 does not
    // pass for the integer 8 when the two functions are used together.
    QTest::newRow("float") << QByteArray("8.0") << "8.0" << true;
    QTest::newRow("negative") << QByteArray("-30") << "-30" << true;
    QTest::newRow("true") << QByteArray("true") << "true" << true;
    QTest::newRow("false") << QByteArray("false") << "false" << true;
    // Arrays and objects give compact JSON, so white space between tokens in the source is gone.
    QTest::newRow("array") << QByteArray("[1, \"x\"]") << "[1,\"x\"]" << true;
    QTest::newRow("object") << QByteArray("{ \"k\" : \"ü\" }") << "{\"k\":\"ü\"}" << true;
    // Null has no text form at all, which differs from an empty string. isSameAccount draws the
    // same line for secrets.
    QTest::newRow("null") << QByteArray("null") << "" << false;
    // Numbers from other writers: the fewest characters that read back to the same value.
    QTest::newRow("small float") << QByteArray("0.00000015") << "1.5e-7" << true;
    // The exponent carries no plus sign and, as the row above shows, no leading zero: 1e21 and
    // 1.5e-7, not 1e+21 and 1.5e-07.
    QTest::newRow("large float") << QByteArray("1e21") << "1e21" << true;
    QTest::newRow("three-digit exponent") << QByteArray("1e-300") << "1e-300" << true;
    QTest::newRow("fraction") << QByteArray("0.1") << "0.1" << true;
}

void TestVault::textForm() {
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(bool, present);
    // Parsed directly, because readVaultDocument takes nothing but an array of objects and these
    // rows are bare values.
    const auto form = kestrim::textForm(nlohmann::ordered_json::parse(json.toStdString()));
    QCOMPARE(form.has_value(), present);
    // The null row yields an empty optional, which must not be dereferenced.
    if (present)
        QCOMPARE(QString::fromStdString(*form), text);
}

void TestVault::parseInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    // For refused texts the value column is just a filler: the test compares it for valid rows
    // alone.
    QTest::newRow("plain") << "8" << true << 8LL;
    QTest::newRow("plus") << "+60" << true << 60LL;
    QTest::newRow("minus") << "-5" << true << -5LL;
    QTest::newRow("white space") << " \t30\n" << true << 30LL;
    QTest::newRow("leading zeros") << "007" << true << 7LL;
    QTest::newRow("int64 max") << "9223372036854775807" << true << 9223372036854775807LL;
    // The cast gives the value the column's type: INT64_MIN is a plain long on some platforms,
    // while qint64 is long long, and Qt Test checks the types of a row against its columns.
    QTest::newRow("int64 min") << "-9223372036854775808" << true << qint64(INT64_MIN);
    // One above the maximum is refused, neither wrapped to a negative number nor cut down to the
    // maximum.
    QTest::newRow("overflow") << "9223372036854775808" << false << 0LL;
    QTest::newRow("float") << "8.0" << false << 0LL;
    QTest::newRow("empty") << "" << false << 0LL;
    QTest::newRow("sign only") << "-" << false << 0LL;
    QTest::newRow("word") << "abc" << false << 0LL;
    // The whole text has to be a number. Stopping at the first foreign character would read this
    // as 0, and "1 0" below as 1.
    QTest::newRow("hex") << "0x10" << false << 0LL;
    QTest::newRow("inner space") << "1 0" << false << 0LL;
    QTest::newRow("double sign") << "+-1" << false << 0LL;
}

void TestVault::parseInteger() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const auto parsed = kestrim::parseInteger(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

void TestVault::sameAccount_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    // The secret alone decides: the issuer and the order of members play no part.
    QTest::newRow("equal secrets, other issuers")
        << QByteArray(R"({"secret":"ABC","issuer":"x.com"})")
        << QByteArray(R"({"issuer":"y.com","secret":"ABC"})") << true;
    QTest::newRow("case differs") << QByteArray(R"({"secret":"ABC"})")
                                  << QByteArray(R"({"secret":"abc"})") << false;
    // Secrets are compared as written. Upper and lower case or inner spaces are not evened out
    // first.
    QTest::newRow("white space differs")
        << QByteArray(R"({"secret":"AB C"})") << QByteArray(R"({"secret":"ABC"})") << false;
    // The comparison goes by text form, so the number 12 and the string "12" are the same secret.
    QTest::newRow("number and its text")
        << QByteArray(R"({"secret":12})") << QByteArray(R"({"secret":"12"})") << true;
    // Null counts as absent, and two absent secrets are equal. An empty string is a present
    // secret, so the next row differs.
    QTest::newRow("both absent") << QByteArray("{}") << QByteArray(R"({"secret":null})") << true;
    QTest::newRow("absent and empty")
        << QByteArray("{}") << QByteArray(R"({"secret":""})") << false;
}

void TestVault::sameAccount() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    QCOMPARE(kestrim::isSameAccount(TokenEntry::parse(a.toStdString()),
                                    TokenEntry::parse(b.toStdString())),
             same);
}

// The arguments come in the order in which the members are written. Digits and period stay
// strings, hence the quotes around 8 and 60 in the expected document.
void TestVault::dialogEntryHasTheSevenMembersInOrder() {
    const auto entry = kestrim::makeTokenEntry("n", "u", "i", "S", "SHA256", "8", "60");
    Vault vault;
    vault.append(entry);
    QCOMPARE(kestrim::writeVaultDocument(vault),
             std::string(R"([{"name":"n","username":"u","issuer":"i","secret":"S",)"
                         R"("algorithm":"SHA256","digits":"8","period":"60"}])"));
}

// Entries are written as documents; the expected result as the document of the merged list.
void TestVault::mergeAppendsMissingAccounts_data() {
    QTest::addColumn<QByteArray>("cloud");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("merged");
    QTest::addColumn<int>("count");
    // B2 has the secret of the cloud's B, so it is left out and the cloud's name stays. A and C
    // are missing from the cloud and go to the end in local order, which makes the count 2.
    QTest::newRow("cloud entry stands, missing ones follow in order")
        << QByteArray(R"([{"name":"X","secret":"x"},{"name":"B","secret":"b"}])")
        << QByteArray(
               R"([{"name":"A","secret":"a"},{"name":"B2","secret":"b"},{"name":"C","secret":"c"}])")
        << QByteArray(
               R"([{"name":"X","secret":"x"},{"name":"B","secret":"b"},{"name":"A","secret":"a"},{"name":"C","secret":"c"}])")
        << 2;
    // Whether an account is missing is judged against the cloud's list, not the growing result.
    // Otherwise A2 would meet the A just added and be dropped.
    QTest::newRow("local duplicates are all kept")
        << QByteArray(R"([{"name":"X","secret":"x"}])")
        << QByteArray(R"([{"name":"A","secret":"a"},{"name":"A2","secret":"a"}])")
        << QByteArray(
               R"([{"name":"X","secret":"x"},{"name":"A","secret":"a"},{"name":"A2","secret":"a"}])")
        << 2;
    QTest::newRow("no secret: kept while the cloud has no entry without one")
        << QByteArray(R"([{"name":"X","secret":"x"}])") << QByteArray(R"([{"name":"N"}])")
        << QByteArray(R"([{"name":"X","secret":"x"},{"name":"N"}])") << 1;
    QTest::newRow("no secret: dropped when the cloud has one without (null counts)")
        << QByteArray(R"([{"name":"X","secret":null}])") << QByteArray(R"([{"name":"N"}])")
        << QByteArray(R"([{"name":"X","secret":null}])") << 0;
    // The cloud's entry is not completed from the local one: it still has no name afterwards.
    QTest::newRow("nothing missing")
        << QByteArray(R"([{"secret":"a"}])") << QByteArray(R"([{"name":"A","secret":"a"}])")
        << QByteArray(R"([{"secret":"a"}])") << 0;
    QTest::newRow("empty cloud takes all") << QByteArray("[]") << QByteArray(R"([{"secret":"a"}])")
                                           << QByteArray(R"([{"secret":"a"}])") << 1;
}

void TestVault::mergeAppendsMissingAccounts() {
    QFETCH(QByteArray, cloud);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, merged);
    QFETCH(int, count);
    // The documents of a row must be readable, since the optionals are dereferenced without a
    // check. The vaults are temporaries that last until the end of this statement.
    const auto result =
        kestrim::mergeMissingEntries(kestrim::readVaultDocument(cloud.toStdString())->entries(),
                                     kestrim::readVaultDocument(local.toStdString())->entries());
    QCOMPARE(QByteArray::fromStdString(kestrim::writeVaultDocument(Vault(result.entries))), merged);
    QCOMPARE(int(result.merged), count);
}

void TestVault::mergeLocalChangesLetsTheLocalVersionWin_data() {
    QTest::addColumn<QByteArray>("cloud");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("merged");
    QTest::addColumn<int>("count");
    // B2 takes the place of B between X and Y. The count covers just the appended A, not the
    // replacement.
    QTest::newRow("local edit replaces the cloud's version in place, missing ones follow")
        << QByteArray(
               R"([{"name":"X","secret":"x"},{"name":"B","secret":"b"},{"name":"Y","secret":"y"}])")
        << QByteArray(R"([{"name":"A","secret":"a"},{"name":"B2","secret":"b"}])")
        << QByteArray(
               R"([{"name":"X","secret":"x"},{"name":"B2","secret":"b"},{"name":"Y","secret":"y"},{"name":"A","secret":"a"}])")
        << 1;
    // Both local entries go where the cloud's first b stood, and the cloud's later B' disappears.
    // The account was already there, so the count is 0.
    QTest::newRow("all local entries of an account stand at its first cloud place")
        << QByteArray(
               R"([{"name":"B","secret":"b"},{"name":"X","secret":"x"},{"name":"B'","secret":"b"}])")
        << QByteArray(R"([{"name":"B1","secret":"b"},{"name":"B2","secret":"b"}])")
        << QByteArray(
               R"([{"name":"B1","secret":"b"},{"name":"B2","secret":"b"},{"name":"X","secret":"x"}])")
        << 0;
    QTest::newRow("same content: the cloud list unchanged")
        << QByteArray(R"([{"name":"X","secret":"x"}])")
        << QByteArray(R"([{"name":"X","secret":"x"}])")
        << QByteArray(R"([{"name":"X","secret":"x"}])") << 0;
    // Without a common base, an entry absent here cannot be told from one never seen, so it is
    // kept and not taken as deleted.
    QTest::newRow("empty local list keeps the cloud's")
        << QByteArray(R"([{"name":"X","secret":"x"}])") << QByteArray("[]")
        << QByteArray(R"([{"name":"X","secret":"x"}])") << 0;
}

void TestVault::mergeLocalChangesLetsTheLocalVersionWin() {
    QFETCH(QByteArray, cloud);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, merged);
    QFETCH(int, count);
    const auto result =
        kestrim::mergeLocalChanges(kestrim::readVaultDocument(cloud.toStdString())->entries(),
                                   kestrim::readVaultDocument(local.toStdString())->entries());
    QCOMPARE(QByteArray::fromStdString(kestrim::writeVaultDocument(Vault(result.entries))), merged);
    QCOMPARE(int(result.merged), count);
}

// Base, this device's list and the other device's, as documents; one entry per account unless a
// row says otherwise.
void TestVault::threeWayMerge_data() {
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("remote");
    QTest::addColumn<QByteArray>("merged");
    // The counts describe the change to this device's list: added is what the result holds and the
    // local list did not, removed is what the local list held and the result does not.
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("conflicts");
    const QByteArray a = R"({"name":"A","secret":"a"})";
    const QByteArray a2 = R"({"name":"A","secret":"a","digits":"8"})";
    const QByteArray aL = R"({"name":"A here","secret":"a"})";
    const QByteArray aR = R"({"name":"A there","secret":"a"})";
    // The delimiter is needed because the text contains )" after "device", which would end a raw
    // string without one.
    const QByteArray aRMarked = R"json({"name":"A there (other device)","secret":"a"})json";
    const QByteArray b = R"({"name":"B","secret":"b"})";
    const QByteArray b2 = R"({"name":"B","secret":"b","period":"60"})";
    const QByteArray c = R"({"name":"C","secret":"c"})";
    const QByteArray d = R"({"name":"D","secret":"d"})";
    const QByteArray n = R"({"name":"N"})";
    // Builds a compact document in the writer's own form, so results can be compared byte by byte.
    // list({}) gives [].
    const auto list = [](std::initializer_list<QByteArray> entries) {
        return "[" + QList<QByteArray>(entries).join(',') + "]";
    };
    QTest::newRow("added on either side stays")
        << list({a}) << list({a, b}) << list({a, c}) << list({a, b, c}) << 1 << 0 << 0;
    // b is in the base and unchanged there, so its absence here is a deletion. Removed is 0
    // because the local list had already lost it.
    QTest::newRow("deleted here, unchanged there: goes")
        << list({a, b}) << list({a}) << list({a, b}) << list({a}) << 0 << 0 << 0;
    QTest::newRow("deleted there, unchanged here: goes")
        << list({a, b}) << list({a, b}) << list({a}) << list({a}) << 0 << 1 << 0;
    QTest::newRow("edited here, deleted there: stays edited")
        << list({a, b}) << list({a, b2}) << list({a}) << list({a, b2}) << 0 << 0 << 0;
    // An edit outweighs a deletion, whichever side made it. b2 comes back to this device, so it
    // counts as added.
    QTest::newRow("deleted here, edited there: stays edited")
        << list({a, b}) << list({a}) << list({a, b2}) << list({a, b2}) << 1 << 0 << 0;
    // Taking over the other side's edit replaces an entry, which counts as one removed (a) and one
    // added (a2).
    QTest::newRow("edited there only")
        << list({a}) << list({a}) << list({a2}) << list({a2}) << 1 << 1 << 0;
    QTest::newRow("the same edit on both sides")
        << list({a}) << list({a2}) << list({a2}) << list({a2}) << 0 << 0 << 0;
    // The local version keeps its name and comes first. The remote one follows with the suffix
    // added to its name, so the user can tell them apart.
    QTest::newRow("edited on both sides: both kept, the remote one marked")
        << list({a}) << list({aL}) << list({aR}) << list({aL, aRMarked}) << 1 << 0 << 1;
    QTest::newRow("added on both sides, differently: both kept")
        << list({}) << list({aL}) << list({aR}) << list({aL, aRMarked}) << 1 << 0 << 1;
    // Two devices that both found no cloud vault: the second to upload merges the first's.
    QTest::newRow("a cloud entry this device never saw is kept")
        << list({}) << list({b}) << list({a}) << list({b, a}) << 1 << 0 << 0;
    QTest::newRow("local order first, the other accounts in remote order")
        << list({}) << list({b, a}) << list({c, a, d}) << list({b, a, c, d}) << 2 << 0 << 0;
    // The entries of an account are compared as a group. Here the group grew from a to a, aL while
    // the other side stayed at the base, so the local group wins without a conflict.
    QTest::newRow("entries sharing a secret are one account")
        << list({a}) << list({a, aL}) << list({a}) << list({a, aL}) << 0 << 0 << 0;
    // Grouping by account must not show in the result: a, b, aL must not turn into a, aL, b.
    QTest::newRow("nothing changed: the same list, entries sharing a secret apart as they were")
        << list({a, b, aL}) << list({a, b, aL}) << list({a, b, aL}) << list({a, b, aL}) << 0 << 0
        << 0;
    // c stands second in the remote list but goes to the end, because the local order is kept
    // whole.
    QTest::newRow("an account added there follows an untouched list in its order")
        << list({a, b, aL}) << list({a, b, aL}) << list({a, c, b, aL}) << list({a, b, aL, c}) << 1
        << 0 << 0;
    QTest::newRow("entries without a secret are one account")
        << list({}) << list({n}) << list({}) << list({n}) << 0 << 0 << 0;
    // An empty remote list is taken at its word: both entries match the base, so both go.
    QTest::newRow("everything deleted there")
        << list({a, b}) << list({a, b}) << list({}) << list({}) << 0 << 2 << 0;
}

void TestVault::threeWayMerge() {
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, remote);
    QFETCH(QByteArray, merged);
    QFETCH(int, added);
    QFETCH(int, removed);
    QFETCH(int, conflicts);
    // The return type is deduced without a reference, so the list is copied out before the
    // temporary vault is destroyed.
    const auto read = [](const QByteArray& document) {
        return kestrim::readVaultDocument(document.toStdString())->entries();
    };
    // The suffix has to match the one spelled out in aRMarked in the table.
    const auto result =
        kestrim::mergeThreeWay(read(base), read(local), read(remote), " (other device)");
    QCOMPARE(QByteArray::fromStdString(kestrim::writeVaultDocument(Vault(result.entries))), merged);
    QCOMPARE(int(result.added), added);
    QCOMPARE(int(result.removed), removed);
    QCOMPARE(int(result.conflicts), conflicts);
}

// No application object is created, so nothing tested here may depend on one or on an event loop.
// The moc include is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestVault)
#include "tst_vault.moc"
