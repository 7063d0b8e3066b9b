/*
 * Answers each operation from a hash held in memory. A QCoro task runs at the call up to its first
 * wait, so an operation notes itself in the journal, touches the hash and fixes its reply before
 * it waits on NextTurn; calls made meanwhile cannot change that reply. A failure set for the next
 * operation of a kind decides the reply ahead of the lock and the hash. The count of pending
 * operations is shared by all stores.
 */
#include "storage/memory_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>

namespace kestrim {

namespace {

// Resumes the awaiting coroutine from the event loop; queued calls run in the order posted.
struct NextTurn {
    // Without an application object there is no loop to resume from, so the coroutine goes
    // straight on.
    bool await_ready() const noexcept { return QCoreApplication::instance() == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

int g_pendingOperations = 0;

// Counts an operation from its start until its answer.
struct Pending {
    Pending() { ++g_pendingOperations; }
    // The counter object lives in the coroutine frame, so an operation that is never resumed stays
    // counted.
    ~Pending() { --g_pendingOperations; }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

std::optional<QString> take(std::optional<QString>& failure) {
    // Empties the switch as it reads it, so one set failure hits one operation.
    return std::exchange(failure, std::nullopt);
}

} // namespace

int MemoryStore::pendingOperations() {
    return g_pendingOperations;
}

QCoro::Task<StoreReply> MemoryStore::read(QString key) {
    const Pending pending;
    m_journal << QStringLiteral("read ") + key;
    StoreReply reply;
    if (const auto error = take(m_readFailure)) {
        reply = StoreReply::failure(*error);
    } else if (m_locked || !m_values.contains(key)) {
        // A locked store hides a key it holds behind the same answer as an absent one.
        reply = StoreReply::missing();
    } else {
        reply = StoreReply::success(m_values.value(key));
    }
    co_await NextTurn{};
    co_return reply;
}

QCoro::Task<StoreReply> MemoryStore::write(QString key, QString value) {
    const Pending pending;
    m_journal << QStringLiteral("write ") + key;
    if (m_locked && m_unlocksOnWrite)
        m_locked = false;
    StoreReply reply;
    if (const auto error = take(m_writeFailure)) {
        reply = StoreReply::failure(*error);
    } else if (m_locked) {
        reply = StoreReply::failure(QStringLiteral("Access to keychain denied"));
    } else {
        m_values.insert(key, value);
        reply = StoreReply::success();
    }
    co_await NextTurn{};
    co_return reply;
}

QCoro::Task<StoreReply> MemoryStore::remove(QString key) {
    const Pending pending;
    m_journal << QStringLiteral("remove ") + key;
    StoreReply reply;
    if (const auto error = take(m_removeFailure)) {
        reply = StoreReply::failure(*error);
    } else {
        if (!m_locked) {
            m_values.remove(key);
        }
        reply = StoreReply::success();
    }
    co_await NextTurn{};
    co_return reply;
}

void MemoryStore::failNextRead(QString error) {
    m_readFailure = std::move(error);
}

void MemoryStore::failNextWrite(QString error) {
    m_writeFailure = std::move(error);
}

void MemoryStore::failNextRemove(QString error) {
    m_removeFailure = std::move(error);
}

} // namespace kestrim
