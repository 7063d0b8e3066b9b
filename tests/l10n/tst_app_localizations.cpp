/*
 * Checks how a language is chosen, how a locale finds its texts, the plural rule, and the English
 * and German catalogues against each other. Qt Test calls each slot ending in _data first, then
 * runs the slot of the same base name once per row, which reads its columns by the names given to
 * addColumn. The catalogue tests walk allTexts() as a list of key and text pairs and depend on
 * both languages listing the same keys in the same order. The tests share no state, so they can
 * run in any order.
 */
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"

#include <QSet>
#include <QTest>
#include <algorithm>
#include <stdexcept>

using kestrim::AppLocalizationsDe;
using kestrim::AppLocalizationsEn;

class TestAppLocalizations : public QObject {
    Q_OBJECT
private slots:
    void chooseLanguage_data();
    void chooseLanguage();
    void lookup_data();
    void lookup();
    void lookupRejectsOtherLanguages_data();
    void lookupRejectsOtherLanguages();
    void pluralForm_data();
    void pluralForm();
    void mergedEntries_data();
    void mergedEntries();
    void germanDiffersFromEnglish();
    void catalogueKeysMatch();
    void composedTexts();
};

// The list is searched in order of preference and the first entry in a supported language decides;
// English is the answer when none fits. {"fr-FR", "de-DE"} passes over French and gives "de",
// while {"fr-FR", "it-IT"} runs out and gives "en".
void TestAppLocalizations::chooseLanguage_data() {
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("language");
    QTest::newRow("French, then German") << QStringList{"fr-FR", "de-DE"} << "de";
    QTest::newRow("French, then Italian") << QStringList{"fr-FR", "it-IT"} << "en";
    QTest::newRow("German (Austria)") << QStringList{"de-AT"} << "de";
    // Both separators have to be understood: "de_CH" must be read like "de-CH".
    QTest::newRow("German (Switzerland), underscore form") << QStringList{"de_CH"} << "de";
    QTest::newRow("British English") << QStringList{"en-GB"} << "en";
    QTest::newRow("empty list") << QStringList{} << "en";
    // German is also in this list, but "en-US" stands before it, so a search that looked for
    // German first would fail here.
    QTest::newRow("first match decides") << QStringList{"fr", "en-US", "de"} << "en";
    // As QLocale::uiLanguages() lists a German system: script form first.
    QTest::newRow("script form") << QStringList{"de-Latn-DE", "de-DE", "de"} << "de";
    // Swiss German is a language of its own, not German.
    QTest::newRow("Swiss German") << QStringList{"gsw-CH", "it"} << "en";
    // Entries that name no supported language are skipped without stopping the search, and the
    // exhausted list ends in the English default.
    QTest::newRow("C locale and garbage") << QStringList{"C", "", "xx-YY"} << "en";
}

void TestAppLocalizations::chooseLanguage() {
    QFETCH(QStringList, preferred);
    QFETCH(QString, language);
    QCOMPARE(kestrim::chooseLanguage(preferred), language);
}

void TestAppLocalizations::lookup_data() {
    QTest::addColumn<QLocale>("locale");
    // A string literal streamed into a row is stored as a QString, so the column has to be
    // declared with that type.
    QTest::addColumn<QString>("localeName");
    QTest::newRow("en") << QLocale(QLocale::English) << "en";
    QTest::newRow("en-GB") << QLocale(QStringLiteral("en-GB")) << "en";
    QTest::newRow("de") << QLocale(QLocale::German) << "de";
    QTest::newRow("de-AT") << QLocale(QStringLiteral("de-AT")) << "de";
    QTest::newRow("de-CH") << QLocale(QStringLiteral("de-CH")) << "de";
}

// Regional variants share the texts of their language: de-AT and de-CH both end at the object
// whose localeName() is "de".
void TestAppLocalizations::lookup() {
    QFETCH(QLocale, locale);
    QFETCH(QString, localeName);
    QCOMPARE(kestrim::lookupAppLocalizations(locale)->localeName(), localeName);
    // Ties the two functions together: a locale that the lookup accepts must have its language
    // code in the supported list. The rejected locales are checked for the opposite.
    QVERIFY(kestrim::supportedLanguages().contains(kestrim::languageCode(locale)));
}

