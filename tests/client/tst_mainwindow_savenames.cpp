// The save actions' output names: the file name rule and the base path made
// from a Save As answer.
#include "outputname.h"

#include <QtTest>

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

    QTest::newRow("default rule") << "vexa_%datetime%"
                                  << "vexa_26-12-15-13-05-09";
    QTest::newRow("twice") << "%datetime%_%datetime%"
                           << "26-12-15-13-05-09_26-12-15-13-05-09";
    QTest::newRow("capitals stay") << "scan_%DATETIME%"
                                   << "scan_%DATETIME%";
    QTest::newRow("no marker") << "report"
                               << "report";
    QTest::newRow("marker cut short") << "a%datetime"
                                      << "a%datetime";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSaveNames::rule()
{
    QFETCH(QString, rule);
    QFETCH(QString, name);
    const QDateTime time(QDate(2026, 12, 15), QTime(13, 5, 9));
    QCOMPARE(outputname::applyRule(rule, time), name);
}

void TestSaveNames::saveAsBase_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("base");

    QTest::newRow("stream and page number") << "/tmp/a/scan_color_3.jpg"
                                            << ".jpg"
                                            << "/tmp/a/scan";
    QTest::newRow("no extension") << "/tmp/a/report"
                                  << ".jpg"
                                  << "/tmp/a/report";
    QTest::newRow("same type") << "/tmp/a/x_gray.pdf"
                               << ".pdf"
                               << "/tmp/a/x";
    QTest::newRow("other type keeps its extension") << "/tmp/a/x_gray.pdf"
                                                    << ".jpg"
                                                    << "/tmp/a/x.pdf";
    QTest::newRow("extension in capitals stays") << "/tmp/a/x.JPG"
                                                 << ".jpg"
                                                 << "/tmp/a/x.JPG";
    QTest::newRow("last occurrence") << "/tmp/a.jpg/b.jpg"
                                     << ".jpg"
                                     << "/tmp/a.jpg/b";
    QTest::newRow("cut to the end") << "/tmp/a/b.jpg.old"
                                    << ".jpg"
                                    << "/tmp/a/b";
    QTest::newRow("every suffix") << "/tmp/a/b_gray_mono_22.png"
                                  << ".png"
                                  << "/tmp/a/b";
    // Folders are the user's: only the file name is cut.
    QTest::newRow("suffix in a folder") << "/tmp/a_mono_1/b_gray.png"
                                        << ".png"
                                        << "/tmp/a_mono_1/b";
    QTest::newRow("extension in a folder") << "/home/u/a.jpg.d/report"
                                           << ".jpg"
                                           << "/home/u/a.jpg.d/report";
    QTest::newRow("only a folder") << "/tmp/x_color/"
                                   << ".jpg"
                                   << "/tmp/x_color/";
    QTest::newRow("no folder") << "b_color.jpg"
                               << ".jpg"
                               << "b";
    QTest::newRow("suffix without number") << "/tmp/scan_color_final.tif"
                                           << ".tif"
                                           << "/tmp/scan_final";
    QTest::newRow("suffix in capitals stays") << "/tmp/scan_GRAY.bmp"
                                              << ".bmp"
                                              << "/tmp/scan_GRAY";
    QTest::newRow("suffix inside a word") << "/tmp/my_colorful.ofd"
                                          << ".ofd"
                                          << "/tmp/myful";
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
