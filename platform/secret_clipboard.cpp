/*
 * Copies a text with a secrecy hint, remembers it, and starts a single-shot timer whose end
 * compares the clipboard with the remembered text. Each copy replaces that text and restarts the
 * delay, so only the latest copy is tracked.
 */
#include "platform/secret_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kestrim {

namespace {
const QString kSecretHintType = QStringLiteral("x-kde-passwordManagerHint");
}

SecretClipboard::SecretClipboard(QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SecretClipboard::expire);
}

void SecretClipboard::copy(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(kSecretHintType, QByteArrayLiteral("secret"));
    clipboard->setMimeData(data); // the clipboard owns it
    m_copied = text;
    // With no delay the timer is stopped, or one started by an earlier copy would clear this text.
    if (m_clearAfter.count() > 0)
        m_timer.start(m_clearAfter);
    else
        m_timer.stop();
}

void SecretClipboard::expire() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool stillOurs = clipboard && !m_copied.isEmpty() && clipboard->text() == m_copied;
    if (stillOurs)
        clipboard->clear();
    m_copied.clear();
    emit expired(stillOurs);
}

} // namespace kestrim
