// Page correction speed and memory.
//
// Makes deterministic A4 pages at 300 and 600 dpi: text and picture, tilted
// by a known angle on a dark scanner border with specks, and a photo print
// on a black bed (a 6 x 4 inch print of MATE's Garden photograph laid 25 mm
// from the left and 42 mm from the top of an A4 bed of 18/18/20, turned -2
// degrees, with sensor noise, written as JPEG 90). It runs the page object's
// setImage with speck removal, background reset, deskew and border removal
// on. Each page kind and resolution runs in a process of its own so its
// peak resident memory is its own. Per run it prints each stage's
// milliseconds (median of the measured runs), the total, the floor of the
// file-based design measured in the same process (decode of the base file,
// encode of the handle file at quality 100 and the thumbnail), their ratio,
// and the peak resident memory in page-size 32-bit buffers.
//
// A process per resolution then times three sets of corrections on the text
// page and on the black-bed page of the same size, the runs of the two
// alternating: border removal alone; speck removal, deskew and border
// removal; the same with background reset. It prints both pages'
// milliseconds and their ratio for the whole of setImage, the page taken in
// with the set on (target: the bed page at most twice the text page), and
// for the correction stages alone (not the file writes).
//
// A further process times skew detection alone on ordinary pages (body text
// in three installed fonts, a photograph, a drawing; A4 at 300 dpi, turned
// by known angles) and measures its error, beside leptonica's pixFindSkew on
// the same pages when the build found leptonica.
//
// The last process runs the pages of installed manuals (the tests' corpus:
// a table, a code listing, a page with running header and page number, a
// sparse title page, Chinese text, photographs) at 300 dpi, scanned four
// ways and tilted, through deskew and border removal, and counts the pages
// that end within a degree of straight, more tilted, with a mark cut off,
// or with the lid left; beside leptonica's pixFindSkew with pixRotate and
// pixFindPageForeground on the same scans.
#include "imageanalysis.h"
#include "pagecorpus.h"
#include "pageskew.h"
#include "scanimage.h"
#include "stagetimer.h"

#ifdef VEXA_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

int mm(double millimetres, int dpi)
{
    return int(std::lround(millimetres * dpi / 25.4));
}

// Lines of word-like strokes: stems, bars and bowls of a 2 mm x-height.
QImage textPaper(int width, int height, int dpi)
{
    QImage paper(width, height, QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter p(&paper);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 30));
    Lcg rng{12345};
    const int stroke = std::max(1, mm(0.45, dpi));
    const int xHeight = mm(2.2, dpi);
    for (int y = mm(25, dpi); y < height - mm(25, dpi); y += mm(5.5, dpi)) {
        int x = mm(20, dpi);
        while (x < width - mm(30, dpi)) {
            const int glyphs = 2 + rng.below(8);
            for (int g = 0; g < glyphs; ++g) {
                const int w = mm(1.1, dpi) + rng.below(mm(0.6, dpi) + 1);
                const int ascent = rng.below(4) == 0 ? mm(1.2, dpi) : 0;
                p.drawRect(x, y - ascent, stroke, xHeight + ascent);
                if (rng.below(2))
                    p.drawRect(x + w - stroke, y, stroke, xHeight);
                if (rng.below(2))
                    p.drawRect(x, y + (rng.below(2) ? 0 : xHeight - stroke), w, stroke);
                if (rng.below(3) == 0)
                    p.drawRect(x, y + xHeight / 2, w, stroke);
                x += w + mm(0.35, dpi);
            }
            x += mm(1.8, dpi);
        }
    }
    return paper;
}

