// Ordinary pages for the page-correction tests and the benchmark: body text
// in installed fonts (Latin and Chinese), a photograph and a line drawing on
// white paper, a blank sheet, and pages of installed manuals; each laid on
// the scanner glass turned by a given angle, optionally with a dark border
// or specks, and scanned one of four ways. Drawing text needs a
// QGuiApplication. Every page is the same in every run.
#pragma once

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace corpus
{

struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return int(next() % uint32_t(std::max(1, n))); }
};

inline int px(double millimetres, int dpi)
{
    return int(std::lround(millimetres * dpi / 25.4));
}

inline void setDpi(QImage &image, int dpi)
{
    image.setDotsPerMeterX(int(dpi * 39.37));
    image.setDotsPerMeterY(int(dpi * 39.37));
}

// A sheet of paper of the given size in millimetres.
inline QImage sheet(int dpi, double widthMm = 210, double heightMm = 297, QColor paper = Qt::white)
{
    QImage image(px(widthMm, dpi), px(heightMm, dpi), QImage::Format_RGB32);
    image.fill(paper);
    setDpi(image, dpi);
    return image;
}

inline bool hasFamily(const QString &family)
{
    return QFontDatabase().families().contains(family, Qt::CaseInsensitive);
}

// Body text set in the family at the size in points, 25 mm margins, ragged
// right, paragraphs of 4 to 9 lines. cjk sets Chinese characters instead of
// Latin words.
inline QImage textSheet(const QString &family, double points, int dpi, bool cjk, uint32_t seed = 1,
                        QColor ink = QColor(20, 20, 20), QColor paper = Qt::white)
{
    static const char *const words[] = {
        "the",    "scanner", "reads", "each",     "page",    "and",      "writes", "its",
        "lines",  "into",    "a",     "document", "which",   "keeps",    "every",  "letter",
        "of",     "text",    "clear", "while",    "printer", "queue",    "holds",  "jobs",
        "until",  "paper",   "is",    "loaded",   "quality", "depends",  "on",     "light",
        "glass",  "cover",   "with",  "small",    "margins", "setting",  "result", "between",
        "number", "images",  "saved", "folder",   "gray",    "contrast", "for",    "when"};
    static const QString hanzi = QString::fromUtf8(
        "扫描仪读取每一页并把文字写入文档中保持清晰打印机队列等待纸张装入质量取决于光线玻璃盖板"
        "设置结果图像保存文件夹灰度对比亮度边框去除背景颜色自动纠偏方向识别中文字符数量页面时间"
        "用户系统服务网络连接状态管理窗口按钮选择确定取消帮助信息错误提示完成开始结束继续返回");
    QImage image = sheet(dpi, 210, 297, paper);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(family);
    font.setPixelSize(std::max(4, int(std::lround(points * dpi / 72.0))));
    p.setFont(font);
    p.setPen(ink);
    const QFontMetricsF metrics(font);
    const double left = px(25, dpi), right = image.width() - px(25, dpi);
    const double bottom = image.height() - px(25, dpi);
    const double leading = points * dpi / 72.0 * 1.3;
    Lcg rng{seed};
    double y = px(25, dpi) + metrics.ascent();
    while (y < bottom) {
        const int lines = 4 + rng.below(6);
        for (int line = 0; line < lines && y < bottom; ++line) {
            double x = left + (line == 0 ? 2 * metrics.height() : 0);
            const double end = line + 1 == lines ? left + (right - left) * 0.6 : right;
            while (true) {
                QString word;
                if (cjk) {
                    word = hanzi.mid(rng.below(hanzi.size()), 1);
                    if (rng.below(14) == 0)
                        word += QString::fromUtf8("，");
                } else {
                    word = QString::fromLatin1(words[rng.below(sizeof words / sizeof *words)]);
                    if (rng.below(12) == 0)
                        word += ',';
                    word += ' ';
                }
                const double w = metrics.horizontalAdvance(word);
                if (x + w > end)
                    break;
                p.drawText(QPointF(x, y), word);
                x += w;
            }
            y += leading;
        }
        y += leading * 0.6;
    }
    return image;
}

// Photograph-like picture: a sky and ground gradient with shaded shapes and
// fine grain, `widthMm` x `heightMm`.
inline QImage photo(int dpi, double widthMm = 150, double heightMm = 100, uint32_t seed = 777)
{
    QImage picture(px(widthMm, dpi), px(heightMm, dpi), QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, picture.height());
    sky.setColorAt(0, QColor(70, 120, 190));
    sky.setColorAt(0.55, QColor(180, 175, 150));
    sky.setColorAt(0.6, QColor(90, 110, 60));
    sky.setColorAt(1, QColor(40, 60, 30));
    p.fillRect(picture.rect(), sky);
    Lcg rng{seed};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        QRadialGradient shade(0.5, 0.4, 0.6);
        shade.setCoordinateMode(QGradient::ObjectBoundingMode);
        const QColor c(40 + rng.below(180), 40 + rng.below(180), 40 + rng.below(180));
        shade.setColorAt(0, c.lighter(130));
        shade.setColorAt(1, c.darker(160));
        p.setBrush(shade);
        const int w = px(8 + rng.below(40), dpi), h = px(8 + rng.below(40), dpi);
        const int x = rng.below(picture.width() - w), y = rng.below(picture.height() - h);
        if (i % 3)
            p.drawEllipse(x, y, w, h);
        else
            p.drawRoundedRect(x, y, w, h, w / 5, h / 5);
    }
    p.end();
    for (int y = 0; y < picture.height(); ++y) {
        uint32_t *line = reinterpret_cast<uint32_t *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int grain = rng.below(13) - 6;
            auto ch = [&](uint32_t v) {
                return uint32_t(std::clamp(int(v & 255) + grain, 0, 255));
            };
            line[x] = 0xFF000000u | ch(line[x] >> 16) << 16 | ch(line[x] >> 8) << 8 | ch(line[x]);
        }
    }
    return picture;
}

