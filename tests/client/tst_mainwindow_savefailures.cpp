// When saving cannot be done as asked, the real window keeps the user's
// work: the output folder stays as it was (older files byte for byte), the
// pages and their edits stay on the image page for another try, a box says
// what failed and why, and the log gets one "save faile" record naming the
// file attempted. Files are replaced only after one question that names
// them. A job whose page working files no longer fit stops at once and keeps
// the pages before. Full disks and read-only folders are tmpfs mounts, so
// the test runs isolated.
#include "../imageprcess/imagelist_fixtures.h"
#include "mainwindowfixture.h"
#include "paperunits.h"
#include "scanimage.h"
#include "ui_mainwindow.h"

#include <QtTest>
#include <QtWidgets>

#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace mwfixture;

namespace
{

const QString Out = QStringLiteral("/tmp/out");
const QString Elsewhere = QStringLiteral("/tmp/elsewhere");

const char *const Extensions[] = {".jpg", ".png", ".bmp", ".tif", ".pdf", ".ofd"};

QByteArray olderBytes(const QString &name)
{
    return "an older file the user keeps: " + name.toUtf8() + '\n';
}

qint64 usedBytes(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_blocks - info.f_bfree) * qint64(info.f_frsize);
}

} // namespace

class TestSaveFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedSaveKeepsTheWork_data();
    void failedSaveKeepsTheWork();
    void replaceQuestion_data();
    void replaceQuestion();
    void replaceQuestionFitsTheScreen();
    void keepScanningSaveThatFails();
    void workingFilesThatDoNotFitStopTheJob();
    void rawPagesThatDoNotFitStopTheJob();

private:
    // Pages in the list as after a job, the image page shown, the first
    // page turned right (an edit that must survive).
    void prepareJob(int type, int pages, const QString &streams);
    // A window that has found the simulated feeder; small pages of the type.
    void openScanningWindow(int type);
    void mountTmpfs(const QString &folder, const QByteArray &options);
    // The kept pages are whole: the keep-scanning panel's save makes a PDF
    // of that many pages, told as the second box.
    void keptPagesSaveAsPdf(const BoxAnswerer &answerer, int pages);

    std::unique_ptr<MainWindow> window;
    QString account;
    QStringList mounts;
    int32_t papersAtStart[3][2];
};

void TestSaveFailures::initTestCase()
{
    qputenv("HOME", "/home/mallory");
    QByteArray id;
    QCOMPARE(vexatest::run("id", {"-un"}, &id), 0);
    account = QString::fromLocal8Bit(id.trimmed());
    QVERIFY(installBackend());
    std::copy(&def_vexa_papers[0][0], &def_vexa_papers[0][0] + 6, &papersAtStart[0][0]);
}

void TestSaveFailures::init()
{
    QFile::remove(ScanLog);
    QFile::remove(SettingsFile);
    QFile::remove(PrinterList);
    for (const QString &folder : {Out, Elsewhere}) {
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }
}

void TestSaveFailures::cleanup()
{
    window.reset();
    std::copy(&papersAtStart[0][0], &papersAtStart[0][0] + 6, &def_vexa_papers[0][0]);
    while (!mounts.isEmpty())
        ::umount2(QFile::encodeName(mounts.takeLast()).constData(), MNT_DETACH);
}

void TestSaveFailures::mountTmpfs(const QString &folder, const QByteArray &options)
{
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(
        ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()),
        0);
    mounts << folder;
}

void TestSaveFailures::keptPagesSaveAsPdf(const BoxAnswerer &answerer, int pages)
{
    QTest::mouseClick(window->ui->pb_coverRight_1, Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[1].text, QString("save Finished"));
    QByteArray count;
    const QString saved = scanLogLines().value(1).value("fileName").toString();
    QCOMPARE(vexatest::run("qpdf", {"--show-npages", saved}, &count), 0);
    QCOMPARE(count.trimmed().toInt(), pages);
}