// Shaded shapes over a gradient with fine grain, like a photograph.
QImage picturePaper(int width, int height, int dpi)
{
    QImage paper(width, height, QImage::Format_RGB32);
    QPainter p(&paper);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(70, 120, 190));
    sky.setColorAt(0.6, QColor(200, 190, 150));
    sky.setColorAt(1, QColor(60, 90, 40));
    p.fillRect(paper.rect(), sky);
    Lcg rng{777};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor(rng.below(256), rng.below(256), rng.below(256)));
        const int w = mm(10 + rng.below(60), dpi);
        const int h = mm(10 + rng.below(60), dpi);
        const int x = mm(15, dpi) + rng.below(std::max(1, width - w - mm(30, dpi)));
        const int y = mm(15, dpi) + rng.below(std::max(1, height - h - mm(30, dpi)));
        if (i % 2)
            p.drawEllipse(x, y, w, h);
        else
            p.drawRect(x, y, w, h);
    }
    p.end();
    for (int y = 0; y < height; ++y) {
        uint32_t *px = reinterpret_cast<uint32_t *>(paper.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = rng.below(17) - 8;
            const uint32_t c = px[x];
            auto ch = [&](int v) { return uint32_t(std::clamp(v + grain, 0, 255)); };
            px[x] = 0xFF000000u | ch((c >> 16) & 255) << 16 | ch((c >> 8) & 255) << 8 | ch(c & 255);
        }
    }
    return paper;
}

// The paper tilted by angle degrees on the scanner's light lid, a dark
// shadow along the edges of the glass, and specks in the margins.
QImage scannedPage(bool text, int dpi, double angle)
{
    const int width = mm(210, dpi);
    const int height = mm(297, dpi);
    const QImage paper = text ? textPaper(width, height, dpi) : picturePaper(width, height, dpi);
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(QColor(226, 226, 222));
    QPainter p(&page);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width / 2.0, height / 2.0);
    p.rotate(angle);
    p.scale(0.95, 0.95);
    p.translate(-width / 2.0, -height / 2.0);
    p.drawImage(0, 0, paper);
    p.resetTransform();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 32));
    const int shadow = mm(2.5, dpi);
    p.drawRect(0, 0, width, shadow);
    p.drawRect(0, height - shadow, width, shadow);
    p.drawRect(0, 0, shadow, height);
    p.drawRect(width - shadow, 0, shadow, height);
    Lcg rng{4242};
    p.setBrush(QColor(40, 40, 40));
    for (int i = 0; i < 300; ++i) {
        const int x = mm(12, dpi) + rng.below(width - mm(24, dpi));
        const int y = rng.below(2) ? mm(14, dpi) + rng.below(mm(6, dpi))
                                   : height - mm(20, dpi) + rng.below(mm(6, dpi));
        const int d = std::max(1, mm(0.2 + rng.below(3) * 0.1, dpi));
        p.drawEllipse(x, y, d, d);
    }
    return page;
}

// The photo print on a black bed, at the text page's size: the bed's four
// margins round each on its own, so a pixel more or less is cropped off or
// padded with the bed. Null when the photograph is not installed.
QImage bedPage(int dpi, double tilt)
{
    const QImage print = corpus::photograph("Garden", 152.4, 101.6, dpi);
    if (print.isNull())
        return print;
    corpus::Look look;
    look.bed = QColor(18, 18, 20);
    look.noise = 2.5;
    look.jpeg = 90;
    QImage page = corpus::scannedOnBed(
        print, tilt, {25.4, 42.33, 210 - 25.4 - 152.4, 297 - 42.33 - 101.6}, look);
    const QSize a4(mm(210, dpi), mm(297, dpi));
    if (page.size() != a4) {
        QImage fitted(a4, QImage::Format_RGB32);
        fitted.fill(look.bed);
        QPainter(&fitted).drawImage(0, 0, page);
        corpus::setDpi(fitted, dpi);
        page = fitted;
    }
    return page;
}

// A timed page: "text", "picture" or "bed"; null for another kind.
struct Page {
    QImage image;
    double tilt = 0;
    const char *name = "";
};

