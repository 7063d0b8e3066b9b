#include "ui/message_queue.h"

#include <QSignalSpy>
#include <QTest>

using kestrim::MessageQueue;

class TestMessageQueue : public QObject {
    Q_OBJECT
private slots:
    void messagesWaitForEachOther();
};

void TestMessageQueue::messagesWaitForEachOther() {
    MessageQueue queue;
    QStringList seen;
    connect(&queue, &MessageQueue::changed, this, [&] {
        if (queue.shown())
            seen << queue.text();
    });
    queue.show("first", 100);
    queue.show("second", 100);
    queue.show("second", 100); // equal messages in a row are shown twice
    QCOMPARE(queue.text(), QString("first"));
    QCOMPARE(queue.pending(), 2);
    QTRY_COMPARE(seen, (QStringList{"first", "second", "second"}));
    QTRY_VERIFY(!queue.shown());
    QCOMPARE(queue.pending(), 0);
    // Without a time of its own a message takes the standard time.
    queue.show("standard", 0);
    QTRY_VERIFY(queue.shown());
    QCOMPARE(queue.text(), QString("standard"));
}

QTEST_GUILESS_MAIN(TestMessageQueue)
#include "tst_message_queue.moc"
