// Border removal, deskew and the stages around them measured over a grid of
// scenes: sheets printed to their edges (bands, cards, slides, pictures,
// photo prints) beside text pages, on white and dark lids and on gray beds,
// on white and tinted paper, under even and falling light, tilted by -7 to
// 7 degrees. Each scene is drawn once and taken in by the page object with
// the corrections e, de, rde, mde and mrde (m speck removal, r background
// reset, d deskew, e border removal). Against the scene's own content and
// sheet masks, placed as the sheet is and turned as the page was, a run
// gives how much content the kept rectangle cuts off and how deep, how far
// it keeps the bed or lid beyond the sheet on each side, and the tilt left.
//
//   bench_pagesweep [--out FILE] [--dpi N] [--jobs N] [--only TEXT]
//                   [--scene ID] [--dump DIR]
//   bench_pagesweep --compare A.tsv [B.tsv [C.tsv ...]]
//
// A sweep writes one TSV line per run (--out), with the run's id (scene id
// and flags) and the scene's parameters, so the files of two builds join on
// the id; it prints the summary the comparison prints for one file. The
// comparison lists every run where the last file is worse than the best of
// the others, the summary of each file, and every run of the last file that
// cuts content. --dump writes the selected runs' frame, content mask (with
// the kept rectangle) and handle file as PNG.
#include "../tests/imageprcess/pagecorpus.h"
#include "scanimage.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <tuple>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The correction sets every scene runs with.
const char *const FlagSets[] = {"e", "de", "rde", "mde", "mrde"};

// Limits that make a run worse than another's, and the counts of the summary.
const double CutWorseMm = 0.5;
const double TiltWorseDegrees = 1;
const double BedWorseMm = 0.5;
const double BedCountsMm = 1.5;
const double TiltCountsDegrees = 1;

const QColor White(255, 255, 255), Yellow(250, 240, 190), Cream(238, 236, 232);
const QColor Navy(22, 30, 58), Black(10, 10, 10), DarkRed(120, 20, 25);
const QColor Blue(20, 40, 110), Red(200, 30, 30);

// A pixel of the content mask more than this far off the paper, in some
// channel, is printed matter.
const int InkOffPaper = 40;

// What lies around the sheet: a white lid beside it (an A4 or letter sheet
// laid in the glass's top-left corner, the lid showing right and below; a
// smaller sheet laid on an A4 frame of it), a dark lid strip of LidMm on one
// or two edges with the sheet covering the rest of the frame, or a gray bed
// around a smaller sheet on an A4 frame.
enum class Ground { WhiteLid, Lid, Bed };

struct Scene {
    QString id;
    QString kind;  // the sheet's kind, as the summary groups runs
    QString sheet; // which sheet of that kind
    QString paper; // white, yellow, cream; print for photo prints
    Ground ground = Ground::Bed;
    QColor groundColour;
    QString edges;         // the lid's edges: L, T, R, B
    double marginR = 0;    // the white lid right of and below a large sheet, mm
    double marginB = 0;    //
    double fx = 0.5;       // where a small sheet lies: the fraction of the room
    double fy = 0.5;       // left of and above it on the frame
    double fall = 0;       // levels the light falls by, down or across
    bool across = false;   //
    double tilt = 0;       // degrees, clockwise
    bool reviewer = false; // one of the scenes a review described
};

QString groundName(Ground g)
{
    switch (g) {
    case Ground::WhiteLid:
        return "white-lid";
    case Ground::Lid:
        return "lid";
    case Ground::Bed:
        return "bed";
    }
    return "";
}

QString colourText(const QColor &c)
{
    return QString("%1/%2/%3").arg(c.red()).arg(c.green()).arg(c.blue());
}

QColor paperColour(const QString &paper)
{
    if (paper == "yellow")
        return Yellow;
    if (paper == "cream")
        return Cream;
    return White;
}

QString lightName(const Scene &s)
{
    return s.fall <= 0 ? QString("even")
                       : QString("%1%2").arg(s.across ? "across" : "down").arg(s.fall);
}

bool largeSheet(const QString &kind)
{
    return kind == "text" || kind == "band-top" || kind == "picture-edge";
}

QString sceneId(const Scene &s)
{
    QString ground;
    if (s.ground == Ground::WhiteLid)
        ground = QString("whitelid%1").arg(s.groundColour.red());
    else if (s.ground == Ground::Lid)
        ground = QString("lid%1%2").arg(s.edges).arg(s.groundColour.red());
    else
        ground = QString("bed%1").arg(s.groundColour.red());
    return QString("%1:%2:%3:%4:%5:%6")
        .arg(s.kind, s.sheet, s.paper, ground, lightName(s))
        .arg(QString::asprintf("%+.1f", s.tilt));
}

// Values drawn so that each turns up once in every values.size() draws: a
// kind with at least as many scenes has each of them.
template <typename T> class Deck
{
public:
    Deck(std::vector<T> values, uint32_t seed) : values(std::move(values)), rng{seed} {}
    T next()
    {
        if (left.empty()) {
            left = values;
            for (size_t i = left.size(); i > 1; --i)
                std::swap(left[i - 1], left[size_t(rng.below(int(i)))]);
        }
        T v = left.back();
        left.pop_back();
        return v;
    }

private:
    std::vector<T> values, left;
    corpus::Lcg rng;
};

