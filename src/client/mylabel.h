// A label that reports mouse presses: the delete mark of the policy combo's
// rows. Its picture comes from the application style sheet.
#pragma once

#include <QLabel>

class MyLabel : public QLabel
{
    Q_OBJECT
public:
    explicit MyLabel(QWidget *parent = nullptr);

signals:
    void pressed();
    void release();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Passed on, so the list row under the mark keeps its hover highlight.
    void mouseMoveEvent(QMouseEvent *event) override;
};
