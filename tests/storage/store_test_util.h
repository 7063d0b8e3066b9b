#pragma once

#include "storage/secret_store.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

namespace storetest {

// "Ok", "Ok:<value>" (reads), "NotFound" or "Failed", so whole sequences compare in one QCOMPARE.
inline QString describe(const kestrim::StoreReply& reply, bool withValue) {
    using Status = kestrim::StoreReply::Status;
    switch (reply.status) {
    case Status::Ok:
        return withValue ? QStringLiteral("Ok:") + reply.value : QStringLiteral("Ok");
    case Status::NotFound:
        return QStringLiteral("NotFound");
    case Status::Failed:
        return QStringLiteral("Failed");
    }
    return {};
}

// Runs a script of operations ("write KEY VALUE", "read KEY", "remove KEY"), all issued before any
// is awaited. Returns the described replies in issue order and, in `completion`, the indexes of
// the operations in the order they completed.
inline QStringList runOverlapping(kestrim::SecretStore& store, const QStringList& script,
                                  QList<int>& completion) {
    auto track = [](QCoro::Task<kestrim::StoreReply> op, QList<int>* done,
                    int index) -> QCoro::Task<kestrim::StoreReply> {
        kestrim::StoreReply reply = co_await std::move(op);
        done->append(index);
        co_return reply;
    };
    std::vector<QCoro::Task<kestrim::StoreReply>> tasks;
    QList<bool> isRead;
    for (const QString& line : script) {
        const QStringList words = line.split(QLatin1Char(' '));
        const int index = int(tasks.size());
        if (words[0] == QLatin1String("write")) {
            tasks.push_back(track(store.write(words[1], words[2]), &completion, index));
        } else if (words[0] == QLatin1String("read")) {
            tasks.push_back(track(store.read(words[1]), &completion, index));
        } else {
            tasks.push_back(track(store.remove(words[1]), &completion, index));
        }
        isRead << (words[0] == QLatin1String("read"));
    }
    QStringList replies;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        replies << describe(QCoro::waitFor(tasks[i]), isRead[int(i)]);
    }
    return replies;
}

inline QList<int> issueOrder(qsizetype count) {
    QList<int> order;
    for (int i = 0; i < count; ++i) {
        order << i;
    }
    return order;
}

// Scripts for runOverlapping, each issued whole before anything is awaited, with the replies of a
// store that applies operations one after the other in issue order.
inline void addOverlappingRows() {
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("two writes to one key: the later wins")
        << QStringList{"write a first", "write a second", "read a"}
        << QStringList{"Ok", "Ok", "Ok:second"};
    QTest::newRow("writes to two keys: both survive")
        << QStringList{"write a 1", "write b 1", "write a 2", "write b 2", "read a", "read b"}
        << QStringList{"Ok", "Ok", "Ok", "Ok", "Ok:2", "Ok:2"};
    QTest::newRow("read, write, read")
        << QStringList{"read a", "write a x", "read a"} << QStringList{"NotFound", "Ok", "Ok:x"};
    QTest::newRow("write, remove, write")
        << QStringList{"write a x", "remove a", "read a", "write a y", "read a"}
        << QStringList{"Ok", "Ok", "NotFound", "Ok", "Ok:y"};
    QTest::newRow("removing a missing key, then writing it")
        << QStringList{"remove a", "remove a", "write a y", "read a"}
        << QStringList{"Ok", "Ok", "Ok", "Ok:y"};
}

} // namespace storetest
