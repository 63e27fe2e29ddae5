// Draws the scan application's pictures (logo, tool buttons, combo and slider
// parts, scroll-bar arrows, preview placeholder) into PNG and ICO files at
// build time, so the repository holds their source rather than binaries.
//
// Usage: vexa_artwork OUTPUT_FOLDER CJK_FONT_FILE
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace
{

// The slider drawing compares its ink with this colour to tell the normal picture from the hover
// one, so the two inks must differ.
const QColor Ink(80, 80, 80);        // the suite's dark-gray text colour
const QColor HoverInk(230, 110, 20); // accent under the mouse
const QColor TitleBrown(46, 38, 36); // title-bar colour
const QColor Accent(240, 130, 30);

// Set in main() before any drawing starts, like cjkFamily, and then only read.
QString outFolder;
QString cjkFamily;
// Raised by a failed write while drawing goes on, so one run names every file that could not be
// written. main() turns it into exit status 1.
bool failed = false;

using Drawing = std::function<void(QPainter &, const QSizeF &, const QColor &)>;

// Runs a drawing on a transparent canvas. The drawing works in pixels from the top left corner,
// with y growing downwards, and gets the canvas size and the ink to use.
QImage render(const QSize &size, const Drawing &draw, const QColor &ink)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter, QSizeF(size), ink);
    // Ended explicitly, so that no painter is still active on the image when it is returned.
    painter.end();
    return image;
}

void save(const QImage &image, const QString &name)
{
    const QString path = outFolder + QLatin1Char('/') + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "vexa_artwork: cannot write %s\n", qPrintable(path));
        failed = true;
    }
}

// A picture and its hover variant: name.png and name_hover.png.
void pair(const QString &base, const QSize &size, const Drawing &draw)
{
    save(render(size, draw, Ink), base + QStringLiteral(".png"));
    save(render(size, draw, HoverInk), base + QStringLiteral("_hover.png"));
}

QPen pen(const QColor &ink, qreal width)
{
    return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Closed triangle pointing up or down, centred in the box.
void triangle(QPainter &p, const QRectF &box, bool up, const QColor &ink)
{
    QPainterPath path;
    // With y growing downwards, the base of an upward triangle lies at the box's bottom and its
    // tip at the top.
    if (up) {
        path.moveTo(box.left(), box.bottom());
        path.lineTo(box.center().x(), box.top());
        path.lineTo(box.right(), box.bottom());
    } else {
        path.moveTo(box.left(), box.top());
        path.lineTo(box.center().x(), box.bottom());
        path.lineTo(box.right(), box.top());
    }
    path.closeSubpath();
    p.fillPath(path, ink);
}

// A three-quarter-turn arrow: an arc with an arrow head, turning left
// (counter-clockwise) or right.
void turnArrow(QPainter &p, const QSizeF &s, bool left, const QColor &ink)
{
    // On the 20 by 16 buttons r is 5.76 and the centre is (10, 9), so the circle spans y from 3.24
    // to 14.76.
    const qreal r = s.height() * 0.36;
    const QPointF c(s.width() / 2, s.height() / 2 + 1);
    const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.setPen(pen(ink, 1.8));
    p.setBrush(Qt::NoBrush);
    // From the bottom round to the top, on the side the turn goes.
    p.drawArc(arc, left ? -80 * 16 : 260 * 16, left ? 250 * 16 : -250 * 16);
    // The angle at which the arc above ends, where the head belongs. drawArc takes sixteenths of a
    // degree, counter-clockwise from three o'clock: left runs from -80 by 250 to 170, right from
    // 260 by -250 to 10. A change to the arc's angles must be repeated here.
    const qreal a = qDegreesToRadians(left ? 170.0 : 10.0);
    // The sine is subtracted because angles run counter-clockwise while y grows downwards. For a
    // left turn on a 20 by 16 button the point is about (4.33, 8.00).
    const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    // Mirrors the head's x offsets, so one set of numbers serves both directions.
    const qreal dir = left ? 1 : -1;
    QPainterPath head;
    head.moveTo(tip + QPointF(-3.2 * dir, -3.0));
    head.lineTo(tip + QPointF(2.6 * dir, -0.8));
    head.lineTo(tip + QPointF(-2.0 * dir, 3.2));
    head.closeSubpath();
    p.fillPath(head, ink);
}

void logo(QPainter &p, const QSizeF &s, const QColor &body)
{
    // Coordinates are laid out on a grid 50 units wide and scaled by u: 0.32 at 16 pixels, 1 at
    // 50. Only the width is used, so the canvas has to be square.
    const qreal u = s.width() / 50.0;
    // Lid and bed of a flatbed scanner, with the light bar crossing the glass.
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5 * u, 22 * u, 40 * u, 18 * u), 4 * u, 4 * u);
    // The lid takes a lighter shade of the same colour, so one parameter recolours the whole logo.
    p.setBrush(body.lighter(130));
    QPainterPath lid;
    lid.moveTo(7 * u, 20 * u);
    lid.lineTo(12 * u, 8 * u);
    lid.lineTo(43 * u, 8 * u);
    lid.lineTo(43 * u, 20 * u);
    lid.closeSubpath();
    p.drawPath(lid);
    // Painting order matters: the dark strip covers y from 26 to 29.5 on the body, and the light
    // bar, from 26.5 to 28.1, lies on top of it.
    p.setBrush(TitleBrown);
    p.drawRect(QRectF(9 * u, 26 * u, 32 * u, 3.5 * u));
    p.setBrush(QColor(255, 236, 150));
    p.drawRect(QRectF(9 * u, 26.5 * u, 32 * u, 1.6 * u));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(38 * u, 35 * u), 1.8 * u, 1.8 * u);
}

