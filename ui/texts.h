#pragma once

#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrim {

class AppLocalizations;

// The catalogue in force, for QML: every parameterless text as a property (`Texts.emptyVault`),
// the texts with parameters as functions.
class Texts : public QQmlPropertyMap {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Texts(const AppLocalizations& catalogue, QObject* parent = nullptr);
    static Texts* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE QString deleteEntryContent(const QString& displayName) const;
    Q_INVOKABLE QString mergedEntries(int count) const;
    Q_INVOKABLE QString localeName() const;

private:
    const AppLocalizations& m_catalogue;
};

} // namespace kestrim
