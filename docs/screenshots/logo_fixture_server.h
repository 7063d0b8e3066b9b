#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace kestrim::shots {

// A loopback HTTP/1.1 server (127.0.0.1, a free port) standing in for the two logo services, so
// screens show logos without going online. Every picture is a plain shape drawn here:
//   GET /icons/<slug>/<rrggbb>          an SVG shape in that colour, chosen by the slug
//   GET /s2/favicons?domain=<d>&sz=<n>  a PNG badge, colour and shape chosen by the domain
// Anything else answers 404. Each connection carries one request and is then closed.
class LogoFixtureServer : public QObject {
    Q_OBJECT

public:
    explicit LogoFixtureServer(QObject* parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    // Base addresses to put into ServiceIconSettings.
    QUrl brandIconBaseUrl() const;
    QUrl faviconBaseUrl() const;
    int requestsServed() const { return m_served; }

    static QByteArray brandIconSvg(const QString& slug, const QString& colour);
    static QByteArray faviconPng(const QString& domain, int side);

private:
    void onReadyRead(QTcpSocket* socket);

    QTcpServer m_server;
    int m_served = 0;
};

} // namespace kestrim::shots