// A photograph printed in the middle of a white sheet with a caption line.
inline QImage photoSheet(int dpi)
{
    QImage image = sheet(dpi);
    const QImage picture = photo(dpi);
    QPainter p(&image);
    const int x = (image.width() - picture.width()) / 2, y = px(60, dpi);
    p.drawImage(x, y, picture);
    p.setPen(QColor(30, 30, 30));
    QFont font("DejaVu Sans");
    font.setPixelSize(px(3, dpi));
    p.setFont(font);
    p.drawText(QPointF(x, y + picture.height() + px(8, dpi)), "Figure 1. The scanner on the desk");
    return image;
}

// Sheets printed to their edges and sheets smaller than the glass: a dark
// photograph printed off a sheet's edge, a photograph printed to a few
// millimetres of the sheet's edges, small sheets on a black bed.

// A photograph as dark as a night scene: photo()'s levels at 40 %.
inline QImage darkPhoto(int dpi, double widthMm, double heightMm, uint32_t seed = 4242)
{
    QImage picture = photo(dpi, widthMm, heightMm, seed);
    for (int y = 0; y < picture.height(); ++y) {
        uint32_t *line = reinterpret_cast<uint32_t *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            auto ch = [&](uint32_t v) { return (v & 255) * 2 / 5; };
            line[x] = 0xFF000000u | ch(line[x] >> 16) << 16 | ch(line[x] >> 8) << 8 | ch(line[x]);
        }
    }
    return picture;
}

// A page of body text with a dark photograph printed off its left edge:
// across the middle of the edge, or out of the top-left corner.
inline QImage bleedSheet(int dpi, bool corner)
{
    QImage image = textSheet("DejaVu Sans", 10, dpi, false, 5);
    const QImage picture = darkPhoto(dpi, 95, corner ? 125 : 110);
    QPainter p(&image);
    p.drawImage(px(-5, dpi), corner ? px(-5, dpi) : px(95, dpi), picture);
    return image;
}

// A colour photograph printed on A4 to `marginMm` of the sheet's edges, on
// paper of the given level.
inline QImage photoPrint(int dpi, double marginMm, int paperLevel)
{
    QImage image = sheet(dpi, 210, 297, QColor(paperLevel, paperLevel, paperLevel));
    const QImage picture = photo(dpi, 210 - 2 * marginMm, 297 - 2 * marginMm, 99);
    QPainter p(&image);
    p.drawImage(px(marginMm, dpi), px(marginMm, dpi), picture);
    return image;
}

// A small sheet: an A6 letter of body text in 12 mm margins, or a 15 x 10 cm
// photograph with a white border of 3 mm.
inline QImage smallSheet(int dpi, bool letter)
{
    if (letter) {
        // The A4 text page at half the resolution is an A6 page of 10 points.
        QImage image = textSheet("DejaVu Sans", 20, dpi / 2, false, 11);
        image = image.scaled(px(105, dpi), px(148, dpi), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        setDpi(image, dpi);
        return image;
    }
    QImage image = sheet(dpi, 150, 100);
    QPainter p(&image);
    p.drawImage(px(3, dpi), px(3, dpi), photo(dpi, 144, 94, 555));
    return image;
}

// The sheet on a black bed that reaches beyond it by bedMm on the left, top,
// right and bottom, turned clockwise by `degrees` about its own centre.
inline QImage onBed(const QImage &sheet, double degrees, const std::array<double, 4> &bedMm,
                    QColor bed = QColor(10, 10, 12))
{
    const int dpi = int(std::lround(sheet.dotsPerMeterX() / 39.37));
    const int left = px(bedMm[0], dpi), top = px(bedMm[1], dpi);
    QImage page(sheet.width() + left + px(bedMm[2], dpi), sheet.height() + top + px(bedMm[3], dpi),
                QImage::Format_RGB32);
    page.fill(bed);
    setDpi(page, dpi);
    QPainter p(&page);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(left + sheet.width() / 2.0, top + sheet.height() / 2.0);
    p.rotate(degrees);
    p.translate(-sheet.width() / 2.0, -sheet.height() / 2.0);
    p.drawImage(0, 0, sheet);
    return page;
}

// Where the sheet's pixels of levels [lo, hi] land in such a scan: black
// there, white elsewhere (the bed too). Ink is [0, 159], as inkOf.
inline QImage levelsOnBed(const QImage &sheet, double degrees, const std::array<double, 4> &bedMm,
                          int lo, int hi)
{
    QImage mask = sheet.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < mask.height(); ++y) {
        uint32_t *line = reinterpret_cast<uint32_t *>(mask.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const int v = qGray(line[x]);
            line[x] = v >= lo && v <= hi ? 0xFF000000u : 0xFFFFFFFFu;
        }
    }
    return onBed(mask, degrees, bedMm, Qt::white);
}