// A gray within two or three levels across the channels.
QColor grayOf(int level, corpus::Lcg &rng)
{
    return QColor(level, std::min(255, level + rng.below(2)),
                  std::min(255, level + 2 + rng.below(2)));
}

// The drawn part of the grid: per kind of sheet a seeded draw that gives
// each of its sheets, papers, backgrounds and lights in turn.
void drawKind(std::vector<Scene> &scenes, const QString &kind, const std::vector<QString> &sheets,
              const std::vector<QString> &papers, int count, uint32_t seed)
{
    const bool large = largeSheet(kind);
    std::vector<int> grounds = {0, 1, 2};
    if (!large)
        grounds.push_back(3);
    Deck<QString> sheet(sheets, seed), paper(papers, seed + 1);
    Deck<int> ground(grounds, seed + 2), light({0, 1, 2}, seed + 3);
    Deck<double> tilt({0, 0, 1.2, -1.2, 1.5, -1.5, 2, -2, 3, -3, 4, -4, 7, -7}, seed + 4);
    Deck<QString> oneEdge({"L", "T", "R", "B"}, seed + 5),
        twoEdges({"LT", "TR", "RB", "LB"}, seed + 6);
    corpus::Lcg rng{seed + 7};
    for (int i = 0; i < count; ++i) {
        Scene s;
        s.kind = kind;
        s.sheet = sheet.next();
        s.paper = paper.next();
        switch (ground.next()) {
        case 0:
            s.ground = Ground::WhiteLid;
            s.groundColour = grayOf(245 + rng.below(6), rng);
            break;
        case 1:
            s.ground = Ground::Lid;
            s.groundColour = grayOf(10 + rng.below(36), rng);
            s.edges = oneEdge.next();
            break;
        case 2:
            s.ground = Ground::Lid;
            s.groundColour = grayOf(10 + rng.below(36), rng);
            s.edges = twoEdges.next();
            break;
        default:
            s.ground = Ground::Bed;
            s.groundColour = grayOf(12 + rng.below(69), rng);
            break;
        }
        const int l = light.next();
        s.fall = l == 0 ? 0 : 20 + 5 * rng.below(5);
        s.across = l == 2;
        s.tilt = tilt.next();
        s.marginR = 3 + rng.below(10);
        s.marginB = 3 + rng.below(10);
        s.fx = rng.below(101) / 100.0;
        s.fy = rng.below(101) / 100.0;
        scenes.push_back(s);
    }
}

// The scenes a review of border removal described, as it described them.
void addReviewed(std::vector<Scene> &scenes)
{
    auto add = [&](const QString &kind, const QString &sheet, const QString &paper, Ground ground,
                   int level, const QString &edges, double fall, double tilt) {
        Scene s;
        s.kind = kind;
        s.sheet = sheet;
        s.paper = paper;
        s.ground = ground;
        s.groundColour = ground == Ground::WhiteLid || level < 12
                             ? QColor(level, level, level)
                             : QColor(level, level, std::min(255, level + 2));
        s.edges = edges;
        s.marginR = 6;
        s.marginB = 8;
        s.fx = 0.4;
        s.fy = 0.3;
        s.fall = fall;
        s.tilt = tilt;
        s.reviewer = true;
        scenes.push_back(s);
    };
    add("band-top", "navy", "white", Ground::WhiteLid, 250, "", 0, 0);
    add("band-top", "navy", "yellow", Ground::Lid, 10, "R", 30, 1.5);
    add("band-top", "navy", "white", Ground::Lid, 38, "L", 20, 1.5);
    add("band-left", "navy-18", "white", Ground::WhiteLid, 250, "", 0, 1.5);
    add("band-left", "navy-18", "white", Ground::Bed, 40, "", 0, 1.5);
    add("band-left", "navy-18", "white", Ground::Bed, 40, "", 0, -2.5);
    for (const char *band : {"blue", "red", "black"})
        for (int bed : {16, 38, 60, 80})
            for (double tilt : {0.0, -4.0})
                add("card", band, "white", Ground::Bed, bed, "", 0, tilt);
    add("photo", "Garden-152x102", "print", Ground::Bed, 45, "", 0, 0);
    add("photo", "Dune-178x127", "print", Ground::Bed, 52, "", 0, 1.2);
    add("photo", "YellowFlower-102x152", "print", Ground::Bed, 60, "", 0, 1.5);
    add("photo", "TwoWings-152x102", "print", Ground::Bed, 68, "", 0, 0);
    add("photo", "Wood-127x178", "print", Ground::Bed, 75, "", 0, 1.2);
    // No autumn forest among MATE's photographs: its orange and dark
    // neighbour, TwoWings, stands in.
    add("photo", "TwoWings-178x127", "print", Ground::Bed, 75, "", 0, 1.5);
    add("receipt", "receipt", "cream", Ground::Bed, 52, "", 20, 0);
    add("receipt", "receipt", "cream", Ground::Bed, 56, "", 25, 2);
    add("receipt", "receipt", "cream", Ground::Bed, 60, "", 30, -4);
    add("dark-photo", "night-152x102", "print", Ground::Bed, 45, "", 0, 1.2);
    add("dark-photo", "night-127x178", "print", Ground::Bed, 18, "", 0, -1.8);
    add("picture-edge", "storm-top", "white", Ground::Lid, 10, "LT", 0, -6.7);
    add("picture-edge", "storm-corner", "white", Ground::Lid, 10, "L", 0, 1.5);
    add("receipt", "receipt", "cream", Ground::Bed, 45, "", 30, 0);
    add("a5", "a5", "white", Ground::Bed, 45, "", 30, 0);
}

