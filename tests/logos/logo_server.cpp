/*
 * Collects the bytes of each connection until the blank line that ends an HTTP header, counts the
 * request target, and picks a fixed reply by path. The reply is sent at once or, for held paths,
 * parked until release(). Everything runs on signals in the owner's thread, so a test has to keep
 * its event loop turning to get an answer.
 */
#include "logo_server.h"

#include <QBuffer>
#include <QImage>
#include <QUrlQuery>

LogoServer::LogoServer(QObject* parent)
    : QObject(parent) {
    // No port is given, so the system picks a free one and baseUrl() has to be asked for it.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // A socket can therefore vanish while its reply is parked, which is why m_held keeps
            // QPointers.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString LogoServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

int LogoServer::totalHits() const {
    int total = 0;
    for (int n : m_hits)
        total += n;
    return total;
}

// The root has no width or height, so the natural size of 24 x 24 comes from the viewBox.
QByteArray LogoServer::svgFixture() {
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                             "<rect width=\"24\" height=\"24\" fill=\"#000000\"/></svg>\n");
}

QByteArray LogoServer::pngFixture() {
    // Twice as wide as high, so that fitting it into a square leaves visible bands.
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A header may arrive in pieces. What has come so far is kept in a property of the socket, so
// connections do not mix their data.
void LogoServer::onReadyRead(QTcpSocket* socket) {
    QByteArray data = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", data);
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // "GET /png HTTP/1.1" gives three parts, of which the middle one is the target.
    const QList<QByteArray> requestLine = data.left(data.indexOf("\r\n")).split(' ');
    socket->setProperty("buffer", QByteArray());
    if (requestLine.size() != 3) {
        send(socket, Reply{400, "text/plain", "bad request", {}});
        return;
    }
    const QByteArray target = requestLine.at(1);
    // Counted on arrival under the full target, with query and /held prefix, so a parked request
    // already shows in hits().
    ++m_hits[QString::fromLatin1(target)];
    const Reply reply = route(target);
    if (target.startsWith("/held/"))
        m_held.append({QPointer<QTcpSocket>(socket), reply});
    else
        send(socket, reply);
}

LogoServer::Reply LogoServer::route(const QByteArray& rawTarget) const {
    QByteArray target = rawTarget;
    // Removes "/held" but keeps the slash after it: "/held/png?once" becomes "/png?once", and the
    // path is then "/png".
    if (target.startsWith("/held"))
        target = target.mid(5);
    const QByteArray path =
        target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));

    if (path == "/svg")
        return {200, "image/svg+xml", svgFixture(), {}};
    if (path == "/png")
        return {200, "image/png", pngFixture(), {}};
    if (path == "/text")
        return {200, "text/plain", "not a picture", {}};
    if (path == "/html")
        return {200, "text/html", "<!DOCTYPE html><html><body>Not found</body></html>", {}};
    if (path == "/broken-svg")
        return {200, "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect", {}};
    // 2 * 1024 * 1024 gives 2097152 spaces before the fixture, enough to pass the size limit the
    // cache test relies on.
    if (path == "/big")
        return {200, "image/svg+xml", QByteArray(2 * 1024 * 1024, ' ') + svgFixture(), {}};
    // The client follows this with a second request, which is counted separately under "/png".
    if (path == "/redirect-png")
        return {302, "text/plain", "moved", "/png"};

    if (path.startsWith("/icons/")) {
        const QList<QByteArray> parts = path.split('/'); // "", "icons", slug, colour
        if (parts.size() == 4 && svgSlugs.contains(QString::fromLatin1(parts.at(2))))
            return {200, "image/svg+xml", svgFixture(), {}};
    }
    if (path == "/s2/favicons") {
        // Skips the path and the question mark. Without a query the position lies past the end and
        // mid() returns nothing, so the domain is empty.
        const QUrlQuery query(QString::fromLatin1(target.mid(path.size() + 1)));
        const QString domain = query.queryItemValue(QStringLiteral("domain"), QUrl::FullyDecoded);
        if (pngDomains.contains(domain))
            return {200, "image/png", pngFixture(), {}};
        if (domain == u"text.test")
            return {200, "text/plain", "no icon here", {}};
    }
    return {404, "text/plain", "not found", {}};
}

void LogoServer::send(QTcpSocket* socket, const Reply& reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                      (reply.status < 300   ? " OK"
                       : reply.status < 400 ? " Found"
                                            : " Not Found") +
                      "\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                      "\r\nConnection: close\r\n";
    if (!reply.location.isEmpty())
        head += "Location: " + reply.location + "\r\n";
    socket->write(head + "\r\n" + reply.body);
    // Closes after the pending bytes have been written, so the reply is not cut off.
    socket->disconnectFromHost();
}

void LogoServer::release() {
    // The list is emptied before anything is sent, so heldCount() is zero at once and the loop
    // works on its own copy.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, reply] : held) {
        if (socket)
            send(socket, reply);
    }
}
