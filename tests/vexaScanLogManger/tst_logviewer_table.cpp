// The log window against a real scan log in a private /var/vexa: lines
// written by the scan application's own writer, damaged lines, refresh and
// clear, and a log that cannot be emptied.
#include "boxcloser.h"
#include "diagnostics.h"
#include "mainwindow.h"
#include "scanlog.h"
#include "vexatest.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include <sys/mount.h>

namespace
{

// Writes scan log files, opens a MainWindow on them and compares its table cell by cell, then
// presses the buttons and checks table, file and message boxes. line(n) and row(n) are two forms
// of the same record: the bytes in the file and the five cells expected for them. The window reads
// the log in its constructor, so the file has to be in place first, and Diagnostics starts before
// or after that depending on whether those lines count. cleanup() undoes mounts and folders that a
// failed case leaves behind.
const QString LogPath = QString::fromLatin1(scanlog::LogPath);

using Rows = QList<QStringList>;

// Computer name and time are fixed, so that row() can repeat them without asking the system.
Data record(const QString &user, const QString &file, const QString &result)
{
    Data data;
    data.userName = user;
    data.computerName = QStringLiteral("pc1");
    data.fileName = file;
    data.scanTime = QStringLiteral("24-05-07-14-03-59");
    data.scanResult = result;
    return data;
}

// A line as the scan application writes it.
QByteArray line(const Data &data)
{
    // Using the writer's own functions keeps the tests in step with its format. The result
    // includes the line end, which one row of read_data() cuts off again.
    return QByteArray::fromStdString(scanlog::toLine(scanlog::toJson(data)));
}

QByteArray line(int n)
{
    return line(record(QStringLiteral("u%1").arg(n), QStringLiteral("/home/u/%1.pdf").arg(n),
                       QStringLiteral("save success")));
}

// Cells come in column order: user, computer, file, time, result. For n = 2 they begin with u2 and
// include /home/u/2.pdf, just as line(2) writes them.
QStringList row(int n)
{
    return {QStringLiteral("u%1").arg(n), QStringLiteral("pc1"),
            QStringLiteral("/home/u/%1.pdf").arg(n), QStringLiteral("24-05-07-14-03-59"),
            QStringLiteral("save success")};
}

QTableWidget *tableOf(MainWindow &window)
{
    return window.findChild<QTableWidget *>(QStringLiteral("showTable"));
}

Rows shown(MainWindow &window)
{
    QTableWidget *table = tableOf(window);
    Rows rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
        rows << cells;
    }
    return rows;
}

