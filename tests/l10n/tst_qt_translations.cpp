/*
 * Checks that installQtTranslations() switches Qt's own texts to German and back, and that the
 * German catalogue fits into a property map. Installed translators belong to the application
 * object and so outlast a single test, which is why cleanup() goes back to English each time.
 */
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_de.h"

#include <QCoreApplication>
#include <QQmlPropertyMap>
#include <QTest>
#include <QTranslator>

class TestQtTranslations : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void germanTranslatesStandardControls_data();
    void germanTranslatesStandardControls();
    void englishRemovesGerman();
    void textsFitAPropertyMap();
};

// Runs after every test function and every data row. Without it, the second German row would start
// with German already installed and fail its first comparison.
void TestQtTranslations::cleanup() {
    kestrim::installQtTranslations(QStringLiteral("en"));
}

void TestQtTranslations::germanTranslatesStandardControls_data() {
    // Wrapped in QByteArray because a bare literal would be stored as a QString and not match the
    // column.
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("german");
    // qtbase: the platform's standard buttons.
    QTest::newRow("Cancel") << QByteArray("QPlatformTheme") << QByteArray("Cancel") << "Abbrechen";
    QTest::newRow("Save") << QByteArray("QPlatformTheme") << QByteArray("Save") << "Speichern";
    // qtdeclarative: Qt Quick's own dialogs.
    QTest::newRow("Show Details") << QByteArray("MessageDialog") << QByteArray("Show Details...")
                                  << "Details einblenden...";
}

void TestQtTranslations::germanTranslatesStandardControls() {
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QFETCH(QString, german);
    // With no translator installed, translate() returns the source text. Checking this first
    // proves that the German text comes from the install on the next line.
    QCOMPARE(QCoreApplication::translate(context, source), QString::fromUtf8(source));
    QVERIFY(kestrim::installQtTranslations(QStringLiteral("de")));
    QCOMPARE(QCoreApplication::translate(context, source), german);
}

void TestQtTranslations::englishRemovesGerman() {
    QVERIFY(kestrim::installQtTranslations(QStringLiteral("de")));
    // A second German install replaces the first instead of stacking another copy.
    QVERIFY(kestrim::installQtTranslations(QStringLiteral("de")));
    // Two installs leave two translators; stacked copies would make it four.
    QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator*>().size(), 2);
    // The result is false for English even though the call did its work of removing the German
    // translators.
    QVERIFY(!kestrim::installQtTranslations(QStringLiteral("en")));
    QVERIFY(QCoreApplication::instance()->findChildren<QTranslator*>().isEmpty());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

void TestQtTranslations::textsFitAPropertyMap() {
    // The screens read the texts as properties of a map; a key that clashes with one of the
    // map's own members would be refused there.
    QQmlPropertyMap map;
    const auto texts = kestrim::AppLocalizationsDe().allTexts();
    for (const auto& [key, text] : texts)
        map.insert(key, text);
    // Equal counts show that no key was refused and that no two entries fell together.
    QCOMPARE(map.count(), texts.size());
    QCOMPARE(map.value(QStringLiteral("emptyVault")).toString(),
             kestrim::AppLocalizationsDe().emptyVault());
}

// Provides a QCoreApplication without a GUI, which is enough to own the translators.
QTEST_GUILESS_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