// The whole grid, the reviewed scenes first; ids made unique in that order.
std::vector<Scene> grid()
{
    std::vector<Scene> scenes;
    addReviewed(scenes);
    const std::vector<QString> papers = {"white", "yellow", "cream"};
    drawKind(scenes, "text", {"running-header", "table", "CJK", "text-serif"}, papers, 40, 101);
    drawKind(scenes, "band-top", {"navy", "black", "darkred"}, papers, 36, 202);
    drawKind(scenes, "band-left", {"navy-18", "black-15", "darkred-20"}, papers, 24, 303);
    drawKind(scenes, "picture-edge", {"storm-top", "storm-corner", "bleed-edge", "bleed-corner"},
             papers, 32, 404);
    drawKind(scenes, "card", {"blue", "red", "black"}, papers, 36, 505);
    drawKind(scenes, "receipt", {"receipt"}, {"cream", "yellow"}, 16, 606);
    drawKind(scenes, "a5", {"a5"}, papers, 16, 707);
    drawKind(scenes, "slide", {"navy", "black"}, papers, 24, 808);
    std::vector<QString> photos;
    for (const char *name : {"Garden", "Dune", "YellowFlower", "TwoWings", "Wood", "LadyBird"})
        for (const char *size : {"152x102", "102x152", "178x127", "127x178"})
            photos.push_back(QString("%1-%2").arg(name, size));
    drawKind(scenes, "photo", photos, {"print"}, 36, 909);
    drawKind(scenes, "dark-photo",
             {"night-152x102", "night-127x178", "Storm-178x127", "Storm-102x152"}, {"print"}, 20,
             1010);
    std::map<QString, int> seen;
    for (Scene &s : scenes) {
        s.id = sceneId(s);
        const int n = ++seen[s.id];
        if (n > 1)
            s.id += QString("#%1").arg(n);
    }
    return scenes;
}

// ---------------------------------------------------------------------------
// Drawing a scene (in a worker, which has its QGuiApplication)

QColor bandColour(const QString &name)
{
    if (name.startsWith("navy"))
        return Navy;
    if (name.startsWith("black"))
        return Black;
    if (name.startsWith("darkred"))
        return DarkRed;
    if (name.startsWith("blue"))
        return Blue;
    return Red;
}

// A photograph print of "Name-WxH" (millimetres; taller than wide is the
// landscape print turned upright).
QImage photoPrint(const QString &sheet, int dpi)
{
    const QString name = sheet.section('-', 0, 0);
    const QStringList size = sheet.section('-', 1).split('x');
    const double w = size.value(0).toDouble(), h = size.value(1).toDouble();
    const bool upright = h > w;
    const double longMm = std::max(w, h), shortMm = std::min(w, h);
    QImage print = name == "night" ? corpus::darkPhoto(dpi, longMm, shortMm)
                                   : corpus::photograph(name, longMm, shortMm, dpi);
    if (upright && !print.isNull())
        print = print.transformed(QTransform().rotate(90));
    return print;
}

corpus::PrintedSheet drawSheet(const Scene &s, int dpi)
{
    const QColor paper = paperColour(s.paper);
    corpus::PrintedSheet printed;
    if (s.kind == "text") {
        QImage page = s.sheet == "text-serif"
                          ? corpus::textSheet("DejaVu Serif", 11, dpi, false, 7)
                          : corpus::documentSheet(QString(s.sheet).replace('-', ' '), dpi);
        printed = {page, White, {}};
    } else if (s.kind == "band-top") {
        return corpus::bandPage(dpi, bandColour(s.sheet), paper);
    } else if (s.kind == "band-left") {
        return corpus::referenceCard(dpi, bandColour(s.sheet), s.sheet.section('-', 1).toDouble(),
                                     paper);
    } else if (s.kind == "picture-edge") {
        printed = s.sheet.startsWith("storm")
                      ? corpus::printedStorm(dpi, s.sheet.endsWith("corner"))
                      : corpus::printedBleed(dpi, s.sheet.endsWith("corner"));
    } else if (s.kind == "card") {
        return corpus::businessCard(dpi, bandColour(s.sheet), paper);
    } else if (s.kind == "slide") {
        return corpus::slideSheet(dpi, bandColour(s.sheet), paper);
    } else if (s.kind == "receipt") {
        // Printed on cream; on yellow, toned once more.
        printed = {corpus::receipt(dpi), Cream, {}};
        if (s.paper == "yellow" && !printed.image.isNull()) {
            printed.image = corpus::toned(printed.image, Yellow);
            printed.paper =
                QColor(Cream.red() * Yellow.red() / 255, Cream.green() * Yellow.green() / 255,
                       Cream.blue() * Yellow.blue() / 255);
        }
        return printed;
    } else if (s.kind == "a5") {
        printed = {corpus::a5Letter(dpi), White, {}};
    } else {
        const QImage print = photoPrint(s.sheet, dpi);
        return {print, White, {print.rect()}};
    }
    // Pages drawn on white, toned to the paper's colour.
    if (paper != White && !printed.image.isNull()) {
        printed.image = corpus::toned(printed.image, paper);
        printed.paper = paper;
    }
    return printed;
}

