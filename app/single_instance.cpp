#include "app/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcInstance, "kestrim.app.instance")

namespace kestrim {

namespace {
constexpr int kTimeoutMs = 2000;
// Arguments larger than this are not read: a local peer has no reason to send more.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    // The runtime folder (XDG_RUNTIME_DIR) belongs to the user alone. Without one (Windows,
    // where the name is a pipe) the user's name keeps the instances of two users apart.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("io.kestrim.auth.instance"));
    QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    user.remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
    return QStringLiteral("io.kestrim.auth.instance-") + user;
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments) {
    {
        QLocalSocket peer;
        peer.connectToServer(m_name);
        if (peer.waitForConnected(kTimeoutMs)) {
            peer.write(QJsonDocument(QJsonArray::fromStringList(arguments))
                           .toJson(QJsonDocument::Compact));
            peer.waitForBytesWritten(kTimeoutMs);
            peer.disconnectFromServer();
            return Role::Secondary;
        }
    }
    // Nobody answers: any socket file left is one a crashed instance did not remove.
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            qCWarning(lcInstance).noquote()
                << "Could not listen for later starts:" << m_server->errorString();
            delete m_server;
            m_server = nullptr;
            return Role::Alone;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::readConnection);
    return Role::Primary;
}

void SingleInstance::readConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message is complete when the peer has closed its end.
        const auto deliver = [this, socket] {
            if (socket->property("delivered").toBool())
                return;
            socket->setProperty("delivered", true);
            // A JSON array of strings; anything else raises the window with no arguments.
            const QJsonDocument message = QJsonDocument::fromJson(socket->read(kMaxMessageBytes));
            QStringList arguments;
            for (const QJsonValue& value : message.array()) {
                if (!value.isString()) {
                    arguments.clear();
                    break;
                }
                arguments.append(value.toString());
            }
            emit activationRequested(arguments);
        };
        connect(socket, &QLocalSocket::readChannelFinished, this, deliver);
        if (socket->state() != QLocalSocket::ConnectedState)
            deliver();
    }
}

} // namespace kestrim