Page pageOf(const QString &kind, int dpi)
{
    Page page;
    if (kind == "bed") {
        page.tilt = -2.0;
        page.name = "photo print on a black bed";
        page.image = bedPage(dpi, page.tilt);
    } else if (kind == "text" || kind == "picture") {
        page.tilt = kind == "text" ? 4.0 : -3.0;
        page.name = kind == "text" ? "text page" : "picture page";
        page.image = scannedPage(kind == "text", dpi, page.tilt);
    }
    return page;
}

std::map<std::string, std::vector<double>> stageTimes;
std::vector<std::string> stageOrder;

void recordStage(const char *stage, double milliseconds)
{
    if (!stageTimes.count(stage))
        stageOrder.push_back(stage);
    stageTimes[stage].push_back(milliseconds);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double peakResidentMb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int runOne(const QString &kind, int dpi, int runs)
{
    Page made = pageOf(kind, dpi);
    if (made.image.isNull()) {
        std::fprintf(stderr, "no %s page at %d dpi\n", qPrintable(kind), dpi);
        return 1;
    }
    const double tilt = made.tilt;
    // Moved, not shared: a shared page would be copied when speck removal
    // first writes to it, one buffer more in the peak.
    QImage page = std::move(made.image);
    const double pageMb = double(page.width()) * page.height() * 4 / (1024.0 * 1024.0);

    // The first run fills the buffer pool and is not counted.
    std::vector<double> totals;
    vexa::ScanImage *last = nullptr;
    for (int run = 0; run <= runs; ++run) {
        delete last;
        last = new vexa::ScanImage;
        last->setMedianBlur(true, 3);
        last->setResetBGColor(true, 0xFFFFFFFF);
        last->setDeskew(true);
        last->setElimBorder(true);
        vexa::setStageObserver(run == 0 ? nullptr : recordStage);
        const auto start = std::chrono::steady_clock::now();
        last->setImage(&page, unsigned(dpi), 100);
        if (run > 0)
            totals.push_back(since(start));
        vexa::setStageObserver(nullptr);
    }
    const double peak = peakResidentMb();
    const int skew = last->getSkewAngle();

    // The floor: what any design that keeps pages in these files must do.
    const QString base = QString::fromStdString(last->getFileName());
    QTemporaryDir folder;
    QImage decoded;
    std::vector<double> decodes, encodes, thumbs, floors;
    for (int run = 0; run <= runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        QImageReader reader(base);
        reader.read(&decoded); // into the same buffer from the second run on
        const double decode = since(start);
        start = std::chrono::steady_clock::now();
        decoded.save(folder.filePath("handle"), "jpg", 100);
        const double encode = since(start);
        start = std::chrono::steady_clock::now();
        decoded.scaledToWidth(300, Qt::FastTransformation).save(folder.filePath("show"), "jpg", 70);
        const double thumb = since(start);
        if (run == 0)
            continue;
        decodes.push_back(decode);
        encodes.push_back(encode);
        thumbs.push_back(thumb);
        floors.push_back(decode + encode + thumb);
    }
    delete last;

    const double total = median(totals);
    const double floor = median(floors);
    const double target = dpi >= 600 ? 2.5 : 2.0;
    std::printf("%s, %d dpi, %dx%d, tilted %.1f degrees (%d runs, medians)\n", made.name, dpi,
                page.width(), page.height(), tilt, runs);
    for (const std::string &stage : stageOrder)
        std::printf("  %-20s %8.1f ms\n", stage.c_str(), median(stageTimes[stage]));
    std::printf("  %-20s %8.1f ms\n", "total", total);
    std::printf("  %-20s %8.1f ms  (decode %.1f + handle encode %.1f + thumbnail %.1f)\n", "floor",
                floor, median(decodes), median(encodes), median(thumbs));
    std::printf("  %-20s %8.2f     (target %.1f)\n", "total / floor", total / floor, target);
    std::printf("  %-20s %8.0f MB = %.2f page buffers of %.0f MB (target below 4)\n",
                "peak resident", peak, peak / pageMb, pageMb);
    std::printf("  %-20s %8d degrees (page tilted %.1f)\n", "skew correction", skew, tilt);
    std::fflush(stdout);
    return 0;
}

// The stages of setImage that correct the page, and those that write and
// read its files. A stage of another name stops the sets: its time would
// silently fall out of the sum or into it.
const char *const correctionStages[] = {"speck removal", "background reset", "skew detection",
                                        "rotation", "border removal"};
const char *const fileStages[] = {"base file write", "base file read", "handle file write",
                                  "show file write"};

std::map<std::string, double> lapTimes; // of the run being timed

void recordLap(const char *stage, double milliseconds)
{
    lapTimes[stage] += milliseconds;
}

struct CorrectionSet {
    const char *name;
    bool speck, reset, deskew;
};

struct SetRun {
    double corrections = 0, whole = 0;
    std::map<std::string, double> stages; // the corrections one by one
    QRect kept;
};

// One setImage of the set on a fresh copy of the page; false when a stage
// is unknown or border removal was not timed.
bool timeSet(const CorrectionSet &set, const QImage &page, int dpi, SetRun &out)
{
    // Speck removal works on the caller's image: a copy of its own, made
    // before the clock starts, so no run sees a page the last one cleaned.
    QImage taken = page.copy();
    vexa::ScanImage scan;
    scan.setMedianBlur(set.speck, 3);
    scan.setResetBGColor(set.reset, 0xFFFFFFFF);
    scan.setDeskew(set.deskew);
    scan.setElimBorder(true);
    lapTimes.clear();
    vexa::setStageObserver(recordLap);
    const auto start = std::chrono::steady_clock::now();
    scan.setImage(&taken, unsigned(dpi), 100);
    out.whole = since(start);
    vexa::setStageObserver(nullptr);
    out.corrections = 0;
    for (const auto &lap : lapTimes) {
        const auto named = [&](const char *name) { return lap.first == name; };
        if (std::any_of(std::begin(correctionStages), std::end(correctionStages), named)) {
            out.corrections += lap.second;
            out.stages[lap.first] = lap.second;
        } else if (std::none_of(std::begin(fileStages), std::end(fileStages), named)) {
            std::fprintf(stderr, "stage \"%s\" is neither a correction nor a file's\n",
                         lap.first.c_str());
            return false;
        }
    }
    if (!lapTimes.count("border removal")) {
        std::fprintf(stderr, "no border removal timed in \"%s\"\n", set.name);
        return false;
    }
    out.kept = scan.getElimBorderRect();
    return true;
}

// The correction sets on the text page and the black-bed page of the same
// size, runs alternating so a drift of the machine weighs on both alike.
int runSets(int dpi, int runs)
{
    const Page pages[2] = {pageOf("text", dpi), pageOf("bed", dpi)};
    if (pages[1].image.isNull()) {
        std::fprintf(stderr, "no black-bed page: the Garden photograph is not installed\n");
        return 1;
    }
    if (pages[0].image.size() != pages[1].image.size()) {
        std::fprintf(stderr, "the pages differ in size\n");
        return 1;
    }
    const CorrectionSet sets[] = {
        {"border removal alone", false, false, false},
        {"speck removal, deskew, border removal", true, false, true},
        {"speck removal, background reset, deskew, border removal", true, true, true}};
    std::printf("correction sets, %d dpi, %dx%d: %s tilted %.1f degrees beside %s tilted %.1f"
                " (%d runs each after a warm-up, alternating, medians)\n",
                dpi, pages[0].image.width(), pages[0].image.height(), pages[0].name, pages[0].tilt,
                pages[1].name, pages[1].tilt, runs);
    for (const CorrectionSet &set : sets) {
        std::vector<double> corrections[2], whole[2];
        std::map<std::string, std::vector<double>> stages[2];
        QRect kept[2];
        // The first run of each page fills the buffer pool and is not counted.
        for (int run = 0; run <= runs; ++run) {
            for (int p = 0; p < 2; ++p) {
                SetRun timed;
                if (!timeSet(set, pages[p].image, dpi, timed))
                    return 1;
                kept[p] = timed.kept;
                if (run == 0)
                    continue;
                corrections[p].push_back(timed.corrections);
                whole[p].push_back(timed.whole);
                for (const auto &stage : timed.stages)
                    stages[p][stage.first].push_back(stage.second);
            }
        }
        const double text = median(corrections[0]), bed = median(corrections[1]);
        const double textWhole = median(whole[0]), bedWhole = median(whole[1]);
        std::printf("  %s\n", set.name);
        // A stage the set leaves off still laps, in next to no time.
        for (const char *stage : correctionStages) {
            if (median(stages[0][stage]) >= 0.05 || median(stages[1][stage]) >= 0.05)
                std::printf("    %-16s text %8.1f ms  black bed %8.1f ms\n", stage,
                            median(stages[0][stage]), median(stages[1][stage]));
        }
        std::printf("    %-16s text %8.1f ms  black bed %8.1f ms  bed / text %5.2f\n",
                    "corrections", text, bed, bed / text);
        // What the user waits for: the page taken in with the set on.
        std::printf("    %-16s text %8.1f ms  black bed %8.1f ms  bed / text %5.2f"
                    "  (target at most 2.0)\n",
                    "whole setImage", textWhole, bedWhole, bedWhole / textWhole);
        std::printf("    %-16s text %dx%d  black bed %dx%d\n", "kept", kept[0].width(),
                    kept[0].height(), kept[1].width(), kept[1].height());
    }
    std::fflush(stdout);
    return 0;
}

#ifdef VEXA_HAVE_LEPTONICA
// The page as the 1-bit image leptonica's skew finder takes: dark below 128.
PIX *binaryPix(const vexa::GrayPlane &plane)
{
    PIX *pix = pixCreate(plane.width(), plane.height(), 1);
    l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < plane.height(); ++y) {
        const uchar *row = plane.row(y);
        l_uint32 *line = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < plane.width(); ++x) {
            if (row[x] < 128)
                line[x >> 5] |= 0x80000000u >> (x & 31);
        }
    }
    return pix;
}
#endif