// The page written as JPEG at the quality and read back, resolution kept.
inline QImage jpegRoundTrip(const QImage &page, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "jpg", quality);
    QImage back = QImage::fromData(bytes, "jpg").convertToFormat(QImage::Format_RGB32);
    back.setDotsPerMeterX(page.dotsPerMeterX());
    back.setDotsPerMeterY(page.dotsPerMeterY());
    return back;
}

// How a sheet on a bed is scanned: the bed's colour, the optics' blur
// (Gaussian, sigma in pixels), the sensor's noise (Gaussian, sigma in
// levels) and the JPEG quality the scan is written with (0: not written).
// Uneven light: every level v darkened by fall x v / 255 x y / height (or
// x / width when it falls across), as near a book's spine or under a sheet
// that does not lie flat.
struct Look {
    QColor bed = QColor(10, 10, 12);
    double blur = 0;
    double noise = 0;
    int jpeg = 0;
    double fall = 0;
    bool across = false;
};

// The sheet on a bed (onBed) scanned with that look.
inline QImage scannedOnBed(const QImage &sheet, double degrees, const std::array<double, 4> &bedMm,
                           const Look &look)
{
    QImage page = onBed(sheet, degrees, bedMm, look.bed);
    const int w = page.width(), h = page.height();
    if (look.fall > 0) {
        for (int y = 0; y < h; ++y) {
            uint32_t *line = reinterpret_cast<uint32_t *>(page.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const double f = look.fall / 255 * (look.across ? double(x) / w : double(y) / h);
                auto ch = [&](uint32_t v) { return uint32_t(std::lround((v & 255) * (1 - f))); };
                line[x] =
                    0xFF000000u | ch(line[x] >> 16) << 16 | ch(line[x] >> 8) << 8 | ch(line[x]);
            }
        }
    }
    if (look.blur > 0) {
        const int radius = int(std::ceil(3 * look.blur));
        std::vector<double> kernel(size_t(2 * radius + 1));
        double sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += kernel[size_t(k + radius)] = std::exp(-k * k / (2 * look.blur * look.blur));
        for (double &k : kernel)
            k /= sum;
        // Rows, then columns, channel by channel.
        std::vector<uint32_t> line;
        auto pass = [&](int lines, int length, auto at) {
            line.resize(size_t(length));
            for (int i = 0; i < lines; ++i) {
                for (int j = 0; j < length; ++j)
                    line[size_t(j)] = *at(i, j);
                for (int j = 0; j < length; ++j) {
                    double c[3] = {0, 0, 0};
                    for (int k = -radius; k <= radius; ++k) {
                        const uint32_t p = line[size_t(std::clamp(j + k, 0, length - 1))];
                        const double f = kernel[size_t(k + radius)];
                        c[0] += f * ((p >> 16) & 255), c[1] += f * ((p >> 8) & 255),
                            c[2] += f * (p & 255);
                    }
                    *at(i, j) = 0xFF000000u | uint32_t(std::lround(c[0])) << 16 |
                                uint32_t(std::lround(c[1])) << 8 | uint32_t(std::lround(c[2]));
                }
            }
        };
        auto pixel = [&](int x, int y) {
            return reinterpret_cast<uint32_t *>(page.scanLine(y)) + x;
        };
        pass(h, w, [&](int y, int x) { return pixel(x, y); });
        pass(w, h, [&](int x, int y) { return pixel(x, y); });
    }
    if (look.noise > 0) {
        Lcg rng{2718};
        auto uniform = [&] { return (rng.next() + 0.5) / 16777216.0; };
        for (int y = 0; y < h; ++y) {
            uint32_t *line = reinterpret_cast<uint32_t *>(page.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // One Gaussian draw (Box-Muller) for the three channels alike.
                const double n = look.noise * std::sqrt(-2 * std::log(uniform())) *
                                 std::cos(2 * M_PI * uniform());
                auto ch = [&](uint32_t v) {
                    return uint32_t(std::clamp(int(std::lround((v & 255) + n)), 0, 255));
                };
                line[x] =
                    0xFF000000u | ch(line[x] >> 16) << 16 | ch(line[x] >> 8) << 8 | ch(line[x]);
            }
        }
    }
    return look.jpeg > 0 ? jpegRoundTrip(page, look.jpeg) : page;
}

// A photograph of the installed desktop backgrounds (mate-backgrounds),
// scaled to the size in millimetres at dpi, upside down when `flipped`.
// Null when it is not installed.
inline QImage photograph(const QString &name, double widthMm, double heightMm, int dpi,
                         bool flipped = false)
{
    QImage image("/usr/share/backgrounds/mate/nature/" + name + ".jpg");
    if (image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_RGB32)
                .scaled(px(widthMm, dpi), px(heightMm, dpi), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation)
                .mirrored(false, flipped);
    setDpi(image, dpi);
    return image;
}