// Where content and sheet are, the sheet's size: red 0 on printed matter,
// green 0 on the sheet, white elsewhere once placed (black marks, as the
// turn fills the corners it uncovers with white).
QImage maskOf(const corpus::PrintedSheet &printed)
{
    const QImage &image = printed.image;
    QImage mask(image.size(), QImage::Format_RGB32);
    const int pr = printed.paper.red(), pg = printed.paper.green(), pb = printed.paper.blue();
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(mask.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool ink = std::abs(qRed(in[x]) - pr) > InkOffPaper ||
                             std::abs(qGreen(in[x]) - pg) > InkOffPaper ||
                             std::abs(qBlue(in[x]) - pb) > InkOffPaper;
            out[x] = ink ? 0xFF0000FFu : 0xFFFF00FFu;
        }
    }
    QPainter p(&mask);
    for (const QRect &r : printed.solid)
        p.fillRect(r, QColor(0, 0, 255));
    p.end();
    mask.setDotsPerMeterX(image.dotsPerMeterX());
    mask.setDotsPerMeterY(image.dotsPerMeterY());
    return mask;
}

// How far the frame reaches beyond the sheet: left, top, right, bottom (mm).
// A small sheet lies on an A4 frame where its turned outline keeps 3 mm off
// the frame's edges, at the scene's fraction of the room left (centred where
// there is none).
std::array<double, 4> bedOf(const Scene &s, double w, double h)
{
    if (s.ground == Ground::Lid)
        return {
            s.edges.contains('L') ? corpus::LidMm : 0, s.edges.contains('T') ? corpus::LidMm : 0,
            s.edges.contains('R') ? corpus::LidMm : 0, s.edges.contains('B') ? corpus::LidMm : 0};
    if (largeSheet(s.kind))
        return {0, 0, s.marginR, s.marginB};
    const double a = s.tilt * M_PI / 180, c = std::fabs(std::cos(a)), sn = std::fabs(std::sin(a));
    const double hw = (w * c + h * sn) / 2, hh = (w * sn + h * c) / 2;
    auto centre = [](double half, double frame, double f) {
        const double lo = half + 3, hi = frame - half - 3;
        return lo > hi ? frame / 2 : lo + f * (hi - lo);
    };
    const double left = centre(hw, 210, s.fx) - w / 2, top = centre(hh, 297, s.fy) - h / 2;
    return {left, top, 210 - left - w, 297 - top - h};
}

struct Measured {
    qint64 cutPixels = 0;
    double cutMm = 0;
    std::array<double, 4> bedMm = {0, 0, 0, 0}; // left, top, right, bottom
};

// Content outside the kept rectangle, and how far the rectangle reaches
// beyond the sheet's extent on each side, on the turned mask.
Measured measure(const QImage &mask, const QRect &kept, int dpi)
{
    Measured m;
    qint64 deepest = 0; // squared pixels
    int left = mask.width(), top = mask.height(), right = -1, bottom = -1;
    for (int y = 0; y < mask.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        const int dy =
            y < kept.top() ? kept.top() - y : (y > kept.bottom() ? y - kept.bottom() : 0);
        for (int x = 0; x < mask.width(); ++x) {
            if (qGreen(line[x]) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            if (qRed(line[x]) >= 128)
                continue;
            const int dx =
                x < kept.left() ? kept.left() - x : (x > kept.right() ? x - kept.right() : 0);
            if (dx == 0 && dy == 0)
                continue;
            ++m.cutPixels;
            deepest = std::max(deepest, qint64(dx) * dx + qint64(dy) * dy);
        }
    }
    const double mmPerPixel = 25.4 / dpi;
    m.cutMm = std::sqrt(double(deepest)) * mmPerPixel;
    if (right >= 0) {
        m.bedMm = {std::max(0, left - kept.left()) * mmPerPixel,
                   std::max(0, top - kept.top()) * mmPerPixel,
                   std::max(0, kept.right() - right) * mmPerPixel,
                   std::max(0, kept.bottom() - bottom) * mmPerPixel};
    }
    return m;
}

// The turned mask as a person looks at it: the sheet light gray, content
// black, content outside the kept rectangle red, the rectangle green.
QImage maskPicture(const QImage &mask, const QRect &kept)
{
    QImage picture(mask.size(), QImage::Format_RGB32);
    for (int y = 0; y < mask.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            if (qRed(in[x]) < 128)
                out[x] = kept.contains(x, y) ? qRgb(40, 40, 40) : qRgb(230, 0, 0);
            else
                out[x] = qGreen(in[x]) < 128 ? qRgb(215, 215, 215) : qRgb(255, 255, 255);
        }
    }
    QPainter p(&picture);
    const int line = std::max(2, mask.width() / 400);
    p.setPen(QPen(QColor(0, 170, 0), line));
    p.setBrush(Qt::NoBrush);
    p.drawRect(kept.adjusted(line / 2, line / 2, -line / 2, -line / 2));
    return picture;
}

