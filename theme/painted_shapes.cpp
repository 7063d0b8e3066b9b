/*
 * Draws an arc and a gapped rounded border as painted Quick items. The property setters go through
 * one helper that stores a changed value, signals it and schedules a repaint. Painting happens
 * later, when each paint() works out its geometry afresh from the item's size and the stored
 * members, so setters may be called in any order.
 */
#include "theme/painted_shapes.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace kestrim {

namespace {

// Sets a property's member, and on a change tells QML and asks for a repaint.
template <typename Item, typename T> void assign(Item* item, T& member, const T& value) {
    // Writing an equal value stops here, so a binding that reevaluates to the same result costs no
    // signal or repaint.
    if (member == value)
        return;
    member = value;
    emit item->shapeChanged();
    item->update();
}

void preparePainter(QPainter* painter, const QColor& color, qreal width, Qt::PenCapStyle cap) {
    QPen pen(color, width);
    pen.setCapStyle(cap);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
}

} // namespace

ArcItem::ArcItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ArcItem::setColor(const QColor& color) {
    assign(this, m_color, color);
}

void ArcItem::setStrokeWidth(qreal width) {
    assign(this, m_strokeWidth, width);
}

void ArcItem::setStartAngle(qreal degrees) {
    assign(this, m_startAngle, degrees);
}

void ArcItem::setSweepAngle(qreal degrees) {
    assign(this, m_sweepAngle, degrees);
}

void ArcItem::paint(QPainter* painter) {
    // The pen straddles its path, so half the stroke falls outside the circle. A 48 by 60 item
    // with stroke 4 gets side 44, placed at (2, 8).
    const qreal side = qMin(width(), height()) - m_strokeWidth;
    if (side <= 0 || m_sweepAngle == 0)
        return;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    preparePainter(painter, m_color, m_strokeWidth, Qt::RoundCap);
    // QPainter counts sixteenths of a degree, anticlockwise.
    painter->drawArc(circle, qRound(-m_startAngle * 16), qRound(-m_sweepAngle * 16));
}

OutlineItem::OutlineItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void OutlineItem::setStrokeColor(const QColor& color) {
    assign(this, m_color, color);
}

void OutlineItem::setStrokeWidth(qreal width) {
    assign(this, m_strokeWidth, width);
}

void OutlineItem::setRadius(qreal radius) {
    assign(this, m_radius, radius);
}

void OutlineItem::setGapStart(qreal x) {
    assign(this, m_gapStart, x);
}

void OutlineItem::setGapWidth(qreal width) {
    assign(this, m_gapWidth, width);
}

void OutlineItem::paint(QPainter* painter) {
    const qreal inset = m_strokeWidth / 2;
    const QRectF box(inset, inset, width() - m_strokeWidth, height() - m_strokeWidth);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    // The early return above keeps the upper bound positive. A radius of 30 in a 100 by 40 box
    // becomes 20.
    const qreal r = qBound<qreal>(0, m_radius, qMin(box.width(), box.height()) / 2);
    const qreal d = 2 * r;
    // Clockwise from the end of the gap round to its start.
    QPainterPath path;
    // The gap is measured in item coordinates, and its end stops where the top right corner
    // begins. With width 200, stroke 1 and radius 4, that limit is 195.5.
    path.moveTo(qMin(box.right() - r, m_gapStart + m_gapWidth), box.top());
    path.lineTo(box.right() - r, box.top());
    // Path angles grow anticlockwise from three o'clock, so each -90 sweep turns a corner
    // clockwise.
    path.arcTo(box.right() - d, box.top(), d, d, 90, -90);
    path.lineTo(box.right(), box.bottom() - r);
    path.arcTo(box.right() - d, box.bottom() - d, d, d, 0, -90);
    path.lineTo(box.left() + r, box.bottom());
    path.arcTo(box.left(), box.bottom() - d, d, d, 270, -90);
    path.lineTo(box.left(), box.top() + r);
    path.arcTo(box.left(), box.top(), d, d, 180, -90);
    // The path is left open here, since closing it would draw across the gap.
    path.lineTo(qMax(box.left() + r, m_gapStart), box.top());
    // Flat caps end the stroke exactly at the gap's edges, where round ones would reach into it.
    preparePainter(painter, m_color, m_strokeWidth, Qt::FlatCap);
    painter->drawPath(path);
}

} // namespace kestrim