// The sheet printed on paper of a tone: every level scaled by the paper's
// channel, so white becomes the tone and ink stays dark.
inline QImage toned(QImage sheet, QColor paper)
{
    sheet = sheet.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < sheet.height(); ++y) {
        uint32_t *line = reinterpret_cast<uint32_t *>(sheet.scanLine(y));
        for (int x = 0; x < sheet.width(); ++x) {
            const uint32_t p = line[x];
            line[x] = 0xFF000000u | (((p >> 16) & 255) * uint32_t(paper.red()) / 255) << 16 |
                      (((p >> 8) & 255) * uint32_t(paper.green()) / 255) << 8 |
                      ((p & 255) * uint32_t(paper.blue()) / 255);
        }
    }
    return sheet;
}

// A line drawing without frame: a house, a tree, a sun and a path in pen
// strokes of 0.5 mm on white paper, with two labels.
inline QImage drawingSheet(int dpi)
{
    QImage image = sheet(dpi);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpi / 25.4, dpi / 25.4); // millimetres from here on
    QPen pen(QColor(25, 25, 25), 0.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath house;
    house.moveTo(40, 190);
    house.lineTo(40, 130);
    house.lineTo(75, 98);
    house.lineTo(110, 130);
    house.lineTo(110, 190);
    house.closeSubpath();
    p.drawPath(house);
    p.drawRect(QRectF(65, 160, 20, 30));
    p.drawEllipse(QRectF(50, 138, 14, 14));
    p.drawEllipse(QRectF(88, 138, 14, 14));
    p.drawEllipse(QPointF(150, 120), 28, 32);
    p.drawLine(QPointF(150, 152), QPointF(146, 195));
    p.drawLine(QPointF(154, 152), QPointF(158, 195));
    p.drawEllipse(QPointF(165, 55), 14, 14);
    for (int ray = 0; ray < 12; ++ray) {
        const double a = ray * M_PI / 6;
        p.drawLine(QPointF(165 + 18 * std::cos(a), 55 + 18 * std::sin(a)),
                   QPointF(165 + 26 * std::cos(a), 55 + 26 * std::sin(a)));
    }
    QPainterPath path;
    path.moveTo(75, 190);
    path.cubicTo(70, 220, 120, 230, 100, 265);
    path.moveTo(85, 190);
    path.cubicTo(85, 215, 135, 225, 118, 265);
    p.drawPath(path);
    QFont font("DejaVu Sans");
    font.setPixelSize(5);
    p.setFont(font);
    p.drawText(QPointF(45, 80), "our house");
    p.drawText(QPointF(130, 215), "old oak");
    return image;
}

// A sheet by kind: "photo", "drawing", "blank", or the family of a textSheet
// set at `points` (Chinese for WenQuanYi). Null when the family is not
// installed, which would silently draw another one.
inline QImage sheetOf(const QString &kind, double points, int dpi)
{
    if (kind == "photo")
        return photoSheet(dpi);
    if (kind == "drawing")
        return drawingSheet(dpi);
    if (kind == "blank")
        return sheet(dpi);
    if (!hasFamily(kind))
        return QImage();
    return textSheet(kind, points, dpi, kind.startsWith("WenQuanYi"));
}

// The sheet as the scanner sees it: turned clockwise by `degrees` about its
// centre on a lid of the given colour, page size kept, smooth sampling.
inline QImage onGlass(const QImage &paper, double degrees, QColor lid = Qt::white)
{
    QImage page(paper.size(), QImage::Format_RGB32);
    page.fill(lid);
    page.setDotsPerMeterX(paper.dotsPerMeterX());
    page.setDotsPerMeterY(paper.dotsPerMeterY());
    QPainter p(&page);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(page.width() / 2.0, page.height() / 2.0);
    p.rotate(degrees);
    p.translate(-page.width() / 2.0, -page.height() / 2.0);
    p.drawImage(0, 0, paper);
    return page;
}

// Black along the four edges, `mm` wide: the open lid or a book's edge.
inline void blackBorder(QImage &page, double mm, int dpi)
{
    QPainter p(&page);
    const int b = px(mm, dpi);
    const QColor black(12, 12, 14);
    p.fillRect(0, 0, page.width(), b, black);
    p.fillRect(0, page.height() - b, page.width(), b, black);
    p.fillRect(0, 0, b, page.height(), black);
    p.fillRect(page.width() - b, 0, b, page.height(), black);
}

// The block a textSheet sets its text in: inside the 25 mm margins.
inline QRect textBlock(const QImage &sheet, int dpi)
{
    return QRect(px(25, dpi), px(25, dpi), sheet.width() - 2 * px(25, dpi),
                 sheet.height() - 2 * px(25, dpi));
}

// How many of the specks are still dark at their centre.
inline int specksLeft(const QImage &page, const QVector<QPoint> &specks)
{
    int left = 0;
    for (const QPoint &speck : specks)
        left += qGray(page.pixel(speck)) < 128;
    return left;
}