// Writes the image as PNG through a file of its own, renamed into place.
bool savePng(const QImage &image, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QString fixed(double v, int decimals = 2)
{
    return QString::number(v, 'f', decimals);
}

// The TSV's columns, the same for every build.
const QStringList Columns = {
    "run",        "scene",        "flags",         "kind",   "sheet",  "sheet_mm", "paper",
    "ground",     "colour",       "edges",         "at_mm",  "light",  "tilt",     "set",
    "frame",      "turn",         "tilt_left",     "kept",   "cut_px", "cut_mm",   "bed_left_mm",
    "bed_top_mm", "bed_right_mm", "bed_bottom_mm", "bed_mm", "ms",     "status"};

struct Options {
    int dpi = 300;
    int jobs = 0;
    QString out, only, scene, dump;
};

// Runs one scene's flag sets; hands each TSV line to `report`.
template <typename Report> void runScene(const Scene &s, const Options &o, Report report)
{
    static QString lastKey;
    static corpus::PrintedSheet last;
    const QString key = s.kind + ':' + s.sheet + ':' + s.paper;
    if (key != lastKey) {
        last = drawSheet(s, o.dpi);
        lastKey = key;
        if (!last.image.isNull())
            corpus::setDpi(last.image, o.dpi);
    }
    const corpus::PrintedSheet &printed = last;
    const double w = printed.image.width() * 25.4 / o.dpi,
                 h = printed.image.height() * 25.4 / o.dpi;
    const std::array<double, 4> bed = bedOf(s, w, h);
    QStringList scene = {s.id,
                         "",
                         s.kind,
                         s.sheet,
                         fixed(w, 1) + "x" + fixed(h, 1),
                         s.paper + " " + colourText(printed.paper),
                         s.ground == Ground::Lid ? QString("lid-%1").arg(s.edges.size())
                                                 : groundName(s.ground),
                         colourText(s.groundColour),
                         s.edges.isEmpty() ? "-" : s.edges,
                         fixed(bed[0], 1) + "," + fixed(bed[1], 1),
                         lightName(s),
                         fixed(s.tilt, 1),
                         s.reviewer ? "reviewed" : "grid"};
    auto line = [&](const char *flags, const QStringList &measured) {
        QStringList fields = {s.id + ":" + flags};
        fields << scene;
        fields[2] = flags;
        fields << measured;
        report(fields.join('\t'));
    };
    if (printed.image.isNull()) {
        for (const char *flags : FlagSets)
            line(flags,
                 {"", "", "", "", "", "", "", "", "", "", "", "", "no sheet (missing file)"});
        return;
    }
    corpus::Look look;
    look.bed = s.groundColour;
    look.blur = 0.7;
    look.noise = 2.5;
    look.jpeg = 85;
    look.fall = s.fall;
    look.across = s.across;
    const QImage frame = corpus::scannedOnBed(printed.image, s.tilt, bed, look);
    const QImage placed = corpus::onBed(maskOf(printed), s.tilt, bed, Qt::white);
    std::map<int, QImage> turned;
    const QString dumpBase = o.dump.isEmpty()
                                 ? QString()
                                 : o.dump + "/" + QString(s.id).replace(':', '_').replace('#', '_');
    if (!o.dump.isEmpty())
        savePng(frame, dumpBase + ".frame.png");

    for (const char *flags : FlagSets) {
        const QString run = s.id + ":" + flags;
        if (!o.scene.isEmpty() && o.scene != s.id && o.scene != run)
            continue;
        const QString f = flags;
        QImage image = frame.copy();
        vexa::ScanImage work;
        work.setMedianBlur(f.contains('m'), 3);
        work.setDeskew(f.contains('d'));
        work.setResetBGColor(f.contains('r'), 0xFFFFFFFFu);
        work.setElimBorder(true);
        const auto start = std::chrono::steady_clock::now();
        work.setImage(&image, unsigned(o.dpi), 95);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        QString status = "ok";
        if (work.getWriteError() != 0)
            status = QString("write error %1").arg(work.getWriteError());
        const int turn = work.getRoteAngle();
        auto at = turned.find(turn);
        if (at == turned.end()) {
            QImage mask = placed;
            vexa::ScanImage::handleRote(&mask, turn, true);
            at = turned.emplace(turn, mask).first;
        }
        const QImage &mask = at->second;
        const QRect kept = work.getElimBorderRect();
        QRect keptInMask = kept;
        if (kept.isNull()) {
            status = "no kept rectangle";
            keptInMask = mask.rect();
        } else if (mask.width() != frame.width()) {
            // A turn near a right angle exchanges the frame's sides, and the
            // rectangle comes scaled to the width of the frame as taken in.
            const double r = double(frame.width()) / mask.width();
            keptInMask =
                QRect(int(std::lround(kept.x() / r)), int(std::lround(kept.y() / r)),
                      int(std::lround(kept.width() / r)), int(std::lround(kept.height() / r)))
                    .intersected(mask.rect());
        }
        const Measured m = measure(mask, keptInMask, o.dpi);
        const double bedMost = *std::max_element(m.bedMm.begin(), m.bedMm.end());
        line(flags, {QString("%1x%2").arg(frame.width()).arg(frame.height()), QString::number(turn),
                     fixed(s.tilt + work.getSkewAngle(), 1),
                     QString("%1,%2,%3,%4")
                         .arg(kept.x())
                         .arg(kept.y())
                         .arg(kept.width())
                         .arg(kept.height()),
                     QString::number(m.cutPixels), fixed(m.cutMm), fixed(m.bedMm[0]),
                     fixed(m.bedMm[1]), fixed(m.bedMm[2]), fixed(m.bedMm[3]), fixed(bedMost),
                     QString::number(std::lround(ms)), status});
        if (!o.dump.isEmpty()) {
            const QString base = dumpBase + "_" + flags;
            savePng(maskPicture(mask, keptInMask), base + ".content.png");
            const QImage handle(QString::fromStdString(work.getFileName()) + "handle");
            if (!handle.isNull())
                savePng(handle, base + ".handle.png");
        }
    }
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Writes all of a line to the pipe.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A worker: takes the next scene from the shared counter until none is left
// and reports on its pipe "B index" before a scene, "R line" per run and
// "E index" after it.
int worker(const std::vector<Scene> &scenes, const Options &o, std::atomic<int> *next, int fd)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_pagesweep";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    bool ok = true;
    for (int i = next->fetch_add(1); ok && i < int(scenes.size()); i = next->fetch_add(1)) {
        ok = writeAll(fd, "B\t" + QByteArray::number(i) + "\n");
        runScene(scenes[size_t(i)], o, [&](const QString &line) {
            ok = ok && writeAll(fd, "R\t" + line.toUtf8() + "\n");
        });
        ok = ok && writeAll(fd, "E\t" + QByteArray::number(i) + "\n");
    }
    return ok ? 0 : 1;
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    QByteArray pending;
    int scene = -1;             // the scene it is on
    std::set<QString> reported; // that scene's runs it has reported
};

bool startWorker(Worker &w, const std::vector<Scene> &scenes, const Options &o,
                 std::atomic<int> *next)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::exit(worker(scenes, o, next, fds[1]));
    }
    ::close(fds[1]);
    w = Worker();
    w.pid = pid;
    w.fd = fds[0];
    return true;
}