// The drawing ignores the ink handed over by render() and uses the captured body colour. Capturing
// by reference works because render() runs the drawing before it returns.
QImage logoImage(int size, const QColor &body)
{
    return render(
        QSize(size, size), [&](QPainter &p, const QSizeF &s, const QColor &) { logo(p, s, body); },
        body);
}

// ICO file with one PNG-encoded image per size, as Windows Vista and Qt read it.
void saveIco(const QString &name, const QColor &body)
{
    // Each size is drawn afresh instead of being scaled from another. An entry has one byte each
    // for width and height, so 256 is the largest size that can be listed.
    const int sizes[] = {16, 20, 24, 32, 48, 64, 128};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    // All pictures are encoded first, because the directory at the head of the file needs their
    // byte sizes and offsets.
    QList<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logoImage(size, body).save(&buffer, "PNG");
        pngs << png;
    }
    QByteArray ico;
    // The ICO format is little-endian, so values are converted before their bytes are copied; this
    // keeps the output the same on any host.
    auto put16 = [&ico](quint16 v) {
        v = qToLittleEndian(v);
        ico.append(reinterpret_cast<const char *>(&v), 2);
    };
    auto put32 = [&ico](quint32 v) {
        v = qToLittleEndian(v);
        ico.append(reinterpret_cast<const char *>(&v), 4);
    };
    put16(0); // reserved
    put16(1); // icon
    put16(quint16(count));
    // The first picture follows the 6-byte header and seven entries of 16 bytes, which puts it at
    // 6 + 112 = 118.
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        ico.append(char(sizes[i] & 0xff)); // 256 would be written as 0
        ico.append(char(sizes[i] & 0xff));
        ico.append(char(0)); // no palette
        ico.append(char(0));
        put16(1);  // planes
        put16(32); // bits per pixel
        put32(quint32(pngs[i].size()));
        put32(offset);
        // A running sum: each picture starts where the one before it ends. The loop below must
        // therefore append them in the same order and without padding.
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        ico.append(png);
    QFile file(outFolder + QLatin1Char('/') + name);
    // Writing fewer bytes than the icon has counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "vexa_artwork: cannot write %s\n", qPrintable(file.fileName()));
        failed = true;
    }
}

