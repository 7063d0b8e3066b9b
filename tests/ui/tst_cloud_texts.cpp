// The texts as the screens read them: the service's codes and the request failures in both
// languages, and the catalogue as QML's typed Texts singleton.
#include "l10n/app_localizations.h"
#include "ui/cloud_texts.h"
#include "ui/texts.h"

#include <QLocale>
#include <QMetaProperty>
#include <QTest>

using kestrim::ApiFailure;

// These tests call the text functions directly with made-up results and codes. No service, screen
// or event loop takes part.
class TestCloudTexts : public QObject {
    Q_OBJECT
private slots:
    void everyCatalogueTextIsATypedProperty_data();
    void everyCatalogueTextIsATypedProperty();
    void failureTexts_data();
    void failureTexts();
    void apiErrorTexts_data();
    void apiErrorTexts();
    void apiMsgTexts_data();
    void apiMsgTexts();
};

void TestCloudTexts::everyCatalogueTextIsATypedProperty_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("de") << "de";
}

// Checks both directions. The count catches a property that has no catalogue text, and the loop
// catches a text whose property is missing, has another type or returns another value.
void TestCloudTexts::everyCatalogueTextIsATypedProperty() {
    QFETCH(QString, language);
    const auto catalogue = kestrim::lookupAppLocalizations(QLocale(language));
    // Built on the catalogue object, which is declared first and so outlives it.
    kestrim::Texts texts(*catalogue);
    const QMetaObject* meta = texts.metaObject();
    const auto all = catalogue->allTexts();
    // propertyOffset() is the number of inherited properties, such as QObject's objectName.
    // Subtracting it leaves those that Texts declares itself.
    QCOMPARE(meta->propertyCount() - meta->propertyOffset(), all.size());
    for (const auto& [name, text] : all) {
        const int index = meta->indexOfProperty(name.toLatin1().constData());
        // indexOfProperty() returns -1 for an unknown name; the message then says which text is
        // missing.
        QVERIFY2(index >= 0, qPrintable(name));
        // The declared type has to be QString itself. A QVariant property would still return the
        // right text below but lose its type for QML.
        QCOMPARE(meta->property(index).metaType(), QMetaType::fromType<QString>());
        QCOMPARE(texts.property(name.toLatin1().constData()).toString(), text);
    }
}

// The english column is a part of the text in any letter case, the german one its exact beginning.
// An empty string matches every text, so those rows rely on the general checks in failureTexts().
void TestCloudTexts::failureTexts_data() {
    QTest::addColumn<ApiFailure>("failure");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    QTest::newRow("no service") << ApiFailure::NoService << ""
                                << "";
    QTest::newRow("unreachable") << ApiFailure::Unreachable << "Cannot reach"
                                 << "Der";
    QTest::newRow("tls") << ApiFailure::SecureConnection << "secure connection"
                         << "Die";
    QTest::newRow("stalled") << ApiFailure::Stalled << "stopped answering"
                             << "Der";
    QTest::newRow("too slow") << ApiFailure::TooSlow << "answering too slowly"
                              << "Der Cloud-Dienst antwortet zu langsam";
    QTest::newRow("redirect") << ApiFailure::InsecureRedirect << "insecure"
                              << "";
    QTest::newRow("too large") << ApiFailure::TooLarge
                               << "The cloud service sent a reply that is too large."
                               << "";
    QTest::newRow("not json") << ApiFailure::NotJson << ""
                              << "";
    QTest::newRow("not an object") << ApiFailure::NotObject << ""
                                   << "";
}

// Builds a failed result by hand for each kind of failure and renders it in both languages.
void TestCloudTexts::failureTexts() {
    QFETCH(ApiFailure, failure);
    QFETCH(QString, english);
    QFETCH(QString, german);
    kestrim::ApiResult result;
    result.failure = failure;
    result.error = QStringLiteral("log words");
    result.detail = QStringLiteral("Connection refused");
    // The catalogue is a temporary that lives until the end of this statement, which is enough
    // because the text is returned as a QString of its own.
    const QString en =
        kestrim::apiFailureText(result, *kestrim::lookupAppLocalizations(QLocale("en")));
    const QString de =
        kestrim::apiFailureText(result, *kestrim::lookupAppLocalizations(QLocale("de")));
    // Every failure has a text of its own in each language, never the log's English words.
    QVERIFY(!en.isEmpty());
    QVERIFY(!de.isEmpty());
    // Catches a failure that has no German wording and falls back to the English one.
    QVERIFY(en != de);
    QVERIFY(!en.contains(result.error) && !de.contains(result.error));
    QVERIFY2(en.contains(english, Qt::CaseInsensitive), qPrintable(en));
    QVERIFY2(de.startsWith(german), qPrintable(de));
}

