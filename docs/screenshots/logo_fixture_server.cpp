/*
 * Answers logo requests on the loopback interface with images computed from the request, so no
 * network or image files are needed. Each connection carries one request: onReadyRead() gathers
 * its bytes until the headers are complete, picks the SVG or PNG generator by path, writes the
 * answer and closes the socket. Both generators derive shape from a hash of the slug or domain, so
 * the same request gives the same picture in every run.
 */
#include "docs/screenshots/logo_fixture_server.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>
#include <cmath>

namespace kestrim::shots {

namespace {

// Stable across runs (qHash is seeded per process).
quint32 stableHash(const QString& text) {
    // Unsigned overflow wraps modulo 2^32, so the result is the same on every platform.
    quint32 hash = 2166136261u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

// Places the corners evenly on a circle around (12,12), the canvas centre. With 4 corners, radius
// 10.5 and rotation 0 the first is 22.50,12.00 and the second 12.00,22.50, since y grows downwards
// in SVG.
QString polygon(int corners, double radius, double rotation) {
    QStringList points;
    for (int i = 0; i < corners; ++i) {
        const double angle = rotation + 2 * M_PI * i / corners;
        points << QStringLiteral("%1,%2")
                      .arg(12 + radius * std::cos(angle), 0, 'f', 2)
                      .arg(12 + radius * std::sin(angle), 0, 'f', 2);
    }
    return QStringLiteral("<polygon points='%1'/>").arg(points.join(u' '));
}

QByteArray reply(int status, const QByteArray& reason, const QByteArray& type,
                 const QByteArray& body) {
    // The length counts bytes, not characters, and "Connection: close" announces what
    // onReadyRead() does after each answer.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

LogoFixtureServer::LogoFixtureServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Several connections may be waiting when the signal arrives, so the queue is emptied.
        // Each socket deletes itself once disconnected; otherwise they would pile up until the
        // server is destroyed.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system choose a free port, so parallel runs do not collide. A failure is not
    // reported here; callers have to ask isListening().
    m_server.listen(QHostAddress::LocalHost, 0);
}

// The port is known only after listen() has succeeded; before that serverPort() is 0.
QUrl LogoFixtureServer::brandIconBaseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/icons/").arg(m_server.serverPort()));
}

QUrl LogoFixtureServer::faviconBaseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/s2/favicons").arg(m_server.serverPort()));
}

QByteArray LogoFixtureServer::brandIconSvg(const QString& slug, const QString& colour) {
    // A handful of plain geometric marks on a 24 x 24 canvas; none imitates a real logo.
    const QString fill = QStringLiteral("#") + colour;
    QString shape;
    // The remainder runs from 0 to 5, and 5 falls to the default branch, a square standing on its
    // corner.
    switch (stableHash(slug) % 6) {
    case 0: // ring with a dot
        shape = QStringLiteral("<circle cx='12' cy='12' r='9' fill='none' stroke='%1' "
                               "stroke-width='3'/><circle cx='12' cy='12' r='3.5'/>")
                    .arg(fill);
        break;
    case 1: // rounded square with a notch
        // The even-odd rule leaves the inner 6 by 8 rectangle empty instead of filling it.
        shape = QStringLiteral("<path fill-rule='evenodd' d='M5 2h14a3 3 0 0 1 3 3v14a3 3 0 0 1-3 "
                               "3H5a3 3 0 0 1-3-3V5a3 3 0 0 1 3-3zm4 6v8h6V8z'/>");
        break;
    case 2:
        shape = polygon(3, 10, -M_PI / 2);
        break;
    case 3:
        shape = polygon(6, 10, 0);
        break;
    case 4: // two overlapping discs
        shape = QStringLiteral("<circle cx='8.5' cy='12' r='6.5'/><circle cx='15.5' cy='12' "
                               "r='6.5' fill-opacity='0.55'/>");
        break;
    default:
        shape = polygon(4, 10.5, 0);
        break;
    }
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' "
                          "fill='%1'>%2</svg>")
        .arg(fill, shape)
        .toUtf8();
}

QByteArray LogoFixtureServer::faviconPng(const QString& domain, int side) {
    const quint32 hash = stableHash(domain);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without this the area outside the rounded corners would
    // show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(int(hash % 360), 150, 200));
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.2, side * 0.2);
    painter.setBrush(Qt::white);
    const QRectF inner(side * 0.28, side * 0.28, side * 0.44, side * 0.44);
    // The hue's parity already follows the lowest hash bit, so the shape uses a higher one to vary
    // independently. A hash of 1000 gives hue 280, and 1000 >> 9 is 1, hence a diamond.
    if ((hash >> 9) % 2 == 0) {
        painter.drawEllipse(inner);
    } else {
        QPainterPath diamond;
        diamond.moveTo(inner.center().x(), inner.top());
        diamond.lineTo(inner.right(), inner.center().y());
        diamond.lineTo(inner.center().x(), inner.bottom());
        diamond.lineTo(inner.left(), inner.center().y());
        diamond.closeSubpath();
        painter.drawPath(diamond);
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void LogoFixtureServer::onReadyRead(QTcpSocket* socket) {
    // TCP may deliver a request in pieces, so the part read so far is kept as a property on the
    // socket until the blank line that ends the headers arrives.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("request", request);
        return;
    }
    // "GET /icons/abc/ff0000 HTTP/1.1" splits into three parts, the path being the second. value()
    // gives an empty array for a missing part, so a malformed line ends in the 404 below.
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    const QString path = target.path();

    // Only lower-case slugs and exactly six hex digits match, so the colour can go into the SVG
    // attribute without escaping.
    static const QRegularExpression iconPath(
        QStringLiteral("^/icons/([a-z0-9]+)/([0-9a-fA-F]{6})$"));
    QByteArray answer = reply(404, "Not Found", "text/plain", "not found");
    if (requestLine.value(0) == "GET") {
        if (const auto match = iconPath.match(path); match.hasMatch()) {
            answer = reply(200, "OK", "image/svg+xml",
                           brandIconSvg(match.captured(1), match.captured(2)));
        } else if (path == u"/s2/favicons") {
            const QUrlQuery query(target);
            const QString domain = query.queryItemValue(QStringLiteral("domain"));
            // A missing or non-numeric size converts to 0 and becomes 16; 1000 becomes 256. An
            // empty domain keeps the 404.
            const int side = qBound(16, query.queryItemValue(QStringLiteral("sz")).toInt(), 256);
            if (!domain.isEmpty())
                answer = reply(200, "OK", "image/png", faviconPng(domain, side));
        }
    }
    // Counts each answered request, 404s included.
    ++m_served;
    socket->write(answer);
    // Closes only after the pending bytes are written, so the answer is not cut short.
    socket->disconnectFromHost();
}

} // namespace kestrim::shots