void TestSaveFailures::prepareJob(int type, int pages, const QString &streams)
{
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui_MainWindow *ui = window->ui;
    ui->txt_saveFilePath->setText(Out);
    ui->txt_saveFlieName->setText(QStringLiteral("report"));
    if (ui->cbx_saveType->count() == 0)
        fill_combox(ui->cbx_saveType, window->saveTypeList);
    ui->cbx_saveType->setCurrentIndex(type);
    vexa::Libimageprocess &list = window->imageprocess;
    list.setImageFormat(vexa_image_format(type));
    list.setMultiColorOutColor(streams.contains('c'));
    list.setMultiColorOutGray(streams.contains('g'));
    list.setMultiColorOutMono(streams.contains('m'));
    fixtures::addNoisePages(list, pages, 11);
    window->logRecord =
        window->genData(QString(), QStringLiteral("26-12-15-13-05-00"), "scanned,has not saved");
    window->currentPageIndex = 0;
    window->showScanResultSlot();
    QTest::mouseClick(ui->turnRightBtn, Qt::LeftButton);
    QCOMPARE(list.getRightAngle(0), 90);
}

void TestSaveFailures::failedSaveKeepsTheWork_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<bool>("saveAs");
    QTest::addColumn<QString>("obstacle");  // "full", "read-only", or what is planted
    QTest::addColumn<QStringList>("older"); // files at target names
    QTest::addColumn<QString>("attempted");
    QTest::addColumn<QString>("reason");

    const int jpg = vexa_image_jpg, tif = vexa_image_tif, pdf = vexa_image_pdf,
              ofd = vexa_image_ofd;
    const QString noSpace = "no space left on the disk";
    const QString folderThere = "a folder has that name";
    QTest::newRow("Save, full disk, PDF over an older one")
        << pdf << 2 << "" << false << "full" << QStringList{"report.pdf"} << "report.pdf"
        << noSpace;
    QTest::newRow("Save, full disk, OFD over an older one")
        << ofd << 2 << "" << false << "full" << QStringList{"report.ofd"} << "report.ofd"
        << noSpace;
    QTest::newRow("Save, folder at the first page's name")
        << jpg << 3 << "" << false << "folder report_0.jpg" << QStringList{"report_2.jpg"}
        << "report_0.jpg" << folderThere;
    QTest::newRow("Save, folder at the colour file's name, colour and mono PDF")
        << pdf << 2 << "cm" << false << "folder report_color.pdf" << QStringList()
        << "report_color.pdf" << folderThere;
    QTest::newRow("Save, a file where the output folder should be")
        << jpg << 1 << "" << false << "file" << QStringList() << "report/report.jpg"
        << "a file has the name of a folder on the way";
    QTest::newRow("Save As, read-only folder, TIFF over an older one")
        << tif << 2 << "" << true << "read-only" << QStringList{"report.tif"} << "report.tif"
        << "the disk is read-only";
}

