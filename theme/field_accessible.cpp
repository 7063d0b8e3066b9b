#include "theme/field_accessible.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickaccessibleattached_p.h>

namespace kestrim {

namespace {

class FieldAccessible : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const QString name = object()->property("spokenName").toString();
            if (!name.isEmpty())
                return name;
        }
        return QAccessibleQuickItem::text(kind);
    }
};

bool hasAccessibleAttached(const QObject* object) {
    for (const QObject* child : object->children()) {
        if (qobject_cast<const QQuickAccessibleAttached*>(child))
            return true;
    }
    return false;
}

QAccessibleInterface* fieldFactory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    // As Qt's own factory: only an item with an Accessible attached object is a node of its own.
    if (!item || !object->inherits("QQuickTextField") ||
        object->metaObject()->indexOfProperty("spokenName") < 0 || !hasAccessibleAttached(object))
        return nullptr;
    return new FieldAccessible(item);
}

// Asked before Qt Quick's own factory, which is the one installed last: ours goes (again) to the
// end of the list now and once a screen reader makes accessibility active.
class FieldFactoryLast : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        if (active)
            putLast();
    }
    static void putLast() {
        QAccessible::removeFactory(fieldFactory);
        QAccessible::installFactory(fieldFactory);
    }
};

} // namespace

void installFieldAccessibility() {
    static FieldFactoryLast observer;
    static const bool installed = [] {
        QAccessible::installActivationObserver(&observer);
        return true;
    }();
    Q_UNUSED(installed);
    FieldFactoryLast::putLast();
}

} // namespace kestrim