// Round specks of 0.2 to 0.4 mm in the margins (outside the text block of a
// textSheet, more than 8 mm from the edges); returns where they are.
inline QVector<QPoint> addSpecks(QImage &page, int count, int dpi, uint32_t seed = 99)
{
    QVector<QPoint> where;
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    Lcg rng{seed};
    const int lo = px(8, dpi), hi = px(18, dpi);
    for (int i = 0; i < count; ++i) {
        const double d = px(0.2 + 0.1 * rng.below(3), dpi);
        int x, y;
        if (i % 2) { // left or right margin
            x = rng.below(2) ? lo + rng.below(hi - lo) : page.width() - lo - rng.below(hi - lo);
            y = lo + rng.below(page.height() - 2 * lo);
        } else { // top or bottom margin
            x = lo + rng.below(page.width() - 2 * lo);
            y = rng.below(2) ? lo + rng.below(hi - lo) : page.height() - lo - rng.below(hi - lo);
        }
        p.drawEllipse(QPointF(x, y), d / 2, d / 2);
        where << QPoint(x, y);
    }
    return where;
}

// A page of an installed manual (PDF, or PDF compressed with gzip), as
// poppler's pdftoppm renders it at dpi on white paper. Null when the file or
// the tool is missing.
inline QImage documentPage(const QString &path, int page, int dpi)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return QImage();
    QString pdf = path;
    if (path.endsWith(".gz")) {
        pdf = folder.filePath("document.pdf");
        QProcess gunzip;
        gunzip.setStandardOutputFile(pdf);
        gunzip.start("gzip", {"-dc", path});
        if (!gunzip.waitForFinished(60000) || gunzip.exitCode() != 0)
            return QImage();
    }
    QProcess render;
    render.start("pdftoppm", {"-r", QString::number(dpi), "-f", QString::number(page), "-l",
                              QString::number(page), "-singlefile", pdf, folder.filePath("page")});
    if (!render.waitForFinished(120000) || render.exitCode() != 0)
        return QImage();
    QImage image(folder.filePath("page.ppm"));
    if (image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_RGB32);
    setDpi(image, dpi);
    return image;
}

// The pages of installed manuals the corpus holds, each showing one kind of
// content: name, file, page.
struct Document {
    const char *name;
    const char *path;
    int page;
};

inline const std::vector<Document> &documents()
{
    static const std::vector<Document> all = {
        {"table", "/usr/share/debian-reference/debian-reference.zh-cn.pdf", 51},
        {"code listing", "/usr/share/doc/bzip2/manual.pdf.gz", 16},
        {"running header", "/usr/share/doc/bzip2/manual.pdf.gz", 7},
        {"sparse", "/usr/share/doc/bzip2/manual.pdf.gz", 1},
        {"CJK", "/usr/share/debian-reference/debian-reference.zh-cn.pdf", 24},
        {"photographs", "/usr/share/doc/ghostscript/GS9_Color_Management.pdf", 19}};
    return all;
}

