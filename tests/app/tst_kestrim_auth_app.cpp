#include "app/kestrim_auth_app.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTest>

using kestrim::KestrimAuthApp;

class TestKestrimAuthApp : public QObject {
    Q_OBJECT
private slots:
    void rememberedTheme_data();
    void rememberedTheme();
    void toggleFlipsAndRemembers();
    void unsavedToggleStillApplies();
};

void TestKestrimAuthApp::rememberedTheme_data() {
    QTest::addColumn<int>("stored"); // -1 = nothing stored
    QTest::addColumn<bool>("dark");
    QTest::newRow("first run is dark") << -1 << true;
    QTest::newRow("stored dark") << 1 << true;
    QTest::newRow("stored light") << 0 << false;
}

void TestKestrimAuthApp::rememberedTheme() {
    QFETCH(int, stored);
    QFETCH(bool, dark);
    uitest::MemoryPreferences preferences;
    if (stored >= 0)
        preferences.values.insert("dark_mode", stored == 1);
    KestrimAuthApp app(preferences);
    QVERIFY(!app.dark()); // light until the preference is read
    app.loadTheme();
    QCOMPARE(app.dark(), dark);
    QCOMPARE(preferences.values.size(), stored >= 0 ? 1 : 0); // reading writes nothing
}

void TestKestrimAuthApp::toggleFlipsAndRemembers() {
    uitest::MemoryPreferences preferences;
    KestrimAuthApp app(preferences);
    app.loadTheme();
    QSignalSpy changed(&app, &KestrimAuthApp::themeModeChanged);
    app.toggleTheme();
    QVERIFY(!app.dark());
    QCOMPARE(preferences.values.value("dark_mode"), false);
    app.toggleTheme();
    QVERIFY(app.dark());
    QCOMPARE(preferences.values.value("dark_mode"), true);
    QCOMPARE(changed.count(), 2);
}

void TestKestrimAuthApp::unsavedToggleStillApplies() {
    uitest::MemoryPreferences preferences;
    preferences.failWrites = true;
    KestrimAuthApp app(preferences);
    app.loadTheme();
    app.toggleTheme();
    QVERIFY(!app.dark());
    QVERIFY(preferences.values.isEmpty());
}

QTEST_GUILESS_MAIN(TestKestrimAuthApp)
#include "tst_kestrim_auth_app.moc"
