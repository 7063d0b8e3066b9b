#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrim {

// The theme's two drawn outlines, painted with QPainter: antialiased and the same under every
// scene graph backend, where Qt Quick Shapes needed a multisampled layer for smooth edges.

// A circular arc with round caps, centred in the item and inset by half its stroke: the moving
// part of the progress indicator. Angles are in degrees, 0 at three o'clock, growing clockwise.
class ArcItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Arc)
    Q_PROPERTY(QColor color MEMBER m_color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal strokeWidth MEMBER m_strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)
    Q_PROPERTY(qreal startAngle MEMBER m_startAngle WRITE setStartAngle NOTIFY shapeChanged)
    Q_PROPERTY(qreal sweepAngle MEMBER m_sweepAngle WRITE setSweepAngle NOTIFY shapeChanged)

public:
    explicit ArcItem(QQuickItem* parent = nullptr);

    void setColor(const QColor& color);
    void setStrokeWidth(qreal width);
    void setStartAngle(qreal degrees);
    void setSweepAngle(qreal degrees);

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    QColor m_color;
    qreal m_strokeWidth = 4;
    qreal m_startAngle = 0;
    qreal m_sweepAngle = 0;
};

// The border of the outlined fields: a rounded rectangle inset by half its stroke, with a gap in
// its top edge from gapStart, gapWidth wide, where the floating label sits.
class OutlineItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Outline)
    Q_PROPERTY(QColor strokeColor MEMBER m_color WRITE setStrokeColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal strokeWidth MEMBER m_strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)
    Q_PROPERTY(qreal radius MEMBER m_radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal gapStart MEMBER m_gapStart WRITE setGapStart NOTIFY shapeChanged)
    Q_PROPERTY(qreal gapWidth MEMBER m_gapWidth WRITE setGapWidth NOTIFY shapeChanged)

public:
    explicit OutlineItem(QQuickItem* parent = nullptr);

    void setStrokeColor(const QColor& color);
    void setStrokeWidth(qreal width);
    void setRadius(qreal radius);
    void setGapStart(qreal x);
    void setGapWidth(qreal width);

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    QColor m_color;
    qreal m_strokeWidth = 1;
    qreal m_radius = 4;
    qreal m_gapStart = 12;
    qreal m_gapWidth = 0;
};

} // namespace kestrim
