/*
 * Shows queued texts one at a time, with one single-shot timer measuring first the display time
 * and then the pause after it.
 */
#include "ui/message_queue.h"

namespace kestrim {

MessageQueue::MessageQueue(QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_shown) {
            // Hide, keep the text for the exit animation, then pause before the next one.
            m_shown = false;
            m_inGap = true;
            emit changed();
            m_timer.start(kGapMs);
            return;
        }
        m_inGap = false;
        showNext();
    });
}

void MessageQueue::show(const QString& text, int durationMs) {
    m_queue.enqueue({text, durationMs > 0 ? durationMs : kStandardDurationMs});
    // While a text or its pause is running, the timer will reach the new message; calling
    // showNext() then would cut the current one short.
    if (!m_shown && !m_inGap)
        showNext();
}

void MessageQueue::showNext() {
    if (m_queue.isEmpty())
        return;
    const Message message = m_queue.dequeue();
    m_text = message.text;
    m_shown = true;
    emit changed();
    m_timer.start(message.durationMs);
}

} // namespace kestrim
