#include "ui/qr_code_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

namespace kestrim {

QrCodeItem::QrCodeItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setOpaquePainting(true);
    setFillColor(Qt::white);
}

QrCodeItem::~QrCodeItem() {
    // The text is an account's secret: not left in memory longer than needed.
    m_text.fill(QChar(u'\0'));
    if (m_image)
        m_image->fill(Qt::white);
}

void QrCodeItem::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text.fill(QChar(u'\0'));
    m_text = text;
    m_image.reset();
    if (!text.isEmpty()) {
        if (const auto matrix = transfer::encodeQr(text.toStdString()))
            m_image = moduleImage(*matrix);
    }
    const int side = modules() * 4;
    setImplicitSize(side, side);
    emit textChanged();
    update();
}

QImage QrCodeItem::moduleImage(const transfer::QrMatrix& matrix) {
    const int side = matrix.size + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < matrix.size; ++y) {
        uchar* line = image.scanLine(y + kQuietZone);
        for (int x = 0; x < matrix.size; ++x) {
            if (matrix.dark(x, y))
                line[x + kQuietZone] = 0;
        }
    }
    return image;
}

void QrCodeItem::paint(QPainter* painter) {
    // The fill colour has made the item white already.
    if (!m_image)
        return;
    const int side = m_image->width();
    // Whole device pixels per module where there is room, so every module edge is sharp.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const qreal available = std::min(width(), height()) * ratio;
    const qreal devicePerModule =
        available >= side ? std::floor(available / side) : available / side;
    const qreal extent = devicePerModule * side / ratio;
    const QRectF target((width() - extent) / 2, (height() - extent) / 2, extent, extent);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Aligned to device pixels, so that the nearest-neighbour scaling is exact.
    const QPointF topLeft(std::round(target.x() * ratio) / ratio,
                          std::round(target.y() * ratio) / ratio);
    painter->drawImage(QRectF(topLeft, target.size()), *m_image);
}

} // namespace kestrim
