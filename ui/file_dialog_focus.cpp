/*
 * Moves keyboard focus into the file dialog that Qt Quick draws inside the window. It watches the
 * dialog's "visible" property through the meta-object system, waits one turn of the event loop
 * after it becomes true, then searches the window's overlay for the popup.
 */
#include "ui/file_dialog_focus.h"

#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace kestrim {

void FileDialogFocus::setDialog(QObject* dialog) {
    if (m_dialog == dialog)
        return;
    if (m_dialog)
        disconnect(m_dialog, nullptr, this, nullptr);
    m_dialog = dialog;
    if (dialog) {
        // The dialog is known only as a QObject, so its notify signal is looked up at run time. An
        // object without a notifying "visible" property is kept but never watched.
        const QMetaObject* type = dialog->metaObject();
        const int visible = type->indexOfProperty("visible");
        if (visible >= 0 && type->property(visible).hasNotifySignal()) {
            const QMetaMethod onVisible =
                metaObject()->method(metaObject()->indexOfMethod("onVisibleChanged()"));
            connect(dialog, type->property(visible).notifySignal(), this, onVisible);
        }
    }
    emit dialogChanged();
}

void FileDialogFocus::onVisibleChanged() {
    if (m_dialog && m_dialog->property("visible").toBool()) {
        // Once the dialog's popup has been shown.
        QTimer::singleShot(0, this, &FileDialogFocus::focusOwnDialog);
    }
}

void FileDialogFocus::focusOwnDialog() {
    // Checked again because the dialog may have closed or been destroyed before the timer fired.
    if (!m_dialog || !m_dialog->property("visible").toBool())
        return;
    auto* window =
        qobject_cast<QQuickWindow*>(m_dialog->property("parentWindow").value<QWindow*>());
    // The overlay is a sibling of the content item, hence the search among the children of their
    // common parent.
    if (!window || !window->contentItem() || !window->contentItem()->parentItem())
        return;
    // Qt's own dialog is a popup in the window's overlay; its file list takes the focus within.
    for (QQuickItem* layer : window->contentItem()->parentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        for (QQuickItem* item : layer->childItems()) {
            QObject* popup = item->parent();
            if (!item->isVisible() || !popup || !popup->inherits("QQuickFileDialogImpl"))
                continue;
            popup->setProperty("focus", true);
            item->forceActiveFocus(Qt::PopupFocusReason);
            return;
        }
    }
}

} // namespace kestrim