// Sheets that are not in the corpus of whole manual pages: a strip of
// music (lilypond's Granados example, 210 x 70 mm, printed at 75 %: a
// 158 x 52 mm strip on paper of tone 243/240/231), and the nettle manual's
// page 20 (letter) with a dark photograph (MATE's Storm upside down, its
// road at the top) printed across its whole top, 85 mm high. Null when a
// file or a tool is missing.
inline QImage musicStrip(int dpi)
{
    QImage page =
        documentPage("/usr/share/doc/lilypond/html/Documentation/ly-examples/granados.pdf", 1, dpi);
    if (page.isNull())
        return page;
    page = page.scaled(page.width() * 3 / 4, page.height() * 3 / 4, Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
    page = toned(page, QColor(243, 240, 231));
    setDpi(page, dpi);
    return page;
}

// A receipt: an 80 x 210 mm column of a manual's page (bzip2's page 7, its
// text cut at the column's right edge and 6 mm left blank there) on paper of
// 238/236/232. An A5 letter: an A4 text page set at 148/210 of the
// resolution, so A5 at dpi.
inline QImage receipt(int dpi)
{
    QImage page = documentPage("/usr/share/doc/bzip2/manual.pdf.gz", 7, dpi);
    if (page.isNull())
        return page;
    page = page.copy(px(12, dpi), px(8, dpi), px(80, dpi), px(210, dpi));
    QPainter(&page).fillRect(page.width() - px(6, dpi), 0, px(6, dpi), page.height(), Qt::white);
    page = toned(page, QColor(238, 236, 232));
    setDpi(page, dpi);
    return page;
}

inline QImage a5Letter(int dpi)
{
    QImage image = textSheet("DejaVu Serif", 10, dpi * 148 / 210, false, 17);
    image =
        image.scaled(px(148, dpi), px(210, dpi), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    setDpi(image, dpi);
    return image;
}

// The letter page with MATE's Storm photograph (upside down) of the size in
// millimetres printed from its top-left corner.
inline QImage stormOnLetter(int dpi, double widthMm, double heightMm)
{
    QImage page = documentPage("/usr/share/doc/nettle-dev/nettle.pdf.gz", 20, dpi);
    const QImage storm = photograph("Storm", widthMm, heightMm, dpi, true);
    if (page.isNull() || storm.isNull())
        return QImage();
    QPainter(&page).drawImage(0, 0, storm);
    return page;
}

inline QImage stormOverLetter(int dpi)
{
    return stormOnLetter(dpi, 215.9, 84.67);
}

// The same photograph, 110 x 70 mm, printed off the page's top-left corner.
inline QImage stormOffCorner(int dpi)
{
    return stormOnLetter(dpi, 110, 70);
}

// The corpus page of that name at dpi, rendered once per program.
inline QImage documentSheet(const QString &name, int dpi)
{
    static QMap<QString, QImage> made;
    const QString key = name + "/" + QString::number(dpi);
    if (!made.contains(key)) {
        for (const Document &doc : documents())
            if (name == doc.name)
                made[key] = documentPage(doc.path, doc.page, dpi);
    }
    return made.value(key);
}

// A sparse page, whose few lines give skew detection little to go by,
// drawn from a seed: up to two centred title lines of 14 to 29 points, up to
// five lines of body text (left or centred), and perhaps a web address or a
// page number at the foot, in installed Latin fonts. The same page for the
// same seed in every run; `what` receives what the page holds.
inline QImage sparseSheet(int dpi, uint32_t seed, QString *what = nullptr)
{
    static const char *const families[] = {"Liberation Sans", "DejaVu Sans", "DejaVu Serif",
                                           "Liberation Serif"};
    static const char *const words[] = {"scanner", "page",        "reads",    "document", "printer",
                                        "queue",   "manual",      "version",  "library",  "program",
                                        "data",    "compression", "settings", "guide",    "the",
                                        "and",     "for",         "of"};
    Lcg rng{seed};
    QImage image = sheet(dpi);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 20, 20));
    auto text = [&](int count) {
        QString s;
        for (int i = 0; i < count; ++i)
            s += QString(i ? " " : "") + words[rng.below(18)];
        return s;
    };
    auto draw = [&](const QFont &font, double mm, bool centred, const QString &s) {
        p.setFont(font);
        const double x =
            centred ? (image.width() - QFontMetricsF(font).horizontalAdvance(s)) / 2 : px(25, dpi);
        p.drawText(QPointF(x, px(mm, dpi)), s);
    };
    double y = 30 + rng.below(30);
    const int titles = rng.below(3);
    for (int i = 0; i < titles; ++i) {
        QFont font(families[rng.below(4)]);
        font.setBold(rng.below(2));
        const double points = 14 + rng.below(16);
        font.setPixelSize(int(std::lround(points * dpi / 72.0)));
        draw(font, y, true, text(2 + rng.below(5)));
        y += points * 0.3528 * 1.5;
    }
    y += rng.below(60);
    const int lines = rng.below(6);
    QFont body(families[rng.below(4)]);
    const double points = 9 + rng.below(4);
    body.setPixelSize(int(std::lround(points * dpi / 72.0)));
    const bool centred = rng.below(2);
    for (int i = 0; i < lines; ++i) {
        draw(body, y, centred, text(3 + rng.below(10)));
        y += points * 0.3528 * 1.3;
    }
    QString foot = "nothing";
    if (rng.below(2)) {
        const bool address = rng.below(2);
        foot = address ? "an address" : "a page number";
        draw(body, 270, true,
             address ? QString("https://example.org/%1/").arg(words[rng.below(18)])
                     : QString::number(1 + rng.below(300)));
    }
    if (what)
        *what = QString("%1 title lines, %2 %3lines, %4 at the foot")
                    .arg(titles)
                    .arg(lines)
                    .arg(centred && lines ? "centred " : "")
                    .arg(foot);
    return image;
}

// How a sheet is scanned: on a white lid; on light-gray paper with sensor
// noise, written as JPEG at quality 85; on a black lid with the glass
// reaching 8 mm beyond the sheet on the left, or on the left and the top.
enum class Scan { White, GrayNoisy, LidOneEdge, LidTwoEdges };

inline const char *scanName(Scan way)
{
    switch (way) {
    case Scan::White:
        return "white";
    case Scan::GrayNoisy:
        return "gray, noise, JPEG 85";
    case Scan::LidOneEdge:
        return "lid on one edge";
    case Scan::LidTwoEdges:
        return "lid on two edges";
    }
    return "";
}

// Width of the black lid a scan shows beyond the sheet, in millimetres.
constexpr double LidMm = 8;

// The scanned frame: the sheet turned clockwise by `degrees` about its own
// centre, on the lid colour, with the glass reaching LidMm beyond the sheet
// on the left (and the top) for lid scans. Smooth sampling.
inline QImage placeOnGlass(const QImage &sheet, double degrees, Scan way, QColor lid)
{
    const double left = way == Scan::LidOneEdge || way == Scan::LidTwoEdges ? LidMm : 0;
    const double top = way == Scan::LidTwoEdges ? LidMm : 0;
    return onBed(sheet, degrees, {left, top, 0, 0}, lid);
}