struct SkewTally {
    std::vector<double> times;
    int pages = 0, within = 0, found = 0, worse = 0;
    double worst = 0;
    void add(double ms, bool hit, double tilt, double measured, double tolerance)
    {
        times.push_back(ms);
        ++pages;
        found += hit;
        // A finder that finds nothing leaves the page as it is.
        const double error = std::fabs((hit ? measured : 0) - tilt);
        within += error <= tolerance;
        if (hit)
            worst = std::max(worst, error);
        worse += std::fabs(tilt - std::round(hit ? measured : 0)) > std::fabs(tilt) + 1e-9;
    }
    void print(const char *who, const char *what) const
    {
        std::printf(
            "  %-10s %-34s %6.1f ms/page  found %2d/%2d  within 0.5 deg %2d/%2d  worst %.2f deg"
            "  more tilted %d\n",
            who, what, median(times), found, pages, within, pages, worst, worse);
    }
};

// Skew detection alone on the corpus, ours beside leptonica's.
int runSkew()
{
    const int dpi = 300;
    struct Sheet {
        const char *name;
        QImage paper;
        bool text;
    };
    const std::vector<Sheet> sheets = {
        {"DejaVu Serif 10 pt", corpus::textSheet("DejaVu Serif", 10, dpi, false), true},
        {"Liberation Sans 12 pt", corpus::textSheet("Liberation Sans", 12, dpi, false, 2), true},
        {"WenQuanYi Micro Hei 10.5 pt", corpus::textSheet("WenQuanYi Micro Hei", 10.5, dpi, true),
         true},
        {"photograph", corpus::photoSheet(dpi), false},
        {"drawing", corpus::drawingSheet(dpi), false}};
    const std::vector<double> near = {-6.8, -4.1, -1.3, 0.0, 0.6, 2.5, 4.75, 6.9};
    const std::vector<double> far = {-20.0, -14.3, -9.6, 8.2, 11.5, 17.0};
    std::printf("skew detection alone, A4 at %d dpi, text in 3 fonts and 2 pictures\n", dpi);
    std::printf("  (tilts within 7 degrees: %zu per page; beyond: %zu per page)\n", near.size(),
                far.size());
    SkewTally ours[2][2], lept[2][2]; // [text or picture][within 7 or beyond]
    for (const Sheet &sheet : sheets) {
        for (int range = 0; range < 2; ++range) {
            for (double tilt : range == 0 ? near : far) {
                const QImage page = corpus::onGlass(sheet.paper, tilt);
                vexa::GrayPlane plane;
                vexa::analysis::Histogram hist;
                vexa::analysis::lumaPlane(page, plane, &hist);
                double radians = 0;
                auto start = std::chrono::steady_clock::now();
                const bool hit = vexa::measureSkew(page, plane, hist, dpi, radians);
                ours[sheet.text ? 0 : 1][range].add(since(start), hit, tilt, radians * 180 / M_PI,
                                                    0.5);
#ifdef VEXA_HAVE_LEPTONICA
                PIX *pix = binaryPix(plane);
                l_float32 angle = 0, confidence = 0;
                start = std::chrono::steady_clock::now();
                const bool found = pixFindSkew(pix, &angle, &confidence) == 0 && confidence > 0;
                // leptonica gives the angle that turns the page straight
                // counter-clockwise: the tilt clockwise.
                lept[sheet.text ? 0 : 1][range].add(since(start), found, tilt, -angle, 0.5);
                pixDestroy(&pix);
#endif
            }
        }
    }
    const char *ranges[2] = {"within 7 degrees", "beyond 7 degrees"};
    for (int kind = 0; kind < 2; ++kind) {
        for (int range = 0; range < 2; ++range) {
            const std::string what =
                std::string(kind == 0 ? "text, " : "pictures, ") + ranges[range];
            ours[kind][range].print("ours", what.c_str());
#ifdef VEXA_HAVE_LEPTONICA
            lept[kind][range].print("leptonica", what.c_str());
#endif
        }
    }
#ifndef VEXA_HAVE_LEPTONICA
    std::printf("  (leptonica not found at build time: no comparison)\n");
#endif
    std::fflush(stdout);
    return 0;
}