// ---------------------------------------------------------------------------
// Reading and comparing sweeps

struct Row {
    QString run, kind, flags, status, kept;
    qint64 cutPixels = 0;
    double cutMm = 0, bedMm = 0, tiltLeft = 0;
    bool ok = false;
};

struct Sweep {
    QString name;
    std::map<QString, Row> rows;
};

bool parseRow(const QStringList &header, const QString &text, Row &row)
{
    const QStringList f = text.split('\t');
    auto at = [&](const char *column) { return f.value(header.indexOf(column)); };
    row.run = at("run");
    if (row.run.isEmpty())
        return false;
    row.kind = at("kind");
    row.flags = at("flags");
    row.status = at("status");
    row.kept = at("kept");
    row.ok = row.status == "ok";
    row.cutPixels = at("cut_px").toLongLong();
    row.cutMm = at("cut_mm").toDouble();
    row.bedMm = at("bed_mm").toDouble();
    row.tiltLeft = at("tilt_left").toDouble();
    return true;
}

bool readSweep(const QString &path, Sweep &sweep)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    QString name = QFileInfo(path).completeBaseName();
    if (name.startsWith("sweep-"))
        name = name.mid(6);
    sweep.name = name;
    QTextStream in(&file);
    const QStringList header = in.readLine().split('\t');
    for (const char *column :
         {"run", "kind", "flags", "cut_px", "cut_mm", "bed_mm", "tilt_left", "status"}) {
        if (!header.contains(column)) {
            std::fprintf(stderr, "%s: no column %s\n", qPrintable(path), column);
            return false;
        }
    }
    while (!in.atEnd()) {
        Row row;
        if (parseRow(header, in.readLine(), row))
            sweep.rows[row.run] = row;
    }
    return true;
}

struct Counts {
    int runs = 0, failed = 0, cut = 0, deepCut = 0, bed = 0, tilt = 0;
    void add(const Row &r)
    {
        ++runs;
        if (!r.ok) {
            ++failed;
            return;
        }
        cut += r.cutPixels > 0;
        deepCut += r.cutMm > CutWorseMm;
        bed += r.bedMm > BedCountsMm;
        tilt += std::fabs(r.tiltLeft) > TiltCountsDegrees;
    }
};

void printSummary(const std::vector<Sweep> &sweeps)
{
    std::printf("\nSummary: runs; with content cut (any, and deeper than %.1f mm); with bed or lid "
                "left wider than %.1f mm; left tilted more than %.0f degree; failed\n",
                CutWorseMm, BedCountsMm, TiltCountsDegrees);
    std::printf("%-22s", "");
    for (const Sweep &s : sweeps)
        std::printf(" | %-37s", qPrintable(s.name.left(37)));
    std::printf("\n%-22s", "");
    for (size_t i = 0; i < sweeps.size(); ++i)
        std::printf(" | %5s %5s %5s %5s %5s %6s", "runs", "cut", ">0.5", "bed", "tilt", "failed");
    std::printf("\n");
    auto table = [&](const char *by, auto groupOf) {
        std::set<QString> groups;
        for (const Sweep &s : sweeps)
            for (const auto &[run, row] : s.rows)
                groups.insert(groupOf(row));
        for (const QString &group : groups) {
            std::printf("%-22s", qPrintable(QString("%1 %2").arg(by, group).left(22)));
            for (const Sweep &s : sweeps) {
                Counts c;
                for (const auto &[run, row] : s.rows)
                    if (groupOf(row) == group)
                        c.add(row);
                std::printf(" | %5d %5d %5d %5d %5d %6d", c.runs, c.cut, c.deepCut, c.bed, c.tilt,
                            c.failed);
            }
            std::printf("\n");
        }
    };
    table("kind", [](const Row &r) { return r.kind; });
    table("flags", [](const Row &r) { return r.flags; });
    table("total", [](const Row &) { return QString(); });
}