// The sheet scanned the given way.
inline QImage scanned(const QImage &sheet, double degrees, Scan way)
{
    if (way == Scan::LidOneEdge || way == Scan::LidTwoEdges)
        return placeOnGlass(sheet, degrees, way, QColor(10, 10, 12));
    if (way == Scan::White)
        return placeOnGlass(sheet, degrees, way, Qt::white);
    // Paper at 228 with every level scaled alike, the lid as light as white
    // paper, noise of about +-6 levels, then the JPEG round trip.
    QImage page = placeOnGlass(sheet, degrees, way, Qt::white);
    Lcg rng{31337};
    for (int y = 0; y < page.height(); ++y) {
        uint32_t *line = reinterpret_cast<uint32_t *>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            const int noise = (rng.below(7) + rng.below(7)) - 6;
            auto ch = [&](uint32_t v) {
                return uint32_t(std::clamp(int((v & 255) * 228 / 255) + noise, 0, 255));
            };
            line[x] = 0xFF000000u | ch(line[x] >> 16) << 16 | ch(line[x] >> 8) << 8 | ch(line[x]);
        }
    }
    return jpegRoundTrip(page, 85);
}

// Where the sheet's ink lands in such a scan: black where the clean sheet is
// darker than 160, white elsewhere (the lid too).
inline QImage inkOf(const QImage &sheet, double degrees, Scan way)
{
    QImage mask = sheet.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < mask.height(); ++y) {
        uint32_t *line = reinterpret_cast<uint32_t *>(mask.scanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            line[x] = qGray(line[x]) < 160 ? 0xFF000000u : 0xFFFFFFFFu;
    }
    return placeOnGlass(mask, degrees, way, Qt::white);
}

// The smallest rectangle that holds every pixel darker than 128 (null when
// there is none).
inline QRect darkBox(const QImage &image)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uint32_t *line = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(line[x]) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// A rectangle as a failing check shows it: (x,y widthxheight).
inline QString rectText(const QRect &r)
{
    return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// How far a near-black area reaches in from each edge of a page, in pixels:
// left, top, right, bottom. Lines within 3 mm of the other edges are left
// out (a wedge along a corner belongs to the other edge), and of each edge's
// lines the 2 mm with the longest runs are passed over, so a rule or a line
// of text that runs off the page is not taken for a lid.
inline std::array<int, 4> darkFromEdges(const QImage &image)
{
    const int w = image.width(), h = image.height();
    const int dpi = int(std::lround(image.dotsPerMeterX() / 39.37));
    const int corner = px(3, dpi);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    auto dark = [&](int x, int y) {
        return qGray(reinterpret_cast<const QRgb *>(rgb.constScanLine(y))[x]) < 80;
    };
    // Dark pixels in a row from (x, y) in steps of (dx, dy).
    auto run = [&](int x, int y, int dx, int dy) {
        int n = 0;
        for (; x >= 0 && x < w && y >= 0 && y < h && dark(x, y); x += dx, y += dy)
            ++n;
        return n;
    };
    std::vector<int> runs[4];
    for (int y = corner; y < h - corner; ++y) {
        runs[0].push_back(run(0, y, 1, 0));
        runs[2].push_back(run(w - 1, y, -1, 0));
    }
    for (int x = corner; x < w - corner; ++x) {
        runs[1].push_back(run(x, 0, 0, 1));
        runs[3].push_back(run(x, h - 1, 0, -1));
    }
    std::array<int, 4> reach = {0, 0, 0, 0};
    for (int edge = 0; edge < 4; ++edge) {
        std::vector<int> &r = runs[edge];
        std::sort(r.begin(), r.end(), std::greater<int>());
        if (!r.empty())
            reach[size_t(edge)] = r[std::min(r.size() - 1, size_t(px(2, dpi)))];
    }
    return reach;
}

// How far the dark pixels of an image lie from each of its edges, in
// pixels: left, top, right, bottom (the whole size when there is none).
inline std::array<int, 4> clearOfEdges(const QImage &image)
{
    const QRect box = darkBox(image);
    if (box.isNull())
        return {image.width(), image.height(), image.width(), image.height()};
    return {box.left(), box.top(), image.width() - 1 - box.right(),
            image.height() - 1 - box.bottom()};
}

// Sheets printed to their edges, for the border-removal sweep: each comes
// with the parts of it printed solid (bands, pictures; in the sheet's
// pixels), beside its paper colour. What is printed on such a sheet is those
// parts and whatever differs from the paper.
struct PrintedSheet {
    QImage image;
    QColor paper = Qt::white;
    QVector<QRect> solid;
};

// DejaVu Sans of the size in points on a page of dpi.
inline QFont sansFont(double points, int dpi, bool bold = false)
{
    QFont font("DejaVu Sans");
    font.setBold(bold);
    font.setPixelSize(std::max(4, int(std::lround(points * dpi / 72.0))));
    return font;
}

// Prints a band of the colour solid over the rectangle (millimetres).
inline void printBand(PrintedSheet &printed, int dpi, QColor band, const QRectF &mm)
{
    const QRect r(px(mm.x(), dpi), px(mm.y(), dpi), px(mm.width(), dpi), px(mm.height(), dpi));
    QPainter(&printed.image).fillRect(r, band);
    printed.solid << r;
}

// Lines of small text from (x, y) millimetres down to `bottomMm`, to
// `rightMm` at most, `points` high, drawn from the seed.
inline void textLines(QPainter &p, int dpi, double xMm, double yMm, double rightMm, double bottomMm,
                      double points, uint32_t seed)
{
    static const char *const words[] = {"scan",  "page",   "queue", "paper", "colour", "tray",
                                        "print", "folder", "light", "lid",   "border", "sheet",
                                        "glass", "tone",   "set",   "the",   "of",     "and"};
    const QFont font = sansFont(points, dpi);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    Lcg rng{seed};
    for (double y = yMm; y <= bottomMm; y += points * 0.3528 * 1.4) {
        QString line;
        const double room = px(rightMm - xMm, dpi) * (0.55 + rng.below(45) / 100.0);
        while (true) {
            const QString next = line + (line.isEmpty() ? "" : " ") + words[rng.below(18)];
            if (metrics.horizontalAdvance(next) > room)
                break;
            line = next;
        }
        p.drawText(QPointF(px(xMm, dpi), px(y, dpi)), line);
    }
}

// An A4 text page with a plain band of the colour printed across its top
// edge, 35 mm deep, to both side edges.
inline PrintedSheet bandPage(int dpi, QColor band, QColor paper = Qt::white)
{
    PrintedSheet printed{
        textSheet("DejaVu Sans", 10, dpi, false, 23, QColor(20, 20, 20), paper), paper, {}};
    printBand(printed, dpi, band, QRectF(0, 0, 210, 35));
    return printed;
}

// A reference card, 100 x 210 mm: a band of the colour `bandMm` wide along
// its whole left edge, a title and lines of small text beside it.
inline PrintedSheet referenceCard(int dpi, QColor band, double bandMm, QColor paper = Qt::white)
{
    PrintedSheet printed{sheet(dpi, 100, 210, paper), paper, {}};
    printBand(printed, dpi, band, QRectF(0, 0, bandMm, 210));
    QPainter p(&printed.image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 20, 20));
    p.setFont(sansFont(12, dpi, true));
    p.drawText(QPointF(px(bandMm + 5, dpi), px(16, dpi)), "Quick reference");
    textLines(p, dpi, bandMm + 5, 26, 94, 200, 7, 31);
    return printed;
}