#ifdef VEXA_HAVE_LEPTONICA
PIX *grayPix(const QImage &image)
{
    PIX *pix = pixCreate(image.width(), image.height(), 8);
    l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        l_uint32 *line = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < image.width(); ++x)
            SET_DATA_BYTE(line, x, qGray(row[x]));
    }
    return pix;
}

QImage imageOf(PIX *pix, int dpi)
{
    QImage image(pixGetWidth(pix), pixGetHeight(pix), QImage::Format_RGB32);
    const l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < image.height(); ++y) {
        const l_uint32 *line = data + size_t(y) * size_t(wpl);
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int v = GET_DATA_BYTE(line, x);
            row[x] = qRgb(v, v, v);
        }
    }
    corpus::setDpi(image, dpi);
    return image;
}
#endif

// Pages of the corpus through deskew and border removal.
struct CorpusTally {
    int tilted = 0, within = 0, worse = 0, untilted = 0, touched = 0;
    int pages = 0, cut = 0, lidPages = 0, lidLeft = 0;
    double ms = 0;
    void add(double tilt, double left, bool lid, bool markCut, bool lidStays, double time)
    {
        ++pages;
        ms += time;
        if (tilt == 0) {
            ++untilted;
            touched += std::fabs(left) >= 0.5;
        } else {
            ++tilted;
            within += std::fabs(left) <= 1;
            worse += std::fabs(left) > std::fabs(tilt) + 1e-9;
        }
        cut += markCut;
        if (lid) {
            ++lidPages;
            lidLeft += lidStays;
        }
    }
    void print(const char *who, const char *what) const
    {
        std::printf("  %-10s %-22s within 1 deg %3d/%3d  worse %2d  untilted turned %d/%d"
                    "  border cut %2d/%3d  lid left %2d/%2d  %5.0f ms/page\n",
                    who, what, within, tilted, worse, touched, untilted, cut, pages, lidLeft,
                    lidPages, pages ? ms / pages : 0);
    }
};