// The name column holds QLocale's own spelling, with an underscore, because that is what the error
// message quotes: "gsw-CH" becomes "gsw_CH".
void TestAppLocalizations::lookupRejectsOtherLanguages_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("name");
    QTest::newRow("French") << QLocale(QStringLiteral("fr-FR")) << "fr_FR";
    QTest::newRow("Swiss German") << QLocale(QStringLiteral("gsw-CH")) << "gsw_CH";
    QTest::newRow("C locale") << QLocale::c() << "C";
}

// Unlike chooseLanguage(), which falls back to English, the lookup throws for an unsupported
// locale, so callers have to choose a supported language first.
void TestAppLocalizations::lookupRejectsOtherLanguages() {
    QFETCH(QLocale, locale);
    QFETCH(QString, name);
    QVERIFY(!kestrim::supportedLanguages().contains(kestrim::languageCode(locale)));
    try {
        kestrim::lookupAppLocalizations(locale);
        // Reached when the call returns normally. QFAIL records the failure and leaves the slot.
        QFAIL("no error raised");
    } catch (const std::invalid_argument& error) {
        const QString message = QString::fromStdString(error.what());
        const QString expectedStart =
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". ")
                .arg(name);
        // The start of the message is fixed, including the locale name. What follows is merely
        // required to exist, so its wording can change without touching this test.
        QVERIFY2(message.startsWith(expectedStart), qPrintable(message));
        QVERIFY2(message.size() > expectedStart.size(), "the request to report it is missing");
    }
}

void TestAppLocalizations::pluralForm_data() {
    // The type of a streamed value must match its column exactly. A plain 0 is an int, hence the
    // qint64 casts in the rows.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<kestrim::PluralForm>("form");
    QTest::newRow("0") << qint64(0) << kestrim::PluralForm::Plural;
    QTest::newRow("1") << qint64(1) << kestrim::PluralForm::Singular;
    QTest::newRow("2") << qint64(2) << kestrim::PluralForm::Plural;
    QTest::newRow("12") << qint64(12) << kestrim::PluralForm::Plural;
    // 21 and 101 end in 1 but are still plural, which rules out a plural rule that looks at the
    // last digit. Zero is plural too.
    QTest::newRow("21") << qint64(21) << kestrim::PluralForm::Plural;
    QTest::newRow("101") << qint64(101) << kestrim::PluralForm::Plural;
}

void TestAppLocalizations::pluralForm() {
    QFETCH(qint64, count);
    QFETCH(kestrim::PluralForm, form);
    QCOMPARE(kestrim::pluralForm(count), form);
}

void TestAppLocalizations::mergedEntries_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    QTest::newRow("0") << 0 << "0 local entries merged with cloud."
                       << "0 lokale Einträge mit Cloud zusammengeführt.";
    // In German the adjective changes along with the noun, "lokaler Eintrag" against "lokale
    // Einträge", so swapping the noun alone would not pass.
    QTest::newRow("1") << 1 << "1 local entry merged with cloud."
                       << "1 lokaler Eintrag mit Cloud zusammengeführt.";
    QTest::newRow("2") << 2 << "2 local entries merged with cloud."
                       << "2 lokale Einträge mit Cloud zusammengeführt.";
    QTest::newRow("12") << 12 << "12 local entries merged with cloud."
                        << "12 lokale Einträge mit Cloud zusammengeführt.";
    // Plain digits: no grouping separator in either language.
    QTest::newRow("1234") << 1234 << "1234 local entries merged with cloud."
                          << "1234 lokale Einträge mit Cloud zusammengeführt.";
}

void TestAppLocalizations::mergedEntries() {
    QFETCH(int, count);
    QFETCH(QString, english);
    QFETCH(QString, german);
    QCOMPARE(AppLocalizationsEn().mergedEntries(count), english);
    QCOMPARE(AppLocalizationsDe().mergedEntries(count), german);
}

