/*
 * Checks the two conversions behind the entry dialog: buildEntry() turns typed fields into a
 * stored entry or refuses them, and fieldsOf() turns a stored entry back into fields. Both are
 * called as static functions on plain data, so no dialog is opened. The last test joins them,
 * passing the fields of a stored entry through buildEntry() again to show that an untouched choice
 * survives.
 */
#include "ui/entry_dialog.h"

#include <QTest>

using kestrim::EntryDialog;
using Fields = EntryDialog::Fields;

class TestEntryDialog : public QObject {
    Q_OBJECT
private slots:
    void buildsNormalisedEntry_data();
    void buildsNormalisedEntry();
    void fieldsOfStoredEntries_data();
    void fieldsOfStoredEntries();
};

void TestEntryDialog::buildsNormalisedEntry_data() {
    QTest::addColumn<QStringList>(
        "input"); // name, username, domain, secret, algorithm, digits, period
    QTest::addColumn<QString>("document"); // empty: Save refuses
    QTest::newRow("plain")
        << QStringList{"GitHub", "me", "github.com", "JBSWY3DP", "SHA1", "6", "30"}
        << R"({"name":"GitHub","username":"me","issuer":"github.com","secret":"JBSWY3DP","algorithm":"SHA1","digits":"6","period":"30"})";
    // Name and username lose their outer spaces only. The secret loses the inner ones as well and
    // is put in upper case: " jbsw y3dp ehpk 3pxp " becomes JBSWY3DPEHPK3PXP.
    QTest::newRow("trimmed, secret grouped in lower case")
        << QStringList{"  My Bank ", " me@x.de ", "", " jbsw y3dp ehpk 3pxp ", "SHA256", "8", "60"}
        << R"({"name":"My Bank","username":"me@x.de","issuer":"","secret":"JBSWY3DPEHPK3PXP","algorithm":"SHA256","digits":"8","period":"60"})";
    QTest::newRow("domain as a full address")
        << QStringList{"A", "", " HTTPS://WWW.Example.COM/login?x=1 ", "S", "SHA1", "6", "30"}
        << R"({"name":"A","username":"","issuer":"www.example.com","secret":"S","algorithm":"SHA1","digits":"6","period":"30"})";
    QTest::newRow("http scheme and path only")
        << QStringList{"A", "", "http://a.b/c/d", "S", "SHA1", "6", "30"}
        << R"({"name":"A","username":"","issuer":"a.b","secret":"S","algorithm":"SHA1","digits":"6","period":"30"})";
    QTest::newRow("other scheme is kept up to the first slash")
        << QStringList{"A", "", "ftp://a.b", "S", "SHA1", "6", "30"}
        << R"({"name":"A","username":"","issuer":"ftp:","secret":"S","algorithm":"SHA1","digits":"6","period":"30"})";
    QTest::newRow("choices stored as they are")
        << QStringList{"A", "", "", "S", "sha1", "7", "45"}
        << R"({"name":"A","username":"","issuer":"","secret":"S","algorithm":"sha1","digits":"7","period":"45"})";
    QTest::newRow("empty name") << QStringList{"  ", "", "", "S", "SHA1", "6", "30"} << "";
    // Removing the spaces leaves an empty secret, so this is refused like the next row.
    QTest::newRow("secret of spaces") << QStringList{"A", "", "", "    ", "SHA1", "6", "30"} << "";
    QTest::newRow("empty secret") << QStringList{"A", "", "", "", "SHA1", "6", "30"} << "";
}

void TestEntryDialog::buildsNormalisedEntry() {
    QFETCH(QStringList, input);
    QFETCH(QString, document);
    // Filled by position, so the order of the columns must match the order in which Fields
    // declares its members.
    const Fields fields{input[0], input[1], input[2], input[3], input[4], input[5], input[6]};
    const auto entry = EntryDialog::buildEntry(fields);
    QCOMPARE(entry.has_value(), !document.isEmpty());
    if (entry)
        QCOMPARE(QString::fromStdString(entry->dump(-1, ' ', false)), document);
}

void TestEntryDialog::fieldsOfStoredEntries_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QList<int>>("choiceIndexes"); // algorithm, digits, period; -1 = none shown
    QTest::newRow("absent members take the defaults")
        << R"({"secret":"S"})" << QStringList{"", "", "", "S", "SHA1", "6", "30"}
        << QList<int>{0, 0, 0};
    // The number 8 becomes "8" and 60 becomes "60", so both are found among the choices, each at
    // index 1.
    QTest::newRow("numbers by their text form")
        << R"({"name":"N","digits":8,"period":60,"algorithm":"SHA512"})"
        << QStringList{"N", "", "", "", "SHA512", "8", "60"} << QList<int>{2, 1, 1};
    // The match is exact text: 60.0 becomes "60.0", not "60", and "sha256" differs from "SHA256".
    // The value is kept in the fields though no choice shows it.
    QTest::newRow("values outside the choices")
        << R"({"name":"N","digits":"7","period":60.0,"algorithm":"sha256"})"
        << QStringList{"N", "", "", "", "sha256", "7", "60.0"} << QList<int>{-1, -1, -1};
    QTest::newRow("null counts as absent")
        << R"({"name":null,"username":null,"algorithm":null})"
        << QStringList{"", "", "", "", "SHA1", "6", "30"} << QList<int>{0, 0, 0};
}

void TestEntryDialog::fieldsOfStoredEntries() {
    QFETCH(QString, entry);
    QFETCH(QStringList, fields);
    QFETCH(QList<int>, choiceIndexes);
    const Fields f = EntryDialog::fieldsOf(kestrim::TokenEntry::parse(entry.toStdString()));
    QCOMPARE((QStringList{f.serviceName, f.username, f.domain, f.secret, f.algorithm, f.digits,
                          f.period}),
             fields);
    // indexOf() gives -1 for a value that is not offered.
    QCOMPARE(int(EntryDialog::algorithmItems().indexOf(f.algorithm)), choiceIndexes[0]);
    QCOMPARE(int(EntryDialog::digitsItems().indexOf(f.digits)), choiceIndexes[1]);
    QCOMPARE(int(EntryDialog::periodItems().indexOf(f.period)), choiceIndexes[2]);
    // Saving untouched keeps the stored choice, now as a string.
    Fields named = f;
    // buildEntry() refuses an empty name or secret, and some rows lack one of them, so both are
    // filled in before saving.
    named.serviceName = "N";
    named.secret = "S";
    const auto saved = EntryDialog::buildEntry(named);
    // Index 5 is the digits field. A stored number 8 is expected back as the string "8", and the 7
    // that is not offered stays "7".
    QCOMPARE(QString::fromStdString((*saved)["digits"].get<std::string>()), fields[5]);
}

// No application object is created; these conversions need neither an event loop nor a GUI.
QTEST_APPLESS_MAIN(TestEntryDialog)
#include "tst_entry_dialog.moc"
