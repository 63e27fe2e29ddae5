// The save actions' output names: the file name rule and the base path made
// from a Save As answer.
#include "outputname.h"

#include <QtTest>

// Checks the save name rule and the Save As base path against tables of input and expected text.
// Qt Test calls a slot ending in _data first to fill the table, then runs the slot of the same
// name once per row, where QFETCH takes the columns by their names. A row that fails does not stop
// the later ones. The rows share no state and the paths are plain text: the test itself opens or
// creates no file.
class TestSaveNames : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void saveAsBase_data();
    void saveAsBase();
};

void TestSaveNames::rule_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("name");

    // The time is written as two-digit year, month, day, hour, minute and second, so 5 minutes and
    // 9 seconds become 05-09.
    QTest::newRow("default rule") << "vexa_%datetime%"
                                  << "vexa_26-12-15-13-05-09";
    QTest::newRow("twice") << "%datetime%_%datetime%"
                           << "26-12-15-13-05-09_26-12-15-13-05-09";
    QTest::newRow("capitals stay") << "scan_%DATETIME%"
                                   << "scan_%DATETIME%";
    QTest::newRow("no marker") << "report"
                               << "report";
    // The closing percent sign belongs to the marker; without it the text is left as typed.
    QTest::newRow("marker cut short") << "a%datetime"
                                      << "a%datetime";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSaveNames::rule()
{
    QFETCH(QString, rule);
    QFETCH(QString, name);
    // A fixed time keeps the expected names constant. Minute 5 and second 9 show the padding, hour
    // 13 the 24-hour clock.
    const QDateTime time(QDate(2026, 12, 15), QTime(13, 5, 9));
    QCOMPARE(outputname::applyRule(rule, time), name);
}

void TestSaveNames::saveAsBase_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("base");

    // What the user typed stays; only what the save itself would add goes.
    QTest::newRow("plain name") << "/tmp/a/my report"
                                << ".pdf"
                                << "/tmp/a/my report";
    // The extension is compared without regard to case: ".pdf" also takes ".PDF" away.
    QTest::newRow("extension in capitals") << "/tmp/a/report.PDF"
                                           << ".pdf"
                                           << "/tmp/a/report";
    // "_color" does occur here, but "ful" follows it, so it is no suffix and only the extension
    // goes.
    QTest::newRow("suffix inside a word") << "/tmp/a/my_colorful_scan.pdf"
                                          << ".pdf"
                                          << "/tmp/a/my_colorful_scan";
    // A PDF holds all its pages in one file, so a number after "_gray" is the user's own text and
    // both stay.
    QTest::newRow("suffix and a number inside the name") << "/tmp/a/minutes_gray_2024.pdf"
                                                         << ".pdf"
                                                         << "/tmp/a/minutes_gray_2024";
    QTest::newRow("extension not at the end") << "/tmp/a/scan.pdf_v2"
                                              << ".pdf"
                                              << "/tmp/a/scan.pdf_v2";
    // Files of one page each carry the page number after the suffix.
    QTest::newRow("stream and page number") << "/tmp/a/scan_color_3.jpg"
                                            << ".jpg"
                                            << "/tmp/a/scan";
    // The same name as in the PDF row above, but for PNG "_gray_2024" reads as suffix and page
    // number, and both go.
    QTest::newRow("page number of a page file") << "/tmp/a/minutes_gray_2024.png"
                                                << ".png"
                                                << "/tmp/a/minutes";
    QTest::newRow("stream of a document") << "/tmp/a/x_gray.pdf"
                                          << ".pdf"
                                          << "/tmp/a/x";
    // Without the expected extension at the end the suffix is not looked at either, so "_gray"
    // stays too.
    QTest::newRow("other type's extension stays") << "/tmp/a/x_gray.pdf"
                                                  << ".jpg"
                                                  << "/tmp/a/x_gray.pdf";
    QTest::newRow("no extension") << "/tmp/a/report"
                                  << ".jpg"
                                  << "/tmp/a/report";
    QTest::newRow("last occurrence") << "/tmp/a.jpg/b.jpg"
                                     << ".jpg"
                                     << "/tmp/a.jpg/b";
    QTest::newRow("only at the end") << "/tmp/a/b.jpg.old"
                                     << ".jpg"
                                     << "/tmp/a/b.jpg.old";
    // One pass only: "_mono_22" is cut, and the "_gray" that then stands at the end is kept.
    QTest::newRow("one suffix only") << "/tmp/a/b_gray_mono_22.png"
                                     << ".png"
                                     << "/tmp/a/b_gray";
    // Folders are the user's: only the file name is cut.
    QTest::newRow("suffix in a folder") << "/tmp/a_mono_1/b_gray.png"
                                        << ".png"
                                        << "/tmp/a_mono_1/b";
    QTest::newRow("extension in a folder") << "/home/u/a.jpg.d/report"
                                           << ".jpg"
                                           << "/home/u/a.jpg.d/report";
    // The path ends in a slash, so the file name is empty and nothing can be cut.
    QTest::newRow("only a folder") << "/tmp/x_color/"
                                   << ".jpg"
                                   << "/tmp/x_color/";
    QTest::newRow("no folder") << "b_color.JPG"
                               << ".jpg"
                               << "b";
    QTest::newRow("suffix not at the end") << "/tmp/scan_color_final.tif"
                                           << ".tif"
                                           << "/tmp/scan_color_final";
    // Unlike the extension, the suffix is matched with its case.
    QTest::newRow("suffix in capitals stays") << "/tmp/scan_GRAY.bmp"
                                              << ".bmp"
                                              << "/tmp/scan_GRAY";
    // An empty answer must stay empty and not turn into a path.
    QTest::newRow("cancelled") << ""
                               << ".jpg"
                               << "";
}

void TestSaveNames::saveAsBase()
{
    QFETCH(QString, answer);
    QFETCH(QString, extension);
    QFETCH(QString, base);
    QCOMPARE(outputname::saveAsBase(answer, extension), base);
}

QTEST_GUILESS_MAIN(TestSaveNames)
#include "tst_mainwindow_savenames.moc"