// Finds texts left untranslated: a German text equal to the English one fails unless its key is
// listed here, and a listed key fails as soon as its texts differ. A new text that reads the same
// in both languages must be added to the set.
void TestAppLocalizations::germanDiffersFromEnglish() {
    // The only texts that read the same in both languages: the home screen's tooltips, the
    // entry dialog's domain label and its two example hints, and the product name.
    const QSet<QString> sameInBoth{"lightMode",    "darkMode",   "cloudSync", "domain",
                                   "usernameHint", "domainHint", "appTitle"};
    const auto english = AppLocalizationsEn().allTexts();
    const auto german = AppLocalizationsDe().allTexts();
    // Must come before the loop, which uses English indexes to read the German list.
    QCOMPARE(german.size(), english.size());
    for (qsizetype i = 0; i < english.size(); ++i) {
        const auto& [key, text] = english.at(i);
        // Both lists have to be in the same order. Otherwise the checks below would compare the
        // texts of two different entries.
        QCOMPARE(german.at(i).first, key);
        QVERIFY2(!text.isEmpty() && !german.at(i).second.isEmpty(), qPrintable(key));
        if (sameInBoth.contains(key))
            QVERIFY2(german.at(i).second == text, qPrintable(key));
        else
            QVERIFY2(german.at(i).second != text, qPrintable(key));
    }
    // A key that was renamed or removed would sit in the set unnoticed, since the loop above looks
    // up catalogue keys alone. This makes such a leftover fail.
    for (const QString& key : sameInBoth) {
        QVERIFY2(std::any_of(english.cbegin(), english.cend(),
                             [&](const auto& entry) { return entry.first == key; }),
                 qPrintable(key));
    }
    // This text takes an argument. Passing the same one to both languages leaves the wording as
    // the sole difference.
    QVERIFY(AppLocalizationsDe().deleteEntryContent("x") !=
            AppLocalizationsEn().deleteEntryContent("x"));
}

void TestAppLocalizations::catalogueKeysMatch() {
    QSet<QString> englishKeys;
    for (const auto& entry : AppLocalizationsEn().allTexts()) {
        // Checked before inserting, because a set swallows duplicates silently.
        QVERIFY2(!englishKeys.contains(entry.first), qPrintable(entry.first));
        englishKeys.insert(entry.first);
    }
    QSet<QString> germanKeys;
    for (const auto& entry : AppLocalizationsDe().allTexts())
        germanKeys.insert(entry.first);
    // Sets ignore order, so this shows which keys differ even when the position checks in
    // germanDiffersFromEnglish() stop at the first mismatch.
    QCOMPARE(germanKeys, englishKeys);
}

void TestAppLocalizations::composedTexts() {
    const AppLocalizationsEn en;
    const AppLocalizationsDe de;
    // The name goes in double quotes on a line of its own, with the warning below it.
    QCOMPARE(en.deleteEntryContent("GitHub"),
             QStringLiteral("\"GitHub\"\nThis action cannot be undone."));
    // The ß shows that a name outside ASCII is inserted unchanged.
    QCOMPARE(de.deleteEntryContent("Straße"),
             QStringLiteral("\"Straße\"\nDiese Aktion kann nicht rückgängig gemacht werden."));
    QCOMPARE(en.deleteAccountContent(), QStringLiteral("Delete Account?"));
    QCOMPARE(de.deleteAccountContent(), QStringLiteral("Konto löschen?"));
    // The check mark survives the trip from the source file.
    QVERIFY(en.syncedWithCloud().endsWith(QChar(0x2713)));
    // The mark is given by its code point, so the expected value does not depend on how this
    // source file is encoded.
    QVERIFY(de.syncedWithCloud().endsWith(QChar(0x2713)));
    // Exactly one line break, so the warning is two lines in either language.
    QCOMPARE(en.resetPasswordWarning().count(u'\n'), 1);
    QCOMPARE(de.resetPasswordWarning().count(u'\n'), 1);
}

// Creates no application object, as nothing here needs an event loop. The include below brings in
// the moc output that a Q_OBJECT class defined in a .cpp file needs.
QTEST_APPLESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
