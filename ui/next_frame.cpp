/*
 * Waits for a window's next buffer swap through one-shot connections: to windowChanged while the
 * item has no window, then to that window's frameSwapped.
 */
#include "ui/next_frame.h"

#include <QQuickWindow>

namespace kestrim {

void afterNextFrame(QQuickItem* view, QObject* context, std::function<void()> action) {
    if (!view) {
        action();
        return;
    }
    const auto onWindow = [context, action](QQuickWindow* window) {
        // Queued: the signal comes from the render thread under the threaded render loop.
        QObject::connect(window, &QQuickWindow::frameSwapped, context, action,
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        // Asks for a frame: an idle window swaps none by itself, so the action could wait
        // indefinitely.
        window->update();
    };
    if (QQuickWindow* window = view->window()) {
        onWindow(window);
        return;
    }
    QObject::connect(
        view, &QQuickItem::windowChanged, context,
        [onWindow](QQuickWindow* window) {
            if (window)
                onWindow(window);
        },
        Qt::SingleShotConnection);
}

void NextFrame::request(QQuickItem* view) {
    afterNextFrame(view, this, [this] { emit shown(); });
}

} // namespace kestrim
