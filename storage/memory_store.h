#pragma once

#include "storage/secret_store.h"

#include <QHash>
#include <QStringList>
#include <optional>

namespace kestrim {

// An in-memory SecretStore for tests, with switches for the store's failure modes.
//
// Each operation takes effect when it is called, in call order, and completes on a later turn of
// the event loop (at once when there is no application object), like the real store, so code that
// awaits it really suspends.
class MemoryStore final : public SecretStore {
public:
    MemoryStore() = default;
    explicit MemoryStore(QHash<QString, QString> values)
        : m_values(std::move(values)) {}

    QCoro::Task<StoreReply> read(QString key) override;
    QCoro::Task<StoreReply> write(QString key, QString value) override;
    QCoro::Task<StoreReply> remove(QString key) override;

    // The next operation of that kind answers Failed with this text and changes nothing.
    void failNextRead(QString error = QStringLiteral("Simulated read failure"));
    void failNextWrite(QString error = QStringLiteral("Simulated write failure"));
    void failNextRemove(QString error = QStringLiteral("Simulated remove failure"));

    // Behaves like a locked keyring that cannot prompt: reads answer NotFound, writes fail with
    // access denied, removes answer Ok and leave the value in place.
    void setLocked(bool locked) { m_locked = locked; }
    // With a locked store: the next write unlocks it first, as when the keyring asks the user
    // for its password and gets it.
    void setUnlocksOnWrite(bool unlocks) { m_unlocksOnWrite = unlocks; }

    bool contains(const QString& key) const { return m_values.contains(key); }
    QString value(const QString& key) const { return m_values.value(key); }
    void setValue(const QString& key, const QString& value) { m_values.insert(key, value); }
    const QHash<QString, QString>& values() const { return m_values; }

    // Every operation in call order, as "read key", "write key" or "remove key" (never values).
    const QStringList& journal() const { return m_journal; }
    // Operations of every memory store that have not answered yet (each answers on the next turn
    // of the event loop). A test waits for none before it ends: an operation the event loop never
    // resumes is never freed.
    static int pendingOperations();
    void clearJournal() { m_journal.clear(); }

private:
    QHash<QString, QString> m_values;
    QStringList m_journal;
    std::optional<QString> m_readFailure;
    std::optional<QString> m_writeFailure;
    std::optional<QString> m_removeFailure;
    bool m_locked = false;
    bool m_unlocksOnWrite = false;
};

} // namespace kestrim