void TestSaveFailures::failedSaveKeepsTheWork()
{
    QFETCH(int, type);
    QFETCH(int, pages);
    QFETCH(QString, streams);
    QFETCH(bool, saveAs);
    QFETCH(QString, obstacle);
    QFETCH(QStringList, older);
    QFETCH(QString, attempted);
    QFETCH(QString, reason);

    if (obstacle == "full" || obstacle == "read-only")
        mountTmpfs(Out, "size=" + QByteArray::number((older.size() + 2) * 4096));
    for (const QString &name : older)
        QVERIFY(vexatest::writeFile(Out + "/" + name, olderBytes(name)));
    if (obstacle == "read-only")
        QCOMPARE(::mount(nullptr, QFile::encodeName(Out).constData(), nullptr,
                         MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    if (obstacle.startsWith("folder "))
        QVERIFY(QDir().mkpath(Out + "/" + obstacle.mid(7)));
    prepareJob(type, pages, streams);
    if (obstacle == "file") {
        QVERIFY(vexatest::writeFile(Out + "/report", "in the way\n"));
        window->ui->txt_saveFilePath->setText(Out + "/report");
    }
    const QMap<QString, QByteArray> before = vexatest::folderContents(Out);
    const QString extension = Extensions[type];

    BoxAnswerer answerer;
    answerer.choice = QMessageBox::Yes; // replace the older files
    QString proposed;
    if (saveAs) {
        answerSaveDialog(Out + "/report" + extension, &proposed);
        QTest::mouseClick(window->ui->btn_widget_imageprocess_saveAs, Qt::LeftButton);
    } else {
        QTest::mouseClick(window->ui->btn_widget_imageprocess_save, Qt::LeftButton);
    }

    // Asked about the older files only, then told what failed and why.
    QTRY_VERIFY(!answerer.boxes.isEmpty() && !answerer.boxes.last().question);
    QCOMPARE(answerer.boxes.size(), older.isEmpty() ? 1 : 2);
    const BoxAnswerer::Box failure = answerer.boxes.last();
    QCOMPARE(failure.title, QString("ERROR"));
    QCOMPARE(failure.text, QString("save unFinished"));
    QVERIFY2(failure.informative.contains(reason), qPrintable(failure.informative));
    QVERIFY2(failure.informative.contains(Out + "/" + attempted), qPrintable(failure.informative));

    // The folder as it was.
    QCOMPARE(vexatest::folderContents(Out), before);

    // One record, naming the file attempted.
    QList<QJsonObject> lines = scanLogLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("scanResult").toString(), QString("save faile"));
    QCOMPARE(lines[0].value("fileName").toString(), Out + "/" + attempted);
    QCOMPARE(lines[0].value("userName").toString(), account);

    // Still on the image page with every page and edit.
    Ui_MainWindow *ui = window->ui;
    QVERIFY(ui->widget_imageProcess->isVisible());
    QVERIFY(!ui->widget_mainFrame->isVisible());
    QVERIFY(ui->cover_widget->isHidden());
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(window->imageprocess.getImageCount(), pages);
    QCOMPARE(window->imageprocess.getRightAngle(0), 90);

    // So the user saves them elsewhere.
    answerer.boxes.clear();
    answerSaveDialog(Elsewhere + "/again", &proposed);
    QTest::mouseClick(ui->btn_widget_imageprocess_saveAs, Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, QString("save Finished"));
    lines = scanLogLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1].value("scanResult").toString(), QString("save success"));
    const QString written = lines[1].value("fileName").toString();
    QVERIFY2(written.startsWith(Elsewhere + "/again") && written.endsWith(extension) &&
                 QFileInfo(written).size() > 0,
             qPrintable(written));
    QVERIFY(ui->widget_mainFrame->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 0);
}

void TestSaveFailures::replaceQuestion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<QString>("typed"); // Save As answer; empty: plain Save
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("asked"); // what the question names
    QTest::addColumn<bool>("yes");

    const int jpg = vexa_image_jpg, pdf = vexa_image_pdf;
    // A name rule without %datetime% names the same document every time.
    QTest::newRow("Save over the last document, No")
        << pdf << 1 << ""
        << "" << QStringList{"report.pdf"} << QStringList{"report.pdf"} << false;
    QTest::newRow("Save over the last document, Yes")
        << pdf << 1 << ""
        << "" << QStringList{"report.pdf"} << QStringList{"report.pdf"} << true;
    QTest::newRow("Save, some page files exist")
        << jpg << 3 << ""
        << "" << QStringList{"report_1.jpg", "report_2.jpg"}
        << QStringList{"report_1.jpg", "report_2.jpg"} << false;
    // The file named in the dialog is not the one the colour stream writes.
    QTest::newRow("Save As, the colour stream's file")
        << pdf << 1 << "c"
        << "existing.pdf" << QStringList{"existing.pdf", "existing_color.pdf"}
        << QStringList{"existing_color.pdf"} << true;
}

