#pragma once

#include "transfer/qr.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrim {

// A QR code drawn crisply: black modules on white with the standard quiet zone of four modules,
// whatever the theme, each module a whole number of pixels where the item is large enough, and
// the code centred in the item. Empty (white) while the text cannot be encoded.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
    // Modules across, quiet zone included (0 while empty).
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    static constexpr int kQuietZone = 4;

    explicit QrCodeItem(QQuickItem* parent = nullptr);
    ~QrCodeItem() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool valid() const { return m_image.has_value(); }
    int modules() const { return m_image ? m_image->width() : 0; }

    // One pixel per module, quiet zone included.
    static QImage moduleImage(const transfer::QrMatrix& matrix);

    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString m_text;
    std::optional<QImage> m_image;
};

} // namespace kestrim
