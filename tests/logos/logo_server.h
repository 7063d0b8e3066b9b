#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A tiny HTTP/1.1 server on 127.0.0.1 serving logo fixtures. Each request is answered and
// the connection closed. Paths under /held/ wait until release() is called.
//   /icons/<slug>/<colour>  SVG for the slugs in svgSlugs, 404 otherwise
//   /s2/favicons?domain=D   PNG when D is in pngDomains, a text body for "text.test", 404 else
//   /svg /png /text /html /broken-svg /big /missing /redirect-png   fixed fixtures
class LogoServer : public QObject {
    Q_OBJECT
public:
    explicit LogoServer(QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    // Requests seen for a path with its query ("/png", "/s2/favicons?domain=a&sz=64").
    Q_INVOKABLE int hits(const QString& target) const { return m_hits.value(target); }
    Q_INVOKABLE int totalHits() const;
    Q_INVOKABLE int heldCount() const { return int(m_held.size()); }
    // Answers every held request.
    Q_INVOKABLE void release();

    QStringList svgSlugs{QStringLiteral("github")};
    QStringList pngDomains;

    static QByteArray svgFixture();
    // 8 x 4 pixels, opaque red.
    static QByteArray pngFixture();

private:
    struct Reply {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
    };

    void onReadyRead(QTcpSocket* socket);
    Reply route(const QByteArray& target) const;
    static void send(QTcpSocket* socket, const Reply& reply);

    QTcpServer m_server;
    QHash<QString, int> m_hits;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
};
