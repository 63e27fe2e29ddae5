// A page thumbnail of the image page: the picture with its page number
// under it, framed in red while it is the selected page.
#pragma once

#include <QFrame>
#include <QImage>

class QLabel;

class PreviewWidget : public QFrame
{
    Q_OBJECT
public:
    explicit PreviewWidget(QWidget *parent = nullptr);

    // Shows the picture and the number index + 1; index is the page's index
    // in the image list.
    void addPicLabel(const QImage &image, int index);

    QLabel *picLabel;
    QLabel *indexLabel;
    int pageIndex = -1; // read by the main window
    bool selected = false;

signals:
    void iGotClicked(PreviewWidget *self);

public slots:
    // Selects this thumbnail when it is the one named, else deselects it.
    void someoneGotClicked(PreviewWidget *clicked);
    // Changes the picture when index is this thumbnail's page.
    void setImage(QImage image, int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showPicture(const QImage &image);
};
