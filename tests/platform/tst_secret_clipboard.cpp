// Codes on the clipboard: marked as secrets for clipboard managers, cleared after a while unless
// the user has copied something else since.
#include "platform/secret_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using kestrim::SecretClipboard;
using namespace std::chrono_literals;

// These tests work on the application's real clipboard, which they all share.
class TestSecretClipboard : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and data row, so text left by one cannot satisfy the next.
    void init() { QGuiApplication::clipboard()->clear(); }
    void copiedCodeIsMarkedSecret();
    void clearedOnlyIfStillThere_data();
    void clearedOnlyIfStillThere();
    void zeroKeepsTheCode();
};

void TestSecretClipboard::copiedCodeIsMarkedSecret() {
    SecretClipboard clipboard;
    clipboard.copy(QStringLiteral("876250"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), QStringLiteral("876250"));
    // The hint is an extra format beside the plain text, so pasting still works as usual.
    QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    QVERIFY(clipboard.clearingPending());
    QCOMPARE(clipboard.clearAfter(), std::chrono::milliseconds(30s));
}

void TestSecretClipboard::clearedOnlyIfStillThere_data() {
    QTest::addColumn<QString>("copiedMeanwhile"); // empty: nothing
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<QString>("left");
    QTest::newRow("still ours") << "" << true << "";
    QTest::newRow("user copied text since") << "shopping list" << false << "shopping list";
    // Ownership is judged by the text: identical digits count as the copied code and are cleared,
    // whoever put them there.
    QTest::newRow("same digits copied by the user") << "876250" << true << "";
}

void TestSecretClipboard::clearedOnlyIfStillThere() {
    QFETCH(QString, copiedMeanwhile);
    QFETCH(bool, cleared);
    QFETCH(QString, left);
    SecretClipboard clipboard;
    // Replaces the default of 30 seconds so that the test need not wait that long.
    clipboard.setClearAfter(20ms);
    QSignalSpy expired(&clipboard, &SecretClipboard::expired);
    clipboard.copy(QStringLiteral("876250"));
    if (!copiedMeanwhile.isEmpty())
        QGuiApplication::clipboard()->setText(copiedMeanwhile);
    QVERIFY(expired.wait(5000));
    // The signal comes in both cases; its argument tells whether the clipboard was cleared or left
    // to the user's newer text.
    QCOMPARE(expired.at(0).at(0).toBool(), cleared);
    QCOMPARE(QGuiApplication::clipboard()->text(), left);
}

void TestSecretClipboard::zeroKeepsTheCode() {
    SecretClipboard clipboard;
    clipboard.setClearAfter(0ms);
    clipboard.copy(QStringLiteral("123456"));
    // Zero means that no clearing is scheduled, not that the code is cleared at once.
    QVERIFY(!clipboard.clearingPending());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123456"));
}

QTEST_MAIN(TestSecretClipboard)
#include "tst_secret_clipboard.moc"
