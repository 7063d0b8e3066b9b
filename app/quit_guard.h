#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace kestrim {

class VaultSession;

// Lets the app end only once the vault writes in flight have reached the secure store, so that
// closing the window right after an edit never loses it. It waits at most `bound`; giving up is
// logged.
class QuitGuard : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kDefaultBound{10};

    explicit QuitGuard(std::chrono::milliseconds bound = kDefaultBound, QObject* parent = nullptr);

    // Emits finished() once `vault` (which may be null: nothing to wait for) has no writes in
    // flight, at once when it has none. A second call while waiting changes nothing.
    void finishWhenSaved(VaultSession* vault);
    bool waiting() const { return m_waiting; }

signals:
    // `saved`: every write finished; false when the bound ran out first.
    void finished(bool saved);

private:
    void check();
    void finish(bool saved);

    QPointer<VaultSession> m_vault;
    QTimer m_bound;
    bool m_waiting = false;
};

} // namespace kestrim
