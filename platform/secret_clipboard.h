#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace kestrim {

// Puts codes on the system clipboard as secrets: marked for clipboard managers
// (x-kde-passwordManagerHint: secret, so they keep no history of it) and cleared after a while,
// but only if the clipboard still holds that very code (never what the user copied since).
class SecretClipboard : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kDefaultClearAfter{30};

    explicit SecretClipboard(QObject* parent = nullptr);

    // 0 keeps copied codes on the clipboard.
    void setClearAfter(std::chrono::milliseconds delay) { m_clearAfter = delay; }
    std::chrono::milliseconds clearAfter() const { return m_clearAfter; }

    void copy(const QString& text);
    // Whether a copied code is waiting to be cleared.
    bool clearingPending() const { return m_timer.isActive(); }

signals:
    // The clearing time of the last copy has come; `cleared` says whether the clipboard still
    // held it (and was emptied).
    void expired(bool cleared);

private:
    void expire();

    std::chrono::milliseconds m_clearAfter = kDefaultClearAfter;
    QTimer m_timer;
    QString m_copied;
};

} // namespace kestrim
