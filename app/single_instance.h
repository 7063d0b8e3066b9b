#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace kestrim {

// One running app per user. The first start listens on a local socket; a later start finds it,
// hands over its arguments and ends, and the first one raises its window. Two instances would
// be two writers of the same vault, each overwriting the other's changes.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name`: the socket's name; defaultName() for the app, another one in tests.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // A name private to this user: a path in the user's runtime folder where there is one.
    static QString defaultName();

    enum class Role {
        Primary,   // this process is the app: it listens for later starts
        Secondary, // another instance runs and has received `arguments`: this one should end
        Alone,     // neither could be set up (no socket); the app runs without the guard
    };
    // Hands `arguments` to a running instance, or becomes the one that runs.
    Role claim(const QStringList& arguments);

signals:
    // A later start asked this instance to show itself, with its command-line arguments.
    void activationRequested(const QStringList& arguments);

private:
    void readConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace kestrim