void previewPlaceholder()
{
    // Opaque, unlike the pictures made by render(): the format has no alpha channel and the white
    // fill is part of the picture.
    QImage image(267, 366, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(cjkFamily);
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(QColor(150, 150, 150));
    // The height of 366 halves to 183, so the upper box ends at 179 and the lower one starts at
    // 187. Aligned to the bottom and the top of their boxes, the two lines meet around that
    // 8-pixel gap in the middle.
    const QRect upper(0, 0, image.width(), image.height() / 2 - 4);
    const QRect lower(0, image.height() / 2 + 4, image.width(), image.height() / 2 - 4);
    p.drawText(upper, Qt::AlignHCenter | Qt::AlignBottom, QString::fromUtf8("双击"));
    p.drawText(lower, Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8("扫描预览"));
    p.end();
    save(image, QStringLiteral("preview_bg.png"));
}

void drawAll()
{
    save(logoImage(50, Accent), QStringLiteral("logo.png"));
    saveIco(QStringLiteral("Vexa_Scan_Logo.ico"), Accent);
    // The second edition's pair: the same drawing in its own colour.
    save(logoImage(50, QColor(40, 140, 200)), QStringLiteral("tovrin_logo.png"));
    saveIco(QStringLiteral("tovrin_logo.ico"), QColor(40, 140, 200));
    previewPlaceholder();

    // The separator keeps its light gray in both variants; only the chevron takes the ink.
    pair(QStringLiteral("combo_btn"), {22, 18},
         [](QPainter &p, const QSizeF &s, const QColor &ink) {
             p.setPen(pen(QColor(190, 190, 190), 1));
             p.drawLine(QPointF(1.5, 3), QPointF(1.5, s.height() - 3));
             p.setPen(pen(ink, 2));
             p.drawPolyline(QPolygonF({{7.5, 7}, {11.5, 11}, {15.5, 7}}));
         });
    pair(QStringLiteral("slider_btn"), {8, 17},
         [](QPainter &p, const QSizeF &s, const QColor &ink) {
             p.setPen(pen(ink.darker(130), 1));
             // The normal picture has a light gray face, while under the mouse the whole face
             // takes the hover colour.
             p.setBrush(ink == Ink ? QColor(235, 235, 235) : ink);
             QPainterPath path;
             // Half-pixel coordinates centre the 1-pixel outline on pixel rows and columns, which
             // keeps it sharp under antialiasing. On the 8 by 17 canvas the sides run down to 12.5
             // and the point is at (4, 16.5).
             path.moveTo(0.5, 0.5);
             path.lineTo(s.width() - 0.5, 0.5);
             path.lineTo(s.width() - 0.5, s.height() - 4.5);
             path.lineTo(s.width() / 2, s.height() - 0.5);
             path.lineTo(0.5, s.height() - 4.5);
             path.closeSubpath();
             p.drawPath(path);
         });
    pair(QStringLiteral("removeAll_btn"), {18, 16},
         [](QPainter &p, const QSizeF &, const QColor &ink) {
             // A waste bin.
             p.setPen(pen(ink, 1.4));
             p.setBrush(Qt::NoBrush);
             p.drawLine(QPointF(4, 3.5), QPointF(14, 3.5));
             p.drawLine(QPointF(7.5, 1.5), QPointF(10.5, 1.5));
             p.drawPolyline(QPolygonF({{5, 5}, {6, 14.5}, {12, 14.5}, {13, 5}}));
             p.drawLine(QPointF(8, 7), QPointF(8, 12.5));
             p.drawLine(QPointF(10, 7), QPointF(10, 12.5));
         });
    pair(QStringLiteral("delete_btn"), {20, 16},
         [](QPainter &p, const QSizeF &, const QColor &ink) {
             p.setPen(pen(ink, 2));
             p.drawLine(QPointF(6, 4), QPointF(14, 12));
             p.drawLine(QPointF(14, 4), QPointF(6, 12));
         });
    pair(QStringLiteral("left_btn"), {20, 16},
         [](QPainter &p, const QSizeF &s, const QColor &ink) { turnArrow(p, s, true, ink); });
    pair(QStringLiteral("right_btn"), {20, 16},
         [](QPainter &p, const QSizeF &s, const QColor &ink) { turnArrow(p, s, false, ink); });
    // Builds the drawing for one direction. The flag is captured by value because the returned
    // function outlives this call.
    const auto moveArrow = [](bool up) {
        return [up](QPainter &p, const QSizeF &, const QColor &ink) {
            p.setPen(pen(ink, 2));
            // The two arrows mirror each other on the 16-pixel height: up has its shaft from 5 to
            // 14 and its head from 1 to 6, down from 2 to 11 and from 10 to 15. The shaft reaches
            // one pixel into the head, so no gap shows.
            p.drawLine(QPointF(8, up ? 5 : 2), QPointF(8, up ? 14 : 11));
            triangle(p, QRectF(3, up ? 1 : 10, 10, 5), up, ink);
        };
    };
    pair(QStringLiteral("move_up_btn"), {16, 16}, moveArrow(true));
    pair(QStringLiteral("move_down_btn"), {16, 16}, moveArrow(false));
    pair(QStringLiteral("ocr_btn"), {29, 16}, [](QPainter &p, const QSizeF &s, const QColor &ink) {
        p.setPen(pen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        // The inset of 0.6 is half the pen width, which keeps the outline inside the canvas.
        p.drawRoundedRect(QRectF(0.6, 0.6, s.width() - 1.2, s.height() - 1.2), 2.5, 2.5);
        // A named family rather than the font loaded by main(). Where it is not installed Qt
        // substitutes another, so the letters can differ between build machines.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, s.width(), s.height()), Qt::AlignCenter, QStringLiteral("OCR"));
    });
    pair(QStringLiteral("changeBGALL_btn"), {20, 16},
         [](QPainter &p, const QSizeF &, const QColor &ink) {
             // Two stacked pages, the front one turned white.
             p.setPen(pen(ink, 1.2));
             p.setBrush(QColor(200, 200, 200));
             p.drawRect(QRectF(3.5, 1.5, 9, 11));
             // Drawn second, so it covers the part of the gray page that it overlaps.
             p.setBrush(Qt::white);
             p.drawRect(QRectF(7.5, 3.5, 9, 11));
             p.setPen(pen(ink, 1.6));
             p.drawLine(QPointF(10, 7), QPointF(14, 7));
             p.drawLine(QPointF(10, 10), QPointF(14, 10));
         });
    pair(QStringLiteral("elimBorder_btn"), {20, 16},
         [](QPainter &p, const QSizeF &, const QColor &ink) {
             // Crop marks.
             p.setPen(pen(ink, 1.6));
             // Two angles whose lines cross and enclose the box from (5, 4) to (14, 11).
             p.drawPolyline(QPolygonF({{5, 1}, {5, 11}, {17, 11}}));
             p.drawPolyline(QPolygonF({{2, 4}, {14, 4}, {14, 14}}));
         });
    pair(QStringLiteral("addFunction_btn"), {20, 18},
         [](QPainter &p, const QSizeF &, const QColor &ink) {
             p.setPen(pen(ink, 2));
             p.drawLine(QPointF(10, 4), QPointF(10, 14));
             p.drawLine(QPointF(5, 9), QPointF(15, 9));
         });
    pair(QStringLiteral("up"), {9, 8}, [](QPainter &p, const QSizeF &, const QColor &ink) {
        triangle(p, QRectF(0.5, 1.5, 8, 5), true, ink);
    });
    pair(QStringLiteral("down"), {9, 8}, [](QPainter &p, const QSizeF &, const QColor &ink) {
        triangle(p, QRectF(0.5, 1.5, 8, 5), false, ink);
    });
    pair(QStringLiteral("scroll_bar"), {13, 48},
         [](QPainter &p, const QSizeF &s, const QColor &ink) {
             p.setPen(pen(ink, 1));
             p.setBrush(QColor(230, 230, 230));
             p.drawRoundedRect(QRectF(1.5, 0.5, s.width() - 3, s.height() - 1), 4, 4);
         });
    // Saved directly instead of through pair(): the gradient uses no ink, so there is no hover
    // variant.
    save(render(
             {12, 24},
             [](QPainter &p, const QSizeF &s, const QColor &) {
                 QLinearGradient g(0, 0, 0, s.height());
                 g.setColorAt(0, QColor(253, 253, 253));
                 g.setColorAt(1, QColor(203, 203, 203));
                 p.fillRect(QRectF(QPointF(0, 0), s), g);
             },
             Ink),
         QStringLiteral("bg.png"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Created before the arguments are counted, because Qt removes its own options from argc and
    // argv. It must also exist before fonts are loaded or text is painted.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexa_artwork OUTPUT_FOLDER CJK_FONT_FILE\n");
        return 2;
    }
    outFolder = QString::fromLocal8Bit(argv[1]);
    // The result is not checked; a folder that could not be made shows up as failed writes later.
    QDir().mkpath(outFolder);
    // A font that cannot be loaded gives the id -1, for which Qt returns no families, so the one
    // check below covers that case as well.
    const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[2]));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::fprintf(stderr, "vexa_artwork: cannot load the font %s\n", argv[2]);
        return 1;
    }
    cjkFamily = families.first();
    drawAll();
    return failed ? 1 : 0;
}
