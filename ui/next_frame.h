#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrim {

// Runs `action` on `context`'s thread once `view`'s window has put its next frame on screen (at
// once when `view` is null; when `view` has no window yet, after the first frame of the window
// it gets). Nothing runs when `context` is gone by then.
void afterNextFrame(QQuickItem* view, QObject* context, std::function<void()> action);

// The same for QML: request(view) emits shown() once, after the next frame of view's window.
// Lets a screen put off work that is not needed for what it shows first.
class NextFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    Q_INVOKABLE void request(QQuickItem* view);

signals:
    void shown();
};

} // namespace kestrim
