/*
 * A focus scope that can be covered by something above it: while covered it is disabled, reports
 * no accessible children, and gets its focus back once uncovered. Focus changes in the window feed
 * noteFocus, which remembers the last focused item inside the layer and the scopes around it;
 * setCovered(false) schedules restoreFocus, which picks the best of them still usable.
 * LayerAccessible reads the covered flag on each query, so the accessible tree follows it without
 * a state of its own.
 */
#include "ui/coverable_layer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>
#include <QTimer>

namespace kestrim {

namespace {

// An item is a node of its own in Qt Quick's accessible tree once QML has given it an
// Accessible attached object (Accessible.name, role, ...), which lives as its child.
bool isAccessibleNode(const QQuickItem* item) {
    // Compared by class name because the attached type is private to Qt Quick and cannot be named
    // in a cast.
    for (const QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return true;
    }
    return false;
}

// The items under `item` that are nodes of their own, as Qt Quick counts them: an item that is
// none gives its children in its place.
void collectNodes(QQuickItem* item, QList<QQuickItem*>& nodes) {
    // The search stops at each node it finds: what lies below that node is reported by the node's
    // own interface, and going deeper would list it twice.
    for (QQuickItem* child : item->childItems()) {
        if (isAccessibleNode(child))
            nodes.append(child);
        else
            collectNodes(child, nodes);
    }
}

// The layer's node: the same as Qt Quick's for an item, but without children while covered.
class LayerAccessible : public QAccessibleObject {
public:
    explicit LayerAccessible(CoverableLayer* layer)
        : QAccessibleObject(layer) {}

    // The cast holds because the factory creates this interface for a CoverableLayer only.
    CoverableLayer* layer() const { return static_cast<CoverableLayer*>(object()); }

    QWindow* window() const override { return layer()->window(); }

    // Mirrors collectNodes upwards: ancestors that are not nodes are skipped, and the window is
    // the parent when none is found below its content item. If the two disagreed, a screen reader
    // could go down to the layer but not back.
    QAccessibleInterface* parent() const override {
        QQuickWindow* window = layer()->window();
        const QQuickItem* root = window ? window->contentItem() : nullptr;
        for (QQuickItem* item = layer()->parentItem(); item; item = item->parentItem()) {
            if (item == root)
                break;
            if (isAccessibleNode(item))
                return QAccessible::queryAccessibleInterface(item);
        }
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }

    // Built anew on each call, so an index holds only until the item tree or the covered flag
    // changes.
    QList<QQuickItem*> nodes() const {
        QList<QQuickItem*> found;
        if (!layer()->covered())
            collectNodes(layer(), found);
        return found;
    }
    int childCount() const override { return int(nodes().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QQuickItem*> found = nodes();
        if (index < 0 || index >= found.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(found.at(index));
    }
    // An interface whose object is not an item casts to null, which the list does not contain, so
    // it too gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(nodes().indexOf(qobject_cast<QQuickItem*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QList<QQuickItem*> found = nodes();
        // Goes backwards because later siblings are painted over earlier ones at equal z, so the
        // topmost match wins.
        for (auto it = found.crbegin(); it != found.crend(); ++it) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(*it);
            if (node && !node->state().invisible && node->rect().contains(x, y))
                return node;
        }
        return nullptr;
    }

    QString text(QAccessible::Text kind) const override {
        const char* property = kind == QAccessible::Name          ? "name"
                               : kind == QAccessible::Description ? "description"
                                                                  : nullptr;
        if (!property)
            return {};
        for (const QObject* child : layer()->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child->property(property).toString();
        }
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Pane; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const QQuickWindow* window = layer()->window();
        state.invisible =
            layer()->covered() || !layer()->isVisible() || !window || !window->isVisible();
        state.disabled = !layer()->isEnabled();
        return state;
    }
    QRect rect() const override {
        const QQuickWindow* window = layer()->window();
        if (!window || !layer()->isVisible())
            return {};
        // The position is rounded while the size is cut: x 10.6 becomes 11, a width of 200.9
        // becomes 200.
        const QPointF topLeft = layer()->mapToScene(QPointF(0, 0));
        return {window->mapToGlobal(topLeft.toPoint()),
                QSize(int(layer()->width()), int(layer()->height()))};
    }
};

// Returning null for other objects lets Qt go on to the next factory.
QAccessibleInterface* layerAccessibleFactory(const QString&, QObject* object) {
    if (auto* layer = qobject_cast<CoverableLayer*>(object))
        return new LayerAccessible(layer);
    return nullptr;
}

} // namespace

// Each layer installs the factory, but Qt keeps a given one once, however often it is installed.
CoverableLayer::CoverableLayer(QQuickItem* parent)
    : QQuickItem(parent) {
    // After Qt Quick's own, so that it is asked first for a layer.
    QAccessible::installFactory(layerAccessibleFactory);
    setFlag(ItemIsFocusScope);
}

CoverableLayer::~CoverableLayer() = default;

// The order matters: noteFocus ignores calls once m_covered is set, so it runs first. The flag is
// then set before the layer is disabled, so the focus change this causes cannot overwrite what was
// noted.
void CoverableLayer::setCovered(bool covered) {
    if (m_covered == covered)
        return;
    if (covered)
        noteFocus(); // before the layer lets go of it
    m_covered = covered;
    setEnabled(!covered);
    // Tells assistive tools that the children have changed; the flag is already updated, so a
    // query in response sees the new list.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
    emit coveredChanged();
    if (!covered) {
        // Once whatever covered it has let go of the focus it held.
        QTimer::singleShot(0, this, &CoverableLayer::restoreFocus);
    }
}

// Tries the last focused item, then its enclosing scopes from the innermost outwards, then the
// layer itself. A layer covered again before the timer fires is left alone.
void CoverableLayer::restoreFocus() {
    if (m_covered || !isVisible())
        return;
    const auto usable = [this](const QQuickItem* item) {
        // An item may have been deleted, hidden, disabled or moved out of the layer since it was
        // noted, so each of these is checked again.
        return item && item->isVisible() && item->isEnabled() && holds(item);
    };
    if (usable(m_lastFocus)) {
        m_lastFocus->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    for (const QPointer<QQuickItem>& scope : std::as_const(m_lastFocusScopes)) {
        if (usable(scope)) {
            scope->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
    }
    forceActiveFocus(Qt::OtherFocusReason);
}

void CoverableLayer::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange)
        watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

// Follows the layer from window to window; the old connection is cut so that focus changes there
// no longer count. The window is null when the layer leaves the scene.
void CoverableLayer::watchWindow(QQuickWindow* window) {
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (window)
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &CoverableLayer::noteFocus);
}

void CoverableLayer::noteFocus() {
    if (m_covered || !m_window)
        return;
    QQuickItem* item = m_window->activeFocusItem();
    // Focus that goes nowhere, to the layer itself or outside it keeps the earlier note, which is
    // more use when restoring.
    if (!item || item == this || !holds(item))
        return;
    m_lastFocus = item;
    m_lastFocusScopes.clear();
    // Gathers scopes from the inside out: a field in a list scope within a page scope gives list,
    // then page, the order restoreFocus tries them in.
    for (QQuickItem* p = item->parentItem(); p && p != this; p = p->parentItem()) {
        if (p->isFocusScope())
            m_lastFocusScopes.append(p);
    }
}

// Counts the layer as holding itself, which is why noteFocus excludes it separately; a null item
// gives false.
bool CoverableLayer::holds(const QQuickItem* item) const {
    for (const QQuickItem* p = item; p; p = p->parentItem()) {
        if (p == this)
            return true;
    }
    return false;
}

} // namespace kestrim
