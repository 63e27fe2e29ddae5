/*
 * Lets the user move and resize a selection rectangle with the mouse and paints it with its grips.
 * While no drag is on, each mouse move looks for a grip under the pointer and records it as a
 * cursor shape plus a left or top flag. A press then starts a move or a resize, and later moves
 * use that recorded state to decide which edges follow the pointer. Geometry changes go through
 * the rectangle type so that the grips follow, and painting enforces the minimum size.
 */
#include "painting_widget.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>

namespace
{
const QSize GripSize(7, 7);
}

// The grips have no size yet: init() must run once rect is set, because setCorner() only moves
// them.
RectWithBorder::RectWithBorder() : gripSize(GripSize) {}

RectWithBorder::RectWithBorder(const QPoint &topLeft, const QPoint &bottomRight)
    : rect(topLeft, bottomRight), gripSize(GripSize)
{
    init();
}

// The anchors merely give each grip its size; setCorner() replaces the positions at once.
void RectWithBorder::init()
{
    const QPoint anchors[8] = {
        rect.topLeft(),
        rect.topRight(),
        rect.bottomLeft(),
        rect.bottomRight(),
        QPoint(rect.center().x(), rect.top()),
        QPoint(rect.center().x(), rect.bottom()),
        QPoint(rect.left(), rect.center().y()),
        QPoint(rect.right(), rect.center().y()),
    };
    for (int i = 0; i < 8; ++i)
        grips[i] = QRect(anchors[i], gripSize);
    setCorner();
}

// The offset of 3 centres a 7-pixel grip on its edge: for a left edge at 15 it covers 12 to 18.
void RectWithBorder::setCorner()
{
    // Integer halves truncate toward zero, also for edges dragged past each other.
    const int cx = (rect.left() + rect.right()) / 2;
    const int cy = (rect.top() + rect.bottom()) / 2;
    const QPoint corners[8] = {
        {rect.left() - 3, rect.top() - 3},
        {rect.right() - 3, rect.top() - 3},
        {rect.left() - 3, rect.bottom() - 3},
        {rect.right() - 3, rect.bottom() - 3},
        {cx, rect.top() - 3},
        {cx, rect.bottom() - 3},
        {rect.left() - 3, cy},
        {rect.right() - 3, cy},
    };
    for (int i = 0; i < 8; ++i)
        grips[i].moveTopLeft(corners[i]);
}

// The opposite corner stays put, here and in the setters below, so a drag can push edges past each
// other. paintEvent() brings such a rectangle back to a valid size.
void RectWithBorder::setTopLeft(const QPoint &point)
{
    rect.setTopLeft(point);
    setCorner();
}

void RectWithBorder::setTopRight(const QPoint &point)
{
    rect.setTopRight(point);
    setCorner();
}

void RectWithBorder::setBottomLeft(const QPoint &point)
{
    rect.setBottomLeft(point);
    setCorner();
}

void RectWithBorder::setBottomRight(const QPoint &point)
{
    rect.setBottomRight(point);
    setCorner();
}

void RectWithBorder::setTop(int y)
{
    rect.setTop(y);
    setCorner();
}

void RectWithBorder::setLeft(int x)
{
    rect.setLeft(x);
    setCorner();
}

void RectWithBorder::setRight(int x)
{
    rect.setRight(x);
    setCorner();
}

void RectWithBorder::setBottom(int y)
{
    rect.setBottom(y);
    setCorner();
}

void RectWithBorder::moveTo(int x, int y)
{
    rect.moveTo(x, y);
    setCorner();
}

// selection is built from initialRect, so initialRect must stay declared before it in the class.
PaintingWidget::PaintingWidget(QWidget *parent)
    : QWidget(parent), initialRect(QPoint(15, 15), QPoint(255, 335)),
      selection(initialRect.topLeft(), initialRect.bottomRight())
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves arrive only while a button is held, and hover() could not set the
    // cursor that a press depends on.
    setMouseTracking(true);
}

PaintingWidget::~PaintingWidget()
{
    qDebug("PaintingWidget deleted\n");
}

void PaintingWidget::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    // A resize cursor means the pointer is on a grip, even inside the rectangle.
    if (selection.rect.contains(pos) && cursor().shape() == Qt::ArrowCursor) {
        qDebug() << tr("is dragging");
        moving = true;
        // With the left edge at 15 and a press at x 100 the offset is -85; moving the pointer to
        // 120 then puts the edge at 35.
        dragOffsetX = selection.rect.left() - pos.x();
        dragOffsetY = selection.rect.top() - pos.y();
        return;
    }
    for (const QRect &grip : selection.grips) {
        if (grip.contains(pos)) {
            resizing = true;
            return;
        }
    }
}