// Three cases to keep apart: a known code gives its sentence, an unknown code is shown unchanged,
// and no code gives the general sentence.
void TestCloudTexts::apiErrorTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QVariant>("code"); // null: no code
    QTest::addColumn<QString>("text");
    QTest::newRow("en locked") << "en" << QVariant("account_locked")
                               << "Too many failed attempts. Account locked for 15 minutes.";
    QTest::newRow("en rate limit")
        << "en" << QVariant("rate_limit") << "Too many requests. Please try again later.";
    // Codes are compared with their letter case. "Invalid_Creds" differs from invalid_creds, so it
    // counts as unknown and comes back as it is.
    QTest::newRow("en unknown code") << "en" << QVariant("Invalid_Creds") << "Invalid_Creds";
    QTest::newRow("en none") << "en" << QVariant() << "An error occurred. Please try again.";
    QTest::newRow("de creds") << "de" << QVariant("invalid_creds")
                              << "E-Mail-Adresse oder Passwort falsch.";
    QTest::newRow("de token") << "de" << QVariant("invalid_token")
                              << "Ungültiger oder abgelaufener Reset-Token.";
    // An unknown code is not translated either; German shows the same raw code as English would.
    QTest::newRow("de unknown code") << "de" << QVariant("server_on_fire") << "server_on_fire";
    // The sync service's own codes beyond the common set.
    QTest::newRow("en invalid email")
        << "en" << QVariant("invalid_email") << "Please enter a valid email address.";
    QTest::newRow("de vault too large")
        << "de" << QVariant("vault_too_large") << "Der Tresor ist zu groß für den Cloud-Dienst.";
    QTest::newRow("en busy") << "en" << QVariant("server_busy")
                             << "The cloud service is busy. Please try again later.";
    QTest::newRow("en not found") << "en" << QVariant("not_found")
                                  << "The cloud service was not found at this address.";
    QTest::newRow("de not found") << "de" << QVariant("not_found")
                                  << "Unter dieser Adresse wurde kein Cloud-Dienst gefunden.";
    QTest::newRow("en invalid request")
        << "en" << QVariant("invalid_request") << "The cloud service could not read the request.";
    QTest::newRow("de invalid request") << "de" << QVariant("invalid_request")
                                        << "Der Cloud-Dienst konnte die Anfrage nicht lesen.";
    QTest::newRow("en unknown action")
        << "en" << QVariant("unknown_action")
        << "The cloud service does not offer this action. Please update the app or the service.";
    QTest::newRow("de unknown action") << "de" << QVariant("unknown_action")
                                       << "Der Cloud-Dienst bietet diese Aktion nicht an. Bitte "
                                          "aktualisieren Sie die App oder den Dienst.";
    QTest::newRow("de server error")
        << "de" << QVariant("server_error")
        << "Beim Cloud-Dienst ist ein Fehler aufgetreten. Bitte versuchen Sie es später erneut.";
    QTest::newRow("de none") << "de" << QVariant()
                             << "Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.";
}

// Looks the code up in the catalogue of the row's language and compares the whole sentence, so a
// change of wording in the catalogue has to be repeated in the rows.
void TestCloudTexts::apiErrorTexts() {
    QFETCH(QString, language);
    QFETCH(QVariant, code);
    QFETCH(QString, text);
    const auto texts = kestrim::lookupAppLocalizations(QLocale(language));
    // A table column cannot leave out its value, so a null QVariant stands for "no code" and
    // becomes std::nullopt here. An empty string would count as a code that is present.
    const std::optional<QString> value =
        code.isNull() ? std::nullopt : std::optional<QString>(code.toString());
    QCOMPARE(kestrim::apiError(value, *texts), text);
}

// Unlike an error, a missing message key gives an empty text and no general sentence: there is
// simply nothing to tell the user. An unknown key is shown unchanged, as an unknown code is.
void TestCloudTexts::apiMsgTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("en registered")
        << "en" << QVariant("reg_success")
        << "Registration successful. Please check your email to verify your account.";
    QTest::newRow("en unknown key") << "en" << QVariant("welcome_back") << "welcome_back";
    QTest::newRow("en none") << "en" << QVariant() << "";
    QTest::newRow("de reset") << "de" << QVariant("reset_success")
                              << "Passwort erfolgreich zurückgesetzt. Sie können sich jetzt "
                                 "anmelden.";
    QTest::newRow("de sent") << "de" << QVariant("reset_sent")
                             << "Reset-Token gesendet. Bitte prüfen Sie Ihre E-Mail.";
    QTest::newRow("de none") << "de" << QVariant() << "";
}

// Same path as apiErrorTexts(), but through apiMsg(), whose result for a missing key is empty.
void TestCloudTexts::apiMsgTexts() {
    QFETCH(QString, language);
    QFETCH(QVariant, key);
    QFETCH(QString, text);
    const auto texts = kestrim::lookupAppLocalizations(QLocale(language));
    // A null QVariant again means that the service sent no key at all.
    const std::optional<QString> value =
        key.isNull() ? std::nullopt : std::optional<QString>(key.toString());
    QCOMPARE(kestrim::apiMsg(value, *texts), text);
}

// A core application without a GUI is enough, as the tests create no window or QML engine.
QTEST_GUILESS_MAIN(TestCloudTexts)
#include "tst_cloud_texts.moc"