// A business card, 85 x 55 mm: a band of the colour 20 mm wide along its
// left edge, a name and two lines of text on the paper beside it.
inline PrintedSheet businessCard(int dpi, QColor band, QColor paper = Qt::white)
{
    PrintedSheet printed{sheet(dpi, 85, 55, paper), paper, {}};
    printBand(printed, dpi, band, QRectF(0, 0, 20, 55));
    QPainter p(&printed.image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 20, 20));
    p.setFont(sansFont(11, dpi, true));
    p.drawText(QPointF(px(26, dpi), px(22, dpi)), "Alex Morgan");
    p.setFont(sansFont(7, dpi));
    p.drawText(QPointF(px(26, dpi), px(31, dpi)), "Scanner service engineer");
    p.drawText(QPointF(px(26, dpi), px(37, dpi)), "+49 30 5550 1234  alex@example.org");
    return printed;
}

// A slide printed on a 200 x 150 mm sheet: a title bar of the colour, 25 mm
// deep, across its top edge with the title in white, and bullet lines below.
inline PrintedSheet slideSheet(int dpi, QColor bar, QColor paper = Qt::white)
{
    PrintedSheet printed{sheet(dpi, 200, 150, paper), paper, {}};
    printBand(printed, dpi, bar, QRectF(0, 0, 200, 25));
    QPainter p(&printed.image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    p.setFont(sansFont(24, dpi, true));
    p.drawText(QPointF(px(12, dpi), px(16, dpi)), "Scanning in the office");
    for (int i = 0; i < 5; ++i) {
        const double y = 42 + i * 19;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30));
        p.drawEllipse(QPointF(px(16, dpi), px(y - 2, dpi)), px(1.2, dpi), px(1.2, dpi));
        p.setPen(QColor(25, 25, 25));
        textLines(p, dpi, 22, y, 185, y, 16, 40 + uint32_t(i));
    }
    return printed;
}

// The pages with a photograph printed across or off an edge, with where it
// is printed: the Storm page (across its whole top, 85 mm high, or 110 x
// 70 mm off its top-left corner; see stormOnLetter) and the bleed sheets
// (see bleedSheet). Null images when a file is missing.
inline PrintedSheet printedStorm(int dpi, bool corner)
{
    const QImage page = corner ? stormOffCorner(dpi) : stormOverLetter(dpi);
    const QRect picture = corner ? QRect(0, 0, px(110, dpi), px(70, dpi))
                                 : QRect(0, 0, px(215.9, dpi), px(84.67, dpi));
    return {page, Qt::white, {picture.intersected(page.rect())}};
}

inline PrintedSheet printedBleed(int dpi, bool corner)
{
    const QImage page = bleedSheet(dpi, corner);
    const QRect picture(px(-5, dpi), corner ? px(-5, dpi) : px(95, dpi), px(95, dpi),
                        px(corner ? 125 : 110, dpi));
    return {page, Qt::white, {picture.intersected(page.rect())}};
}

} // namespace corpus