void TestSaveFailures::replaceQuestion()
{
    QFETCH(int, type);
    QFETCH(int, pages);
    QFETCH(QString, streams);
    QFETCH(QString, typed);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, asked);
    QFETCH(bool, yes);

    for (const QString &name : existing)
        QVERIFY(vexatest::writeFile(Out + "/" + name, olderBytes(name)));
    prepareJob(type, pages, streams);
    const QMap<QString, QByteArray> before = vexatest::folderContents(Out);

    BoxAnswerer answerer;
    answerer.choice = yes ? QMessageBox::Yes : QMessageBox::No;
    if (typed.isEmpty()) {
        QTest::mouseClick(window->ui->btn_widget_imageprocess_save, Qt::LeftButton);
    } else {
        QString proposed;
        answerSaveDialog(Out + "/" + typed, &proposed);
        QTest::mouseClick(window->ui->btn_widget_imageprocess_saveAs, Qt::LeftButton);
    }
    QTRY_VERIFY(!answerer.boxes.isEmpty());

    // One question, naming every file that would be replaced and no other.
    const BoxAnswerer::Box question = answerer.boxes.first();
    QVERIFY(question.question);
    const QString said = question.text + "\n" + question.informative;
    for (const QString &name : existing)
        QCOMPARE(said.contains(Out + "/" + name + "\n") || said.endsWith(Out + "/" + name),
                 asked.contains(name));

    if (!yes) {
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(vexatest::folderContents(Out), before);
        QVERIFY(scanLogLines().isEmpty());
        QVERIFY(window->ui->widget_imageProcess->isVisible());
        QCOMPARE(window->imageprocess.getImageCount(), pages);
        return;
    }
    QTRY_COMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[1].text, QString("save Finished"));
    for (const QString &name : existing) {
        const QByteArray now = vexatest::readFile(Out + "/" + name);
        QCOMPARE(now == olderBytes(name), !asked.contains(name));
    }
    QCOMPARE(scanLogLines().size(), 1);
}

// A JPG job of 80 pages over an older series of the same name in a folder
// of a long name, on a screen of 1024 x 768 at most: the question names a
// few of the files and how many more, fits on the screen, and its Yes, where
// the mouse finds it, replaces them all.
void TestSaveFailures::replaceQuestionFitsTheScreen()
{
    const int pages = 80;
    const QString folder = Out + "/" + QString("scans-of-the-quarter-").repeated(11) + "end";
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < pages; ++i) {
        const QString name = QString("report_%1.jpg").arg(i);
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));
    }
    prepareJob(vexa_image_jpg, pages, "");
    window->ui->txt_saveFilePath->setText(folder);
    const QRect screen = window->screen()->availableGeometry();
    QVERIFY2(screen.width() <= 1024 && screen.height() <= 768,
             "the test needs a screen of 1024 x 768 at most");

    QString said, finished;
    QRect box;
    bool yesUnderMouse = false;
    onNextModal([&](QWidget *modal) {
        auto *question = qobject_cast<QMessageBox *>(modal);
        if (!question)
            return false;
        said = question->text() + "\n" + question->informativeText();
        box = question->frameGeometry();
        QAbstractButton *yes = question->button(QMessageBox::Yes);
        const QPoint centre = yes->mapToGlobal(yes->rect().center());
        yesUnderMouse = screen.contains(centre) && QApplication::widgetAt(centre) == yes;
        if (!yesUnderMouse) {
            question->button(QMessageBox::No)->click();
            return true;
        }
        onNextModal([&](QWidget *next) {
            auto *done = qobject_cast<QMessageBox *>(next);
            if (!done || done == question)
                return false;
            finished = done->text();
            done->buttons().first()->click();
            return true;
        });
        QTest::mouseClick(yes, Qt::LeftButton, {}, yes->mapFromGlobal(centre));
        return true;
    });
    QTest::mouseClick(window->ui->btn_widget_imageprocess_save, Qt::LeftButton);
    QTRY_VERIFY(!said.isEmpty());
    QVERIFY2(screen.contains(box), qPrintable(QString("box %1x%2+%3+%4 on a screen of %5x%6")
                                                  .arg(box.width())
                                                  .arg(box.height())
                                                  .arg(box.x())
                                                  .arg(box.y())
                                                  .arg(screen.width())
                                                  .arg(screen.height())));
    QVERIFY(yesUnderMouse);
    // Ten names, shortened in the middle of the folder, then the rest counted.
    const QStringList lines = said.split('\n');
    QCOMPARE(lines.size(), 1 + 10 + 1);
    for (int i = 0; i < 10; ++i)
        QVERIFY2(lines[1 + i].startsWith(Out + "/scans-of") &&
                     lines[1 + i].endsWith(QString("/report_%1.jpg").arg(i)),
                 qPrintable(lines[1 + i]));
    QCOMPARE(lines.last(), QString("and 70 more"));

    QTRY_COMPARE(finished, QString("save Finished"));
    for (int i = 0; i < pages; ++i)
        QCOMPARE(vexatest::readFile(folder + QString("/report_%1.jpg").arg(i)).left(3),
                 QByteArray("\xff\xd8\xff"));
}

