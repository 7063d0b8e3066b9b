#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kestrim {

// A part of the window that another can cover: the home screen behind the locked page, its
// cards behind the cloud page or a dialog. While `covered` the layer is out of reach, whatever
// covers it:
// - it is disabled, so nothing in it takes a key, a click, a drop or the Tab focus, and its
//   `enabled` (which everything inside reads, shortcuts and link hand-over included) is false;
// - its accessible node has no children, so a screen reader can neither read nor press what is
//   underneath;
// - the control in it that had the keyboard focus is remembered and gets it back once the layer
//   is uncovered (the focus scope around it when that control has gone meanwhile, else the
//   layer itself).
// Give it an Accessible.name: that makes it a node of its own in the accessible tree.
class CoverableLayer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged)

public:
    explicit CoverableLayer(QQuickItem* parent = nullptr);
    ~CoverableLayer() override;

    bool covered() const { return m_covered; }
    void setCovered(bool covered);

    // Gives the keyboard focus back to what had it before the layer was covered.
    Q_INVOKABLE void restoreFocus();

signals:
    void coveredChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void watchWindow(QQuickWindow* window);
    void noteFocus();
    bool holds(const QQuickItem* item) const;

    bool m_covered = false;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_lastFocus;
    // The focus scopes around it, innermost first (a card's list, say).
    QList<QPointer<QQuickItem>> m_lastFocusScopes;
};

} // namespace kestrim