void PaintingWidget::mouseReleaseEvent(QMouseEvent *)
{
    moving = false;
    resizing = false;
    dragOffsetX = 0;
    dragOffsetY = 0;
}

// hover() is skipped during a drag, so cursor and grab flags keep naming the grip that was
// pressed.
void PaintingWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (resizing)
        resizeTo(event->pos());
    else if (moving)
        moveWith(event->pos());
    else
        hover(event->pos());
}

void PaintingWidget::hover(const QPoint &pos)
{
    struct GripCursor {
        Qt::CursorShape shape;
        bool *flag;
        bool value;
    };
    // Rows follow the order of selection.grips. Two grips share each cursor shape and the flag
    // tells them apart: SizeBDiagCursor with grabLeft false is the top-right corner. Corners come
    // first, so they win where grips overlap.
    const GripCursor table[8] = {
        {Qt::SizeFDiagCursor, &grabLeft, true}, {Qt::SizeBDiagCursor, &grabLeft, false},
        {Qt::SizeBDiagCursor, &grabLeft, true}, {Qt::SizeFDiagCursor, &grabLeft, false},
        {Qt::SizeVerCursor, &grabTop, true},    {Qt::SizeVerCursor, &grabTop, false},
        {Qt::SizeHorCursor, &grabLeft, true},   {Qt::SizeHorCursor, &grabLeft, false},
    };
    for (int i = 0; i < 8; ++i) {
        if (selection.grips[i].contains(pos)) {
            setCursor(table[i].shape);
            *table[i].flag = table[i].value;
            return;
        }
    }
    setCursor(Qt::ArrowCursor);
}

void PaintingWidget::resizeTo(const QPoint &pos)
{
    // Outside the widget the rectangle stays as it is until the pointer is back.
    if (!rect().contains(pos))
        return;
    switch (cursor().shape()) {
    case Qt::SizeFDiagCursor:
        if (grabLeft)
            selection.setTopLeft(pos);
        else
            selection.setBottomRight(pos);
        break;
    case Qt::SizeBDiagCursor:
        if (grabLeft)
            selection.setBottomLeft(pos);
        else
            selection.setTopRight(pos);
        break;
    case Qt::SizeVerCursor:
        if (grabTop)
            selection.setTop(pos.y());
        else
            selection.setBottom(pos.y());
        break;
    case Qt::SizeHorCursor:
        if (grabLeft)
            selection.setLeft(pos.x());
        else
            selection.setRight(pos.x());
        break;
    default:
        break;
    }
    repaint();
}

void PaintingWidget::moveWith(const QPoint &pos)
{
    QRect &r = selection.rect;
    const int w = r.width();
    const int h = r.height();
    if (w + h >= width() + height()) {
        r.setRight(r.left() + width() - 1);
        r.setBottom(r.top() + height() - 1);
        return;
    }
    // For a widget 271 wide and a selection 241 wide, left is held between 0 and 29.
    int left = qMax(0, pos.x() + dragOffsetX);
    int top = qMax(0, pos.y() + dragOffsetY);
    // Right and bottom edges stop one pixel short of the widget's last column and row.
    if (left + w > width() - 1)
        left = width() - 1 - w;
    if (top + h > height() - 1)
        top = height() - 1 - h;
    selection.moveTo(left, top);
    repaint();
}

void PaintingWidget::paintEvent(QPaintEvent *)
{
    QRect &r = selection.rect;
    // Too narrow or too low: snap that side to 17 pixels and end the drag.
    if (r.right() - r.left() <= 14 || r.bottom() - r.top() <= 14) {
        // One side is corrected per pass, and update() queues another paint that handles the
        // height if it is also too small. Crossed edges count as too small: left 100 and right 60
        // give right 116.
        if (r.right() - r.left() <= 14)
            r.setRight(r.left() + 16);
        else
            r.setBottom(r.top() + 16);
        selection.setCorner();
        moving = false;
        resizing = false;
        update();
        return;
    }
    QPainter painter(this);
    painter.setPen(QPen(QBrush(Qt::black), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(r);
    painter.setPen(QPen(QBrush(Qt::gray), 2.0, Qt::SolidLine));
    // The brush is set after the outline is drawn, so the selection's inside stays unfilled and
    // only the grips are solid.
    painter.setBrush(QBrush(Qt::gray, Qt::SolidPattern));
    for (const QRect &grip : selection.grips)
        painter.drawRect(grip);
}