void click(MainWindow &window, const char *button)
{
    auto *b = window.findChild<QPushButton *>(QLatin1String(button));
    // On failure this leaves only click(), not the case that called it, which goes on with the
    // button unpressed. The macro returns without a value, so the helper has to be void.
    QVERIFY2(b, button);
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

class TestLogTable : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(LogPath); }
    void cleanup()
    {
        // What a failed case may leave behind.
        ::umount2(LogPath.toLocal8Bit().constData(), MNT_DETACH);
        QFile::remove(LogPath);
        // Works only if a folder is left at that name, just as the remove above works only for a
        // file or a link.
        QDir().rmdir(LogPath);
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Rows>("rows");
        // Either 0 or 1, since the first damaged line ends the read.
        QTest::addColumn<int>("parseFails");

        QTest::newRow("no lines") << QByteArray() << Rows() << 0;
        // An empty line counts as damage. Records 4 and 5 behind it are intact but must not be
        // shown.
        QTest::newRow("three, an empty line, two")
            << line(1) + line(2) + line(3) + "\n" + line(4) + line(5)
            << Rows{row(1), row(2), row(3)} << 1;
        // The line is valid JSON, yet only an object counts as a record.
        QTest::newRow("an array ends the read")
            << line(1) + "[\"u2\", \"pc1\"]\n" + line(3) << Rows{row(1)} << 1;
        QTest::newRow("a number ends the read") << line(1) + "42\n" + line(3) << Rows{row(1)} << 1;
        // Cutting the record to 20 bytes leaves an object without its end, like a write that broke
        // off.
        QTest::newRow("a cut line ends the read")
            << line(1) + line(2).left(20) + "\n" + line(3) << Rows{row(1)} << 1;
        QTest::newRow("damage first") << "{\n" + line(1) << Rows() << 1;
        // chopped(1) removes just the line end. The record before it is complete and has to be
        // shown.
        QTest::newRow("last line without its line end")
            << line(1) + line(2).chopped(1) << Rows{row(1), row(2)} << 0;
        // A missing key leaves its own cell empty; the other values must not move into its column.
        QTest::newRow("no fileName")
            << QByteArray("{\"computerName\":\"pc1\",\"scanResult\":\"save faile\","
                          "\"scanTime\":\"24-05-07-14-03-59\",\"userName\":\"u1\"}\n")
            << Rows{{"u1", "pc1", "", "24-05-07-14-03-59", "save faile"}} << 0;
        // A number, an array, null and an object each give an empty cell. The line is still a
        // record, so there is a row and no parse failure.
        QTest::newRow("values that are not text")
            << QByteArray("{\"computerName\":7,\"fileName\":[\"a\"],\"scanResult\":null,"
                          "\"scanTime\":{},\"userName\":\"u1\"}\n")
            << Rows{{"u1", "", "", "", ""}} << 0;
        QTest::newRow("an empty object") << QByteArray("{}\n") << Rows{{"", "", "", "", ""}} << 0;
        QTest::newRow("comments allowed") << QByteArray("{\"userName\":\"u1\"} // by hand\n")
                                          << Rows{{"u1", "", "", "", ""}} << 0;
        const Data chinese = record(QStringLiteral("张三"), QStringLiteral("/home/张三/扫描 1.pdf"),
                                    QStringLiteral("保存成功"));
        QTest::newRow("chinese texts") << line(chinese)
                                       << Rows{{chinese.userName, "pc1", chinese.fileName,
                                                chinese.scanTime, chinese.scanResult}}
                                       << 0;
        // The C++ string holds a real backslash and a real line break. The writer must escape the
        // break to keep the record on one line, and the reader must restore both.
        const Data quoted =
            record(QStringLiteral("u\"1"), QStringLiteral("C:\\a\nb"), QStringLiteral("x,y"));
        QTest::newRow("escaped characters")
            << line(quoted)
            << Rows{{quoted.userName, "pc1", quoted.fileName, quoted.scanTime, quoted.scanResult}}
            << 0;
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(Rows, rows);
        QFETCH(int, parseFails);

        QVERIFY(vexatest::writeFile(LogPath, content));
        // Has to start before the window, whose constructor does the reading.
        Diagnostics diagnostics;
        MainWindow window;
        QCOMPARE(shown(window), rows);
        QCOMPARE(diagnostics.count(QStringLiteral("parse fail")), parseFails);
        // Every line read is written out, up to the one that stopped the read.
        QStringList expected = QString::fromUtf8(content).split(QLatin1Char('\n'));
        // Keeps the lines that became rows, plus the damaged one if there is one. With three good
        // lines, an empty one and two more, 3 + 1 = 4 lines stay. The failure message then follows
        // as the last entry.
        expected = expected.mid(0, rows.size() + parseFails);
        if (parseFails)
            expected << QStringLiteral("parse fail");
        QCOMPARE(diagnostics.taken(), expected);
        // Showing a log must not alter it, even if it is damaged.
        QCOMPARE(vexatest::readFile(LogPath), content);
    }

    void refreshShowsAppendedRecord()
    {
        QVERIFY(vexatest::writeFile(LogPath, line(1) + line(2)));
        MainWindow window;
        QCOMPARE(shown(window).size(), 2);

        // The scan application's writer, as it runs beside the viewer.
        const Data added = scanlog::makeRecord(QStringLiteral("/home/u/new.tif"),
                                               scanlog::timeNow(), QStringLiteral("save success"));
        QVERIFY(scanlog::appendLine(scanlog::toJson(added)));
        QCOMPARE(shown(window).size(), 2); // the file is not watched

        click(window, "btn_refreash");
        const Rows rows = shown(window);
        QCOMPARE(rows.size(), 3);
        // The new record comes last: the table keeps the order of the file.
        QCOMPARE(rows.last(), (QStringList{added.userName, added.computerName, added.fileName,
                                           added.scanTime, added.scanResult}));
    }

    void logGoneKeepsTable_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("diagnostic");
        // A missing log is a normal state and gives no message, while one that exists but cannot
        // be read gives one.
        QTest::newRow("missing") << false << QString();
        QTest::newRow("unreadable") << true << QStringLiteral("Can't open the file!");
    }
    void logGoneKeepsTable()
    {
        QFETCH(bool, folder);
        QFETCH(QString, diagnostic);

        QVERIFY(vexatest::writeFile(LogPath, line(1) + line(2)));
        // The window loads both records before the log disappears, so there is a table to keep.
        MainWindow window;
        QVERIFY(QFile::remove(LogPath));
        // Root reads any file: a folder is what cannot be read as one.
        if (folder)
            QVERIFY(QDir().mkdir(LogPath));
        Diagnostics diagnostics;
        click(window, "btn_refreash");
        // The old rows must survive a refresh that finds nothing to read.
        QCOMPARE(shown(window), (Rows{row(1), row(2)}));
        QCOMPARE(diagnostics.taken(),
                 diagnostic.isEmpty() ? QStringList() : QStringList{diagnostic});
        QDir().rmdir(LogPath);
    }

    void noLogAtStart()
    {
        Diagnostics diagnostics;
        MainWindow window;
        QCOMPARE(tableOf(window)->rowCount(), 0);
        QCOMPARE(diagnostics.taken(), QStringList());
        // Unlike the credentials file, the log is not created by the viewer.
        QVERIFY(!QFileInfo::exists(LogPath));
    }

    void clear_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        // The table shows only the first two records, but clearing has to empty the whole file,
        // including the damaged line and what follows it.
        QTest::newRow("records and a damaged line")
            << true << line(1) + line(2) + "oops\n" + line(3);
        QTest::newRow("already empty") << true << QByteArray();
        // Clearing a log that is not there counts as done, and must not create one.
        QTest::newRow("missing") << false << QByteArray();
    }
    void clear()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);

        if (exists)
            QVERIFY(vexatest::writeFile(LogPath, content));
        MainWindow window;
        BoxCloser closer;
        // Armed first, because a modal box would keep the click from returning.
        closer.arm();
        click(window, "btn_clear");

        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(closer.boxes[0].title, QStringLiteral("tip"));
        QCOMPARE(closer.boxes[0].text, QStringLiteral("clean up"));
        QCOMPARE(closer.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(tableOf(window)->rowCount(), 0);
        // Checks both directions: an existing log is emptied but not deleted, and a missing one
        // stays missing.
        QCOMPARE(QFileInfo::exists(LogPath), exists);
        if (exists)
            QCOMPARE(QFileInfo(LogPath).size(), 0);
        // QTableWidget::clear() would also drop the header texts, so the headings are checked
        // after the rows are gone.
        QCOMPARE(tableOf(window)->columnCount(), 5);
        QCOMPARE(tableOf(window)->horizontalHeaderItem(2)->text(), QStringLiteral("FileName"));
    }

    void clearRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only") << QStringLiteral("read-only");
        QTest::newRow("link planted at its name") << QStringLiteral("link");
    }
    void clearRefused()
    {
        QFETCH(QString, how);
        const QByteArray content = line(1) + line(2);
        const QString other = QStringLiteral("/tmp/someone-elses-file");
        if (how == QLatin1String("link")) {
            // The target holds two valid records, so they would appear in the table if the link
            // were followed.
            QVERIFY(vexatest::writeFile(other, content));
            QVERIFY(QFile::link(other, LogPath));
        } else {
            // Root writes any file: a read-only mount is what refuses it.
            QVERIFY(vexatest::writeFile(LogPath, content));
            const QByteArray path = LogPath.toLocal8Bit();
            // Binding the file onto itself makes it a mount of its own, so that it alone can
            // become read-only. This takes a second call, because the first bind does not apply
            // the read-only flag.
            QVERIFY(::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0);
            QVERIFY(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                            nullptr) == 0);
        }
        MainWindow window;
        // A link is not read either: only a regular file is the log.
        const Rows rows = how == QLatin1String("link") ? Rows{} : Rows{row(1), row(2)};
        QCOMPARE(shown(window), rows);

        BoxCloser closer;
        closer.arm();
        // Started after the window has loaded, as that load prints the lines it reads.
        Diagnostics diagnostics;
        click(window, "btn_clear");

        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(closer.boxes[0].title, QStringLiteral("warrning"));
        QCOMPARE(closer.boxes[0].text, QStringLiteral("open file false"));
        QCOMPARE(closer.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Reading goes through the link here, so in both rows this compares the real records.
        QCOMPARE(vexatest::readFile(LogPath), content);
        // A refused clear must leave the table alone as well, and not empty it while the file
        // keeps its records.
        QCOMPARE(shown(window), rows);
        // In the read-only row a reload would print both lines again, so an empty list shows that
        // there was none.
        QCOMPARE(diagnostics.taken(), QStringList()); // no reload

        if (how == QLatin1String("link")) {
            QCOMPARE(vexatest::readFile(other), content);
            QFile::remove(other);
        } else {
            // Unmounted and checked here, where a failure is reported; cleanup() would ignore it.
            QCOMPARE(::umount2(LogPath.toLocal8Bit().constData(), MNT_DETACH), 0);
        }
    }

    void closeButton()
    {
        MainWindow window;
        window.show();
        // The window must be visible first, or its being hidden after the click would prove
        // nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        click(window, "btn_close");
        QVERIFY(!window.isVisible());
    }

    void form()
    {
        MainWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.size(), QSize(505, 337));
        QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
        QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralWidget"));
        QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusBar"));

        // The cast gives null for any other kind of layout, so the next check also covers the
        // type.
        auto *grid = qobject_cast<QGridLayout *>(window.centralWidget()->layout());
        QVERIFY(grid);
        QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
        QCOMPARE(grid->spacing(), 6);
        QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(grid->count(), 1);
        QWidget *cell = grid->itemAtPosition(0, 0)->widget();
        QCOMPARE(cell->objectName(), QStringLiteral("verticalWidget"));
        QCOMPARE(cell->minimumSize(), QSize(160, 80));

        auto *column = qobject_cast<QVBoxLayout *>(cell->layout());
        QVERIFY(column);
        QCOMPARE(column->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(column->spacing(), 6);
        QCOMPARE(column->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(column->count(), 3);

        // Takes for granted that every item is a widget: a spacer or a nested layout would give a
        // null pointer here. It is therefore used for the two button rows and not for the column,
        // which contains layouts.
        const auto names = [](QLayout *layout) {
            QStringList list;
            for (int i = 0; i < layout->count(); ++i)
                list << layout->itemAt(i)->widget()->objectName();
            return list;
        };
        QLayout *top = column->itemAt(0)->layout();
        QCOMPARE(top->objectName(), QStringLiteral("horizontalLayout_2"));
        QCOMPARE(top->spacing(), 6);
        QCOMPARE(names(top), (QStringList{"widget_2", "btn_clear"}));
        // The table sits directly in the column between the two rows, so it is compared as a
        // widget and not as a layout.
        QCOMPARE(column->itemAt(1)->widget(), tableOf(window));
        QLayout *bottom = column->itemAt(2)->layout();
        QCOMPARE(bottom->objectName(), QStringLiteral("horizontalLayout"));
        QCOMPARE(bottom->spacing(), 6);
        QCOMPARE(names(bottom), (QStringList{"widget", "btn_refreash", "btn_close"}));

        const struct {
            const char *name;
            const char *text;
        } buttons[] = {
            {"btn_clear", "clear list"}, {"btn_refreash", "refreash"}, {"btn_close", "close"}};
        for (const auto &b : buttons) {
            auto *button = window.findChild<QPushButton *>(QLatin1String(b.name));
            QVERIFY2(button, b.name);
            QCOMPARE(button->text(), QLatin1String(b.text));
            // Only the upper limit is fixed; the layout may make a button smaller.
            QCOMPARE(button->maximumSize(), QSize(90, 28));
        }

        QTableWidget *table = tableOf(window);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!table->dragEnabled());
        QCOMPARE(table->horizontalScrollMode(), QAbstractItemView::ScrollPerItem);
        QVERIFY(table->showGrid());
        // isHidden() tells whether the header was hidden explicitly. isVisible() would be false
        // for every child here, as the window has not been shown yet.
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->columnCount(), 5);
        QStringList labels;
        for (int c = 0; c < table->columnCount(); ++c)
            labels << table->horizontalHeaderItem(c)->text();
        QCOMPARE(labels,
                 (QStringList{"UserName", "Computer", "FileName", "ScanTime", "ScanResult"}));
        const QHeaderView *header = table->horizontalHeader();
        for (int c : {0, 1, 3, 4})
            QCOMPARE(header->sectionResizeMode(c), QHeaderView::ResizeToContents);
        // Paths vary most in length, so this column stretches while the other four follow their
        // content.
        QCOMPARE(header->sectionResizeMode(2), QHeaderView::Stretch);

        // The file-name column takes what the others leave.
        QVERIFY(vexatest::writeFile(LogPath, line(1)));
        // The window was built without a log, so a refresh is needed to give the columns some
        // content to measure.
        click(window, "btn_refreash");
        // Wider than the initial 505, which leaves spare room for the file-name column to take.
        window.resize(900, 337);
        window.show();
        // Column widths are settled only when the window is laid out, so they are measured after
        // it is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int others = 0;
        for (int c : {0, 1, 3, 4})
            others += header->sectionSize(c);
        // The viewport is the inner area without frame and scroll bar. The five widths must add up
        // to it exactly, with neither a gap nor an overflow.
        QCOMPARE(others + header->sectionSize(2), table->viewport()->width());
    }
};

VEXA_ISOLATED_TEST_MAIN(TestLogTable)

#include "tst_logviewer_table.moc"