// Whether a lid stays on the cropped page: a near-black area reaching more
// than 1 mm in from an edge that the page's marks lie more than 1 mm from.
bool lidStays(const QImage &cropped, const QImage &inkCropped, int dpi)
{
    const std::array<int, 4> dark = corpus::darkFromEdges(cropped);
    const std::array<int, 4> clear = corpus::clearOfEdges(inkCropped);
    const int mm = corpus::px(1, dpi);
    for (size_t edge = 0; edge < 4; ++edge) {
        if (dark[edge] > mm && clear[edge] > mm)
            return true;
    }
    return false;
}

int runCorpus()
{
    const int dpi = 300;
    const double tilts[] = {0, -1.5, 1.5, 3.2, -4.4, 6.3, -8.7, 12.2, -14.6};
    const corpus::Scan ways[] = {corpus::Scan::White, corpus::Scan::GrayNoisy,
                                 corpus::Scan::LidOneEdge, corpus::Scan::LidTwoEdges};
    std::printf("manual pages at %d dpi (%zu pages, 4 ways of scanning, %zu tilts from -14.6 to"
                " 12.2 degrees): deskew and border removal\n",
                dpi, corpus::documents().size(), sizeof tilts / sizeof *tilts);
    CorpusTally ours[4], lept[4], oursAll, leptAll;
    std::vector<CorpusTally> oursByPage(corpus::documents().size());
    std::vector<CorpusTally> leptByPage(corpus::documents().size());
    for (size_t d = 0; d < corpus::documents().size(); ++d) {
        const corpus::Document &doc = corpus::documents()[d];
        const QImage sheet = corpus::documentSheet(doc.name, dpi);
        if (sheet.isNull()) {
            std::printf("  %s: %s page %d does not render\n", doc.name, doc.path, doc.page);
            return 1;
        }
        for (int w = 0; w < 4; ++w) {
            const bool lid =
                ways[w] == corpus::Scan::LidOneEdge || ways[w] == corpus::Scan::LidTwoEdges;
            for (const double tilt : tilts) {
                QImage scan = corpus::scanned(sheet, tilt, ways[w]);
                const QImage ink = corpus::inkOf(sheet, tilt, ways[w]);
                {
                    vexa::ScanImage page;
                    page.setDeskew(true);
                    page.setElimBorder(true);
                    QImage taken = scan;
                    const auto start = std::chrono::steady_clock::now();
                    page.setImage(&taken, unsigned(dpi), 95);
                    const double ms = since(start);
                    QImage turned = ink;
                    vexa::ScanImage::handleRote(&turned, page.getRoteAngle(), true);
                    const QRect kept = page.getElimBorderRect();
                    const bool cut = !kept.contains(corpus::darkBox(turned));
                    const double left = tilt + page.getSkewAngle();
                    const QImage handle(QString::fromStdString(page.getFileName()) + "handle");
                    const bool stays =
                        lid && std::fabs(left) <= 1.5 && lidStays(handle, turned.copy(kept), dpi);
                    ours[w].add(tilt, left, lid, cut, stays, ms);
                    oursByPage[d].add(tilt, left, lid, cut, stays, ms);
                    oursAll.add(tilt, left, lid, cut, stays, ms);
                }
#ifdef VEXA_HAVE_LEPTONICA
                {
                    PIX *gray = grayPix(scan);
                    const auto start = std::chrono::steady_clock::now();
                    PIX *binary = pixConvertTo1(gray, 128);
                    l_float32 angle = 0, confidence = 0;
                    const bool found =
                        pixFindSkew(binary, &angle, &confidence) == 0 && confidence > 0;
                    if (!found)
                        angle = 0;
                    PIX *straight = pixRotate(gray, float(angle * M_PI / 180), L_ROTATE_AREA_MAP,
                                              L_BRING_IN_WHITE, 0, 0);
                    BOX *box = pixFindPageForeground(straight, 170, 70, 30, 0, nullptr);
                    const double ms = since(start);
                    PIX *inkGray = grayPix(ink);
                    PIX *inkStraight = pixRotate(inkGray, float(angle * M_PI / 180),
                                                 L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
                    const QImage turnedScan = imageOf(straight, dpi);
                    const QImage turnedInk = imageOf(inkStraight, dpi);
                    QRect kept = turnedScan.rect();
                    if (box) {
                        l_int32 x, y, bw, bh;
                        boxGetGeometry(box, &x, &y, &bw, &bh);
                        kept = QRect(x, y, bw, bh);
                    }
                    const bool cut = !kept.contains(corpus::darkBox(turnedInk));
                    const double left = tilt + angle;
                    const bool stays = lid && std::fabs(left) <= 1.5 &&
                                       lidStays(turnedScan.copy(kept), turnedInk.copy(kept), dpi);
                    lept[w].add(tilt, left, lid, cut, stays, ms);
                    leptByPage[d].add(tilt, left, lid, cut, stays, ms);
                    leptAll.add(tilt, left, lid, cut, stays, ms);
                    boxDestroy(&box);
                    pixDestroy(&inkStraight);
                    pixDestroy(&inkGray);
                    pixDestroy(&straight);
                    pixDestroy(&binary);
                    pixDestroy(&gray);
                }
#endif
            }
        }
    }
    for (int w = 0; w < 4; ++w) {
        ours[w].print("ours", corpus::scanName(ways[w]));
#ifdef VEXA_HAVE_LEPTONICA
        lept[w].print("leptonica", corpus::scanName(ways[w]));
#endif
    }
    for (size_t d = 0; d < corpus::documents().size(); ++d) {
        oursByPage[d].print("ours", corpus::documents()[d].name);
#ifdef VEXA_HAVE_LEPTONICA
        leptByPage[d].print("leptonica", corpus::documents()[d].name);
#endif
    }
    oursAll.print("ours", "all");
#ifdef VEXA_HAVE_LEPTONICA
    leptAll.print("leptonica", "all");
#else
    std::printf("  (leptonica not found at build time: no comparison)\n");
#endif
    std::fflush(stdout);
    return 0;
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    // Pages are drawn with fonts, which needs a GUI application, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args[1] == "--skew")
        return runSkew();
    if (args.size() == 2 && args[1] == "--corpus")
        return runCorpus();
    if (args.size() == 4 && args[1] == "--one") {
        const int dpi = args[3].toInt();
        return runOne(args[2], dpi, dpi >= 600 ? 3 : 5);
    }
    if (args.size() == 3 && args[1] == "--sets") {
        const int dpi = args[2].toInt();
        return runSets(dpi, dpi >= 600 ? 5 : 7);
    }
    int failures = 0;
    for (const char *kind : {"text", "picture", "bed"}) {
        for (const char *dpi : {"300", "600"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(app.applicationFilePath(), {"--one", kind, dpi});
            child.waitForFinished(-1);
            failures += child.exitCode() != 0;
        }
    }
    for (const char *dpi : {"300", "600"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {"--sets", dpi});
        child.waitForFinished(-1);
        failures += child.exitCode() != 0;
    }
    for (const char *part : {"--skew", "--corpus"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {part});
        child.waitForFinished(-1);
        failures += child.exitCode() != 0;
    }
    return failures == 0 ? 0 : 1;
}
