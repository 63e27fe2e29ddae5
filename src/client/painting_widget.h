// The selection rectangle with eight grips that the preview zone draws over
// its picture, and the value type that holds its geometry.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

// A rectangle (inclusive edges, widget pixels) with eight 7 x 7 grip squares:
// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right corner, 4 top,
// 5 bottom, 6 left, 7 right edge. After a direct write of rect the owner
// calls setCorner() to bring the grips along.
class RectWithBorder
{
public:
    RectWithBorder();
    RectWithBorder(const QPoint &topLeft, const QPoint &bottomRight);

    void init();
    void setCorner();
    void setTopLeft(const QPoint &point);
    void setTopRight(const QPoint &point);
    void setBottomLeft(const QPoint &point);
    void setBottomRight(const QPoint &point);
    void setTop(int y);
    void setLeft(int x);
    void setRight(int x);
    void setBottom(int y);
    // Keeps the size; left and top become x and y.
    void moveTo(int x, int y);

    QRect rect;
    QSize gripSize;
    QRect grips[8];
};

// Draws the selection and lets the user move it or drag its grips. Its
// background is see-through so the zone's picture shows.
class PaintingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PaintingWidget(QWidget *parent = nullptr);
    ~PaintingWidget() override;

    // The selection's starting rectangle: edges 15, 15, 255, 335.
    const QRect initialRect;
    RectWithBorder selection;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void hover(const QPoint &pos);
    void resizeTo(const QPoint &pos);
    void moveWith(const QPoint &pos);

    bool moving = false;
    bool resizing = false;
    bool grabLeft = false; // the grip last under the pointer is on the left side
    bool grabTop = false;  // the edge grip last under the pointer is the top one
    int dragOffsetX = 0;   // left edge minus pointer x at the press of a move
    int dragOffsetY = 0;
};