// Every run of the last sweep worse than the best of the others on that
// run: content cut deeper, tilt left greater, or bed left wider.
int printWorse(const std::vector<Sweep> &sweeps)
{
    const Sweep &last = sweeps.back();
    QStringList before;
    for (size_t i = 0; i + 1 < sweeps.size(); ++i)
        before << sweeps[i].name;
    std::printf("\nRuns where %s is worse than %s%s (content cut deeper by more than %.1f mm; "
                "tilt left greater by %.0f degree or more; bed or lid left wider by more than "
                "%.1f mm and over %.1f mm):\n",
                qPrintable(last.name), before.size() > 1 ? "the best of " : "",
                qPrintable(before.join(", ")), CutWorseMm, TiltWorseDegrees, BedWorseMm,
                BedCountsMm);
    int worse = 0, missing = 0;
    for (const auto &[run, row] : last.rows) {
        bool everywhere = true;
        double cut = 1e9, tilt = 1e9, bed = 1e9;
        for (size_t i = 0; i + 1 < sweeps.size(); ++i) {
            const auto it = sweeps[i].rows.find(run);
            if (it == sweeps[i].rows.end() || !it->second.ok) {
                everywhere = false;
                break;
            }
            cut = std::min(cut, it->second.cutMm);
            tilt = std::min(tilt, std::fabs(it->second.tiltLeft));
            bed = std::min(bed, it->second.bedMm);
        }
        if (!everywhere) {
            ++missing;
            continue;
        }
        QStringList what;
        if (!row.ok) {
            what << "failed: " + row.status;
        } else {
            if (row.cutMm > cut + CutWorseMm)
                what << QString("cut %1 -> %2 mm (%3 px)")
                            .arg(fixed(cut), fixed(row.cutMm))
                            .arg(row.cutPixels);
            if (std::fabs(row.tiltLeft) >= tilt + TiltWorseDegrees - 1e-9)
                what << QString("tilt left %1 -> %2").arg(fixed(tilt, 1), fixed(row.tiltLeft, 1));
            if (row.bedMm > bed + BedWorseMm && row.bedMm > BedCountsMm)
                what << QString("bed %1 -> %2 mm").arg(fixed(bed), fixed(row.bedMm));
        }
        if (what.isEmpty())
            continue;
        ++worse;
        std::printf("  %-58s %s\n", qPrintable(run), qPrintable(what.join("; ")));
    }
    std::printf("%d runs worse", worse);
    if (missing)
        std::printf("; %d runs of %s not measured in every other file", missing,
                    qPrintable(last.name));
    std::printf("\n");
    return worse;
}

void printCuts(const Sweep &last)
{
    std::printf("\nRuns of %s that cut content:\n", qPrintable(last.name));
    int n = 0;
    for (const auto &[run, row] : last.rows) {
        if (!row.ok || row.cutPixels == 0)
            continue;
        ++n;
        std::printf("  %-58s %8lld px, %6.2f mm deep, kept %s\n", qPrintable(run),
                    static_cast<long long>(row.cutPixels), row.cutMm, qPrintable(row.kept));
    }
    std::printf("%d runs cut content\n", n);
    int failed = 0;
    for (const auto &[run, row] : last.rows)
        failed += !row.ok;
    if (failed) {
        std::printf("\nRuns of %s that failed:\n", qPrintable(last.name));
        for (const auto &[run, row] : last.rows)
            if (!row.ok)
                std::printf("  %-58s %s\n", qPrintable(run), qPrintable(row.status));
    }
}

int compare(const QStringList &paths)
{
    std::vector<Sweep> sweeps(size_t(paths.size()));
    for (int i = 0; i < paths.size(); ++i)
        if (!readSweep(paths[i], sweeps[size_t(i)]))
            return 2;
    if (sweeps.size() > 1)
        printWorse(sweeps);
    printSummary(sweeps);
    printCuts(sweeps.back());
    return 0;
}

// ---------------------------------------------------------------------------

