// One app per user: a later start hands its arguments to the running one over a local socket.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using kestrim::SingleInstance;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void laterStartHandsOverAndEnds();
    void leftoverSocketOfACrashedRunIsTakenOver();
    void garbageFromAPeerStillOnlyRaises();

private:
    QTemporaryDir m_dir;
    QString name(const char* what) const { return m_dir.filePath(QString::fromLatin1(what)); }
};

void TestSingleInstance::laterStartHandsOverAndEnds() {
    SingleInstance first(name("instance"));
    QCOMPARE(first.claim({QStringLiteral("kestrim-auth")}), SingleInstance::Role::Primary);
    QSignalSpy raised(&first, &SingleInstance::activationRequested);

    for (const QStringList& arguments :
         {QStringList{QStringLiteral("kestrim-auth")},
          QStringList{QStringLiteral("kestrim-auth"), QStringLiteral("otpauth://totp/A?secret=B"),
                      QStringLiteral("ä ö ü")}}) {
        SingleInstance later(name("instance"));
        QCOMPARE(later.claim(arguments), SingleInstance::Role::Secondary);
        QVERIFY(raised.wait(5000) || !raised.isEmpty());
        QCOMPARE(raised.takeFirst().at(0).toStringList(), arguments);
    }
}

void TestSingleInstance::leftoverSocketOfACrashedRunIsTakenOver() {
    // What a crashed run leaves: the socket's path taken, nobody listening.
    QFile leftover(name("crashed"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance next(name("crashed"));
    QCOMPARE(next.claim({}), SingleInstance::Role::Primary);
    SingleInstance later(name("crashed"));
    QCOMPARE(later.claim({}), SingleInstance::Role::Secondary);
}

void TestSingleInstance::garbageFromAPeerStillOnlyRaises() {
    SingleInstance first(name("garbage"));
    QCOMPARE(first.claim({}), SingleInstance::Role::Primary);
    QSignalSpy raised(&first, &SingleInstance::activationRequested);
    QLocalSocket peer;
    peer.connectToServer(name("garbage"));
    QVERIFY(peer.waitForConnected(5000));
    peer.write(QByteArrayLiteral("\xff\xff\xff\x7f not a list of strings [\"a\", 1]"));
    peer.waitForBytesWritten(5000);
    peer.disconnectFromServer();
    QVERIFY(raised.wait(5000) || !raised.isEmpty());
    QCOMPARE(raised.takeFirst().at(0).toStringList(), QStringList());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
