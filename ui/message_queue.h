#pragma once

#include <QObject>
#include <QQueue>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace kestrim {

// Transient messages at the bottom of the home screen. One shows at a time; a message that
// arrives while another is showing waits for it.
class MessageQueue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home screen")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)

public:
    static constexpr int kStandardDurationMs = 4000;
    // Time between one message leaving and the next appearing, so that two equal messages in a
    // row are seen as two.
    static constexpr int kGapMs = 250;

    explicit MessageQueue(QObject* parent = nullptr);

    QString text() const { return m_text; }
    bool shown() const { return m_shown; }
    int pending() const { return int(m_queue.size()); }

    Q_INVOKABLE void show(const QString& text, int durationMs = kStandardDurationMs);

signals:
    void changed();

private:
    void showNext();

    struct Message {
        QString text;
        int durationMs;
    };
    QQueue<Message> m_queue;
    QTimer m_timer;
    QString m_text;
    bool m_shown = false;
    bool m_inGap = false;
};

} // namespace kestrim
