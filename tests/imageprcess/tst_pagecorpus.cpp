// Pages of installed manuals (a table, a code listing, a page with running
// header and page number, a sparse title page, Chinese text, photographs)
// scanned four ways and tilted, through the page object's pipeline: border
// removal keeps every mark of the page and takes the lid away, with deskew
// off and on; deskew straightens text pages on a lid as on white paper and
// never leaves a page more tilted. Working files go to the isolated test's
// private /tmp.
#include "pagecorpus.h"
#include "scanimage.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QImageReader>

#include <cmath>

using corpus::Scan;
using vexa::ScanImage;

namespace
{

const int Dpi = 200;

// Pages with lines of text enough to measure their tilt by: all but the
// title page, whose two lines and a web address may stay as they came.
bool measurable(const QString &page)
{
    return page != "sparse";
}

} // namespace

class TestPageCorpus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const corpus::Document &doc : corpus::documents())
            QVERIFY2(!corpus::documentSheet(doc.name, Dpi).isNull(),
                     qPrintable(QString("%1 page %2 does not render").arg(doc.path).arg(doc.page)));
    }

    void documentPagesThroughThePipeline_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("way");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<bool>("deskew");
        const Scan ways[] = {Scan::White, Scan::GrayNoisy, Scan::LidOneEdge, Scan::LidTwoEdges};
        auto add = [](const char *page, Scan way, double tilt, bool deskew) {
            QTest::addRow("%s, %s, %.1f degrees%s", page, corpus::scanName(way), tilt,
                          deskew ? ", deskew" : "")
                << QString(page) << int(way) << tilt << deskew;
        };
        for (const corpus::Document &doc : corpus::documents()) {
            for (Scan way : ways)
                add(doc.name, way, 0, false);
            for (Scan way : {Scan::LidOneEdge, Scan::LidTwoEdges}) {
                add(doc.name, way, 1.5, false);
                add(doc.name, way, 1.5, true);
            }
        }
        // Tilts far enough for the lid to show as wedges in the corners.
        for (const char *page : {"running header", "CJK", "table"}) {
            add(page, Scan::LidOneEdge, -14.6, true);
            add(page, Scan::LidTwoEdges, 8.7, true);
            add(page, Scan::LidOneEdge, 12.2, true);
            add(page, Scan::LidTwoEdges, -4.4, true);
            add(page, Scan::GrayNoisy, -9.7, true);
        }
        for (const char *page : {"code listing", "sparse", "photographs"}) {
            add(page, Scan::LidOneEdge, 6.3, true);
            add(page, Scan::White, -3.2, true);
        }
    }
    void documentPagesThroughThePipeline()
    {
        QFETCH(QString, page);
        QFETCH(int, way);
        QFETCH(double, tilt);
        QFETCH(bool, deskew);
        const Scan scan = Scan(way);
        const QImage sheet = corpus::documentSheet(page, Dpi);
        QVERIFY(!sheet.isNull());
        QImage image = corpus::scanned(sheet, tilt, scan);

        ScanImage work;
        work.setDeskew(deskew);
        work.setElimBorder(true);
        work.setImage(&image, Dpi, 95);
        const QImage handle(QString::fromStdString(work.getFileName()) + "handle");
        QVERIFY(!handle.isNull());

        // Deskew: text straightened to within a degree, on a lid as on
        // paper and beside photographs; nothing more tilted; an untilted
        // page left alone.
        const double left = tilt + work.getSkewAngle();
        if (tilt == 0)
            QCOMPARE(work.getSkewAngle(), 0);
        QVERIFY2(std::fabs(left) <= std::fabs(tilt) + 1e-9, qPrintable(QString::number(left)));
        if (deskew && measurable(page))
            QVERIFY2(std::fabs(left) <= 1, qPrintable(QString::number(left)));

        // Every mark of the page lies in the kept rectangle.
        QImage ink = corpus::inkOf(sheet, tilt, scan);
        ScanImage::handleRote(&ink, work.getRoteAngle(), true);
        const QRect marks = corpus::darkBox(ink);
        QVERIFY(!marks.isNull());
        const QRect kept = work.getElimBorderRect();
        QVERIFY2(kept.contains(marks),
                 qPrintable(corpus::rectText(kept) + " misses " + corpus::rectText(marks)));
        QCOMPARE(handle.size(), kept.size());

        // The lid is gone, up to a millimetre, from a page that ends about
        // straight (on a page left tilted the lid's wedges reach past the
        // page's marks), except where the page's marks reach the edge.
        const bool lid = scan == Scan::LidOneEdge || scan == Scan::LidTwoEdges;
        if (lid && std::fabs(left) <= 1.5) {
            const std::array<int, 4> dark = corpus::darkFromEdges(handle);
            const std::array<int, 4> clear = corpus::clearOfEdges(ink.copy(kept));
            const int mm = corpus::px(1, Dpi);
            for (size_t edge = 0; edge < 4; ++edge)
                QVERIFY2(dark[edge] <= mm || clear[edge] <= mm,
                         qPrintable(QString("%1 pixels of lid on edge %2, marks %3 pixels in")
                                        .arg(dark[edge])
                                        .arg(edge)
                                        .arg(clear[edge])));
        }
    }

    // Sparse pages (a title page, a few lines) on a lid, untilted and at
    // small tilts: their few short lines score alike over a degree or more,
    // so deskew may leave them as they came, but never turns an untilted
    // one nor leaves one more tilted.
    void sparsePagesNeverTurnedWrongly_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("seed");
        QTest::addColumn<double>("tilt");
        // Title pages (two title lines and an address or a page number) and
        // pages of a few lines; each of these pages was turned wrongly once.
        const int seeds[] = {14, 20, 24, 40, 82, 13, 22, 26, 33, 50, 58, 62};
        for (int dpi : {200, 300}) {
            for (int seed : seeds) {
                QString what;
                corpus::sparseSheet(10, uint32_t(seed), &what);
                for (double tilt : {0.0, 1.5, -1.5, 0.8, -0.8, 2.5, -3.0})
                    QTest::addRow("%d dpi, page %d (%s), %.1f degrees", dpi, seed, qPrintable(what),
                                  tilt)
                        << dpi << seed << tilt;
            }
        }
    }
    void sparsePagesNeverTurnedWrongly()
    {
        QFETCH(int, dpi);
        QFETCH(int, seed);
        QFETCH(double, tilt);
        QImage image =
            corpus::scanned(corpus::sparseSheet(dpi, uint32_t(seed)), tilt, Scan::LidOneEdge);
        ScanImage work;
        work.setDeskew(true);
        work.setImage(&image, unsigned(dpi), 95);
        const double left = tilt + work.getSkewAngle();
        if (tilt == 0)
            QCOMPARE(work.getSkewAngle(), 0);
        QVERIFY2(std::fabs(left) <= std::fabs(tilt) + 1e-9,
                 qPrintable(
                     QString("turned %1, ends %2 degrees off").arg(work.getSkewAngle()).arg(left)));
    }
};

VEXA_TEST_MAIN_WITH(QGuiApplication, TestPageCorpus, vexatest::isolate())
#include "tst_pagecorpus.moc"
