/*
 * Finds QR codes by flattening a picture onto white, turning it to 8-bit grey and handing the
 * decoder a view of those pixels. Encoded bytes are decoded by Qt first, then take the same path.
 */
#include "ui/picture_codes.h"

#include "transfer/qr.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace kestrim {

std::vector<std::string> qrTextsInPicture(const QImage& picture) {
    if (picture.isNull() || qint64(picture.width()) * picture.height() > transfer::kMaxQrPixels)
        return {};
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    const QImage gray = flat.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into `gray`, which must live until decoding ends. Rows are padded to
    // four bytes, hence the stride: 5 pixels take 8 bytes.
    const transfer::PixelView view{gray.constBits(), gray.width(), gray.height(),
                                   transfer::PixelFormat::Gray8, int(gray.bytesPerLine())};
    return transfer::decodeQrCodes(view);
}

std::optional<std::vector<std::string>> qrTextsInPictureFile(const std::string& bytes) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return std::nullopt;
    // Asked before read() allocates the pixels. Where the size is not known yet,
    // qrTextsInPicture() applies the limit after decoding.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > transfer::kMaxQrPixels)
        return std::vector<std::string>{}; // a picture, but too large to look into
    const QImage picture = reader.read();
    if (picture.isNull())
        return std::nullopt;
    return qrTextsInPicture(picture);
}

} // namespace kestrim
