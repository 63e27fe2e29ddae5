// The preview zone: a picture, the selection rectangle over it, the
// selection's size in millimetres and a caption.
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class PaintingWidget;

class BgWidget : public QWidget
{
    Q_OBJECT
public:
    explicit BgWidget(QWidget *parent = nullptr);

    // Installs a picture, drawn stretched over the 268 x 371 drawing area;
    // the zone no longer counts as showing the placeholder.
    void setBgImg(const QImage &image);
    // Back to the start: no picture, selection hidden and at its initial
    // rectangle, size label empty, placeholder state.
    void initUIdata();

    // The owner reads and sets these directly.
    QImage bgImage;
    QLabel *sizeLabel;
    QLabel *previewLabel;
    PaintingWidget *paintingWidget;
    double mmPerPixelX = 0; // millimetres per zone pixel across
    double mmPerPixelY = 0; // and down
    // No scanned picture is shown, so a double-click asks for a preview.
    bool placeholderShown = true;

signals:
    void scanPreview();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
