/*
 * Delays the end of the app while a vault has saves pending. finishWhenSaved() begins the wait,
 * check() looks again whenever the vault signals, and a single-shot timer caps it. Each way out
 * goes through finish(), which resets the state before emitting the result.
 */
#include "app/quit_guard.h"

#include "ui/vault_session.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcQuit, "kestrim.app.quit")

namespace kestrim {

QuitGuard::QuitGuard(std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent) {
    m_bound.setSingleShot(true);
    m_bound.setInterval(bound);
    connect(&m_bound, &QTimer::timeout, this, [this] {
        qCWarning(lcQuit) << "Ending although" << (m_vault ? m_vault->pendingSaves() : 0)
                          << "writes of the vault have not finished after"
                          << m_bound.interval() / 1000 << "s";
        finish(false);
    });
}

void QuitGuard::finishWhenSaved(VaultSession* vault) {
    if (m_waiting)
        return;
    m_waiting = true;
    m_vault = vault;
    if (m_vault) {
        connect(m_vault, &VaultSession::pendingSavesChanged, this, &QuitGuard::check);
        connect(m_vault, &QObject::destroyed, this, &QuitGuard::check);
        if (m_vault->pendingSaves() > 0) {
            qCInfo(lcQuit) << "Waiting for" << m_vault->pendingSaves()
                           << "writes of the vault before ending";
            m_bound.start();
            return;
        }
    }
    finish(true);
}

void QuitGuard::check() {
    if (!m_waiting)
        return;
    // A QPointer is already null when destroyed() is emitted, which is how this slot tells the
    // vault's end from a changed count.
    if (!m_vault) {
        // The vault is gone and its writes with it: nothing more will finish.
        finish(false);
        return;
    }
    if (m_vault->pendingSaves() == 0) {
        qCInfo(lcQuit) << "The vault's writes have finished";
        finish(true);
    }
}

void QuitGuard::finish(bool saved) {
    m_bound.stop();
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    // Cleared before the signal, so a directly connected slot can start a new wait.
    m_waiting = false;
    emit finished(saved);
}

} // namespace kestrim