void TestSaveFailures::openScanningWindow(int type)
{
    QVERIFY(touchPrinterList(ListTime));
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui_MainWindow *ui = window->ui;
    QTRY_COMPARE(ui->cbx_scanners->count(), 1);
    QTRY_VERIFY(ui->cover_widget->isHidden());
    // Small feeder pages: a custom paper of 40 x 50 mm at 75 dpi.
    ui->cbx_scanSource->setCurrentIndex(1);
    ui->cbx_saveType->setCurrentIndex(type);
    ui->cbx_resolution->setCurrentIndex(0);
    ui->cbx_as_paperType->setCurrentIndex(2);
    def_vexa_papers[2][0] = 40;
    def_vexa_papers[2][1] = 50;
    ui->txt_saveFilePath->setText(Out);
    ui->txt_saveFlieName->setText(QStringLiteral("kept"));
}

// The keep-scanning panel's "save" takes the same road.
void TestSaveFailures::keepScanningSaveThatFails()
{
    QVERIFY(configureScanners("device = sim:0, feeder\n"));
    openScanningWindow(vexa_image_pdf);
    Ui_MainWindow *ui = window->ui;
    ui->ckb_colorOut->setChecked(true);
    QVERIFY(QDir().mkpath(Out + "/kept_color.pdf"));
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(ui->pb_coverRight_1->text(), QString("save"));

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_coverRight_1, Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, QString("save unFinished"));
    QVERIFY(answerer.boxes[0].informative.contains("a folder has that name"));
    const QList<QJsonObject> lines = scanLogLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("fileName").toString(), Out + "/kept_color.pdf");
    QCOMPARE(lines[0].value("scanResult").toString(), QString("save faile"));
    QVERIFY(ui->widget_imageProcess->isVisible());
    QVERIFY(ui->widget_imageProcess->isEnabled());
    QVERIFY(ui->cover_widget->isHidden());
    QCOMPARE(window->imageprocess.getImageCount(), 2);
}