int sweep(const Options &o)
{
    std::vector<Scene> all = grid();
    std::vector<Scene> scenes;
    for (const Scene &s : all) {
        if (!o.only.isEmpty() && !s.id.contains(o.only) && s.kind != o.only)
            continue;
        if (!o.scene.isEmpty() && o.scene != s.id && !o.scene.startsWith(s.id + ":"))
            continue;
        scenes.push_back(s);
    }
    if (scenes.empty()) {
        std::fprintf(stderr, "no scene selected\n");
        return 2;
    }
    // Scenes of one sheet one after another: each worker draws a sheet once
    // for as long as the workers are on it.
    std::stable_sort(scenes.begin(), scenes.end(), [](const Scene &a, const Scene &b) {
        return std::tie(a.kind, a.sheet, a.paper) < std::tie(b.kind, b.sheet, b.paper);
    });
    if (!o.dump.isEmpty() && !QFileInfo(o.dump).isDir()) {
        std::fprintf(stderr, "%s is no folder\n", qPrintable(o.dump));
        return 2;
    }

    void *shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }
    std::atomic<int> *next = new (shared) std::atomic<int>(0);
    const int jobs =
        std::max(1, std::min(o.jobs > 0 ? o.jobs : int(::sysconf(_SC_NPROCESSORS_ONLN)),
                             int(scenes.size())));
    const auto start = std::chrono::steady_clock::now();
    std::vector<Worker> workers(static_cast<size_t>(jobs));
    for (Worker &w : workers) {
        if (!startWorker(w, scenes, o, next)) {
            std::perror("fork");
            return 2;
        }
    }

    std::map<QString, QString> lines;
    int done = 0, crashed = 0;
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double shown = 0;
    auto take = [&](Worker &w, const QByteArray &message) {
        if (message.startsWith("B\t")) {
            w.scene = message.mid(2).toInt();
            w.reported.clear();
        } else if (message.startsWith("R\t")) {
            const QString line = QString::fromUtf8(message.mid(2));
            const QString run = line.section('\t', 0, 0);
            w.reported.insert(run);
            lines[run] = line;
        } else if (message.startsWith("E\t")) {
            w.scene = -1;
            ++done;
            if (elapsed() - shown >= 10) {
                shown = elapsed();
                std::fprintf(stderr, "%d of %zu scenes, %.0f s\n", done, scenes.size(), shown);
            }
        }
    };
    while (true) {
        std::vector<pollfd> fds;
        std::vector<Worker *> of;
        for (Worker &w : workers) {
            if (w.fd >= 0) {
                fds.push_back({w.fd, POLLIN, 0});
                of.push_back(&w);
            }
        }
        if (fds.empty())
            break;
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("poll");
            return 2;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Worker &w = *of[i];
            char buffer[65536];
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                w.pending.append(buffer, int(n));
                int end;
                while ((end = w.pending.indexOf('\n')) >= 0) {
                    take(w, w.pending.left(end));
                    w.pending.remove(0, end + 1);
                }
                continue;
            }
            // The worker has ended: a scene it was on gets its runs marked,
            // and another worker goes on where scenes are left.
            ::close(w.fd);
            w.fd = -1;
            int status = 0;
            ::waitpid(w.pid, &status, 0);
            if (w.scene >= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ++crashed;
                const QString why =
                    WIFSIGNALED(status)
                        ? QString("worker killed by signal %1").arg(WTERMSIG(status))
                        : QString("worker exited with %1").arg(WEXITSTATUS(status));
                std::fprintf(stderr, "%s\n", qPrintable(why));
                if (w.scene >= 0) {
                    const Scene &s = scenes[size_t(w.scene)];
                    std::fprintf(stderr, "  on scene %s\n", qPrintable(s.id));
                    for (const char *flags : FlagSets) {
                        const QString run = s.id + ":" + flags;
                        if (w.reported.count(run) ||
                            (!o.scene.isEmpty() && o.scene != s.id && o.scene != run))
                            continue;
                        QStringList fields = {run, s.id, flags, s.kind, s.sheet};
                        while (fields.size() < Columns.size() - 1)
                            fields << "";
                        fields << why;
                        lines[run] = fields.join('\t');
                    }
                    ++done;
                }
                if (next->load() < int(scenes.size()) && !startWorker(w, scenes, o, next)) {
                    std::perror("fork");
                    return 2;
                }
            }
        }
    }
    const double seconds = elapsed();

    if (!o.out.isEmpty()) {
        QSaveFile file(o.out);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(o.out));
            return 2;
        }
        QByteArray text = Columns.join('\t').toUtf8() + "\n";
        for (const auto &[run, line] : lines)
            text += line.toUtf8() + "\n";
        if (file.write(text) != text.size() || !file.commit()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(o.out));
            return 2;
        }
    }
    std::printf("%zu runs of %zu scenes at %d dpi in %.1f s with %d workers%s%s\n", lines.size(),
                scenes.size(), o.dpi, seconds, jobs, o.out.isEmpty() ? "" : ", written to ",
                qPrintable(o.out));

    Sweep result;
    result.name = o.out.isEmpty() ? QString("this build") : QFileInfo(o.out).completeBaseName();
    const QStringList header = Columns;
    for (const auto &[run, line] : lines) {
        Row row;
        if (parseRow(header, line, row))
            result.rows[run] = row;
    }
    printSummary({result});
    printCuts(result);
    return crashed == 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_pagesweep [--out FILE] [--dpi N] [--jobs N] [--only TEXT]\n"
                         "                       [--scene ID] [--dump DIR]\n"
                         "       bench_pagesweep --compare A.tsv [B.tsv [C.tsv ...]]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!args.isEmpty() && args[0] == "--compare") {
        if (args.size() < 2)
            return usage();
        return compare(args.mid(1));
    }
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        if (a == "--out")
            o.out = value;
        else if (a == "--dpi")
            o.dpi = value.toInt();
        else if (a == "--jobs")
            o.jobs = value.toInt();
        else if (a == "--only")
            o.only = value;
        else if (a == "--scene")
            o.scene = value;
        else if (a == "--dump")
            o.dump = value;
        else
            return usage();
    }
    if (o.dpi < 50 || o.dpi > 1200)
        return usage();
    // A dead worker's pipe must not end the sweep.
    std::signal(SIGPIPE, SIG_IGN);
    return sweep(o);
}