// The working files' folder fills up during a feeder job of four sheets:
// the third page cannot be kept, which is said at once, naming the cause;
// the job stops and the two pages before stay whole.
void TestSaveFailures::workingFilesThatDoNotFitStopTheJob()
{
    const QString folder =
        QFileInfo(QString::fromStdString(vexa::ScanImage().getFileName())).path();
    mountTmpfs(folder, "size=8m,mode=0700");

    // How much one page takes there, from a job of one sheet.
    QVERIFY(configureScanners("device = sim:0, feeder\n", "pages = 1\n"));
    openScanningWindow(vexa_image_pdf);
    Ui_MainWindow *ui = window->ui;
    const qint64 empty = usedBytes(folder);
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QCOMPARE(window->imageprocess.getImageCount(), 1);
    const qint64 page = usedBytes(folder) - empty;
    QVERIFY(page > 0);
    QTest::mouseClick(ui->pb_coverRight_2, Qt::LeftButton); // finish
    QTest::mouseClick(ui->btn_widget_imageprocess_cancel, Qt::LeftButton);
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    QCOMPARE(usedBytes(folder), empty);
    QFile::remove(ScanLog);

    // Room for two pages and a half.
    const QByteArray size = "size=" + QByteArray::number(empty + page * 5 / 2);
    QCOMPARE(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT,
                     size.constData()),
             0);
    QVERIFY(configureScanners("device = sim:0, feeder\n", "pages = 4\n"));
    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(!window->scanning);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("ERROR"));
    QVERIFY2(answerer.boxes[0].text.contains("no space left on the disk"),
             qPrintable(answerer.boxes[0].text));

    QCOMPARE(window->imageprocess.getImageCount(), 2);
    QCOMPARE(ui->cover_text_bottom->text(), QString("Has been scaned 2 pages"));
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<QImage> shown(
            window->imageprocess.getShowImage(i, 100, 100, vexa_color_rgb));
        QVERIFY(shown && !shown->isNull());
    }
    // Nothing is left of the page that did not fit.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2 * 3);
    const QList<QJsonObject> lines = scanLogLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("scanResult").toString(), answerer.boxes[0].text);

    keptPagesSaveAsPdf(answerer, 2);
}

// /tmp fills up while the read thread writes the raw pages of a feeder job:
// the page it cannot write is reported with its file and the cause, in the
// box and in the log, not as a scanner error; the pages before it are kept.
void TestSaveFailures::rawPagesThatDoNotFitStopTheJob()
{
    const int sheets = 8;
    QVERIFY(configureScanners("device = sim:0, feeder\n", "pages = " + QByteArray::number(sheets) +
                                                              "\nread_bytes = 4096\n"
                                                              "read_delay_ms = 15\n"));
    openScanningWindow(vexa_image_pdf);
    Ui_MainWindow *ui = window->ui;
    // The raw pages' own folder on a small file system of its own, so that
    // only they run out of room.
    QVERIFY(window->pageFolder && window->pageFolder->isValid());
    const QString folder = window->pageFolder->path();
    mountTmpfs(folder, "size=1m,mode=0700");

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    QTRY_VERIFY(window->imageprocess.getImageCount() >= 1);
    // Everything that is left, taken while the job runs.
    {
        QFile filler(folder + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->scanning, 20000);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    const int kept = window->imageprocess.getImageCount();
    QVERIFY2(kept >= 1 && kept < sheets, qPrintable(QString::number(kept)));

    // The page after the last one kept is the one that did not fit.
    const QString lost = folder + QString("/vexascane_%1.rgb").arg(kept);
    const QString text = answerer.boxes[0].text;
    QCOMPARE(answerer.boxes[0].title, QString("ERROR"));
    QVERIFY2(text.contains("Could not write " + lost + ": no space left on the disk"),
             qPrintable(text));
    QVERIFY2(!text.contains("sane_start err"), qPrintable(text));
    const QList<QJsonObject> lines = scanLogLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("scanResult").toString(), text);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"});

    QCOMPARE(ui->cover_text_bottom->text(), QString("Has been scaned %1 pages").arg(kept));
    keptPagesSaveAsPdf(answerer, kept);
}

VEXA_ISOLATED_TEST_MAIN(TestSaveFailures)
#include "tst_mainwindow_savefailures.moc"
