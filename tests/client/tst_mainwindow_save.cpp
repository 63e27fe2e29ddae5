// Save, Save As and OCR of the real main window: files checked with
// ImageMagick's identify and qpdf, the scan-log line, the return to the main
// page, and text recognition through the OCR engine stand-in on the search
// path. Fixed paths (/tmp/vexascane, /tmp/vexatmp, /var/vexa), so isolated.
#include "mainwindowfixture.h"
#include "ui_mainwindow.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

#include <sys/mount.h>

using mwfixture::answerSaveDialog;
using mwfixture::onNextModal;
using mwfixture::ScanLog;

namespace
{

// Patterns and rows further down spell out /tmp/out, so a change here must be made there too. The
// folder is emptied before each test, because the tests compare its whole listing.
const QString OutDir = QStringLiteral("/tmp/out");
// A read-only disk, for the tests that need one.
const QString ReadOnly = QStringLiteral("/tmp/readonly");

// Answers the next message box with its first button and notes title and text.
void acknowledgeBox(QString *seen)
{
    // The handler is set up before the click that raises the box, since the box blocks inside that
    // click. The string behind seen must therefore live until the click returns. A modal that is
    // not a message box is left unanswered by the false return.
    onNextModal([seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        *seen = box->windowTitle() + QLatin1Char('|') + box->text();
        box->buttons().first()->click();
        return true;
    });
}

void addPage(vexa::Libimageprocess &list, QImage page)
{
    // The page comes in by value, so the conversion leaves the caller's image as it was. The list
    // is handed a pointer to this local copy, which ends with the function.
    page = page.convertToFormat(QImage::Format_RGB32);
    list.appendImage(&page);
}

QImage plainPage(const QColor &colour)
{
    // save() expects this size back from identify as 240x336, so the two must change together.
    QImage page(240, 336, QImage::Format_RGB32);
    page.fill(colour);
    // The temporary painter is destroyed at the end of this statement, so the drawing is complete
    // before the image is returned.
    QPainter(&page).fillRect(60, 80, 80, 60, Qt::black);
    return page;
}

QImage textPage(const QString &text)
{
    QImage page(1400, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    // The tests draw Chinese text, so the font is named rather than left to the default. The size
    // is set in pixels, which keeps the glyphs equally tall whatever the screen's resolution.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(60);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(100, 100, 1200, 200), Qt::AlignLeft | Qt::AlignTop, text);
    return page;
}

QString readText(const QString &path)
{
    QFile file(path);
    // A missing file gives a marker and not an empty string, so a comparison with QString() passes
    // for a file that exists and is empty, and fails for one that is absent.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// identify's "%m %wx%h" of a file, or the error text.
QString identify(const QString &path)
{
    // The format ends in a semicolon because identify prints one entry per image. A one-image PNG
    // gives "PNG 240x336;", and a second image in the file would add another entry and fail the
    // comparison. On failure the error text is returned, so the mismatch shows the cause.
    QByteArray out, err;
    if (vexatest::run(QStringLiteral("/usr/bin/identify"),
                      {QStringLiteral("-format"), QStringLiteral("%m %wx%h;"), path}, &out,
                      &err) != 0)
        return QString::fromLocal8Bit(err);
    return QString::fromLocal8Bit(out);
}

// Six groups of two digits, such as 26-12-15-13-05-00. That is 17 characters, the length that the
// patterns for proposed names count as [-0-9]{17}.
const QRegularExpression timePattern(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$"));

} // namespace

// QtTest runs the private slots in the order declared, with init() and cleanup() around every data
// row, so each row has its own window, log and output folder. prepareJob() and runOcr() are plain
// private methods, which keeps QtTest from running them as tests.
class TestSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void save_data();
    void save();
    void saveAs_data();
    void saveAs();
    void saveAsCancelled();

    void ocrWritesTheText();
    void ocrEmptiesTheFileFirst();
    void ocrReplacesAChosenFile();
    void ocrWithoutSelection();
    void ocrIgnoresALinkAtTheOldFolder();
    void ocrTextThatCannotBeWritten();

private:
    // Puts pages into the list as after a job and shows the image page.
    void prepareJob(int type, int pages);
    // Starts OCR and waits for the save dialog it ends with.
    void runOcr(const QString &answer, QString *proposed);

    std::unique_ptr<MainWindow> window;
    QByteArray savedPath;
    QString account;
};

void TestSave::initTestCase()
{
    // The log names the account, not whatever HOME says.
    qputenv("HOME", "/home/mallory");
    // id prints the name of the effective user and a line end, which trimmed() drops. save()
    // compares the result with the userName in the log.
    QByteArray id;
    QCOMPARE(vexatest::run("id", {"-un"}, &id), 0);
    account = QString::fromLocal8Bit(id.trimmed());
    savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray(VEXA_BINARY_DIR "/sim/ocr:") + savedPath);
    // A path search passes over a missing program without a word, so it is checked here. A failure
    // in initTestCase() keeps the tests from running at all.
    QVERIFY2(QFileInfo(QStringLiteral(VEXA_BINARY_DIR "/sim/ocr/vexaocr")).isExecutable(),
             "the OCR stand-in is not in the build tree");
}

void TestSave::init()
{
    // The tests count the lines of the log, so one left by an earlier row would break the count.
    QFile::remove(ScanLog);
    QDir(OutDir).removeRecursively();
    QVERIFY(QDir().mkpath(OutDir));
    window.reset(new MainWindow);
    window->show();
    // The later checks use isVisible() and send mouse clicks, so the window has to be on the
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->ui->txt_saveFilePath->setText(OutDir);
    // The %datetime% part becomes the 17-character time in file names, which is why the tests
    // match names by pattern and not by a fixed string.
    window->ui->txt_saveFlieName->setText(QStringLiteral("vexa_%datetime%"));
}

// This runs after a failed test as well. The window goes first, then the mount. Most tests mount
// nothing, so the result of the unmount is ignored, and MNT_DETACH takes the disk away even if
// something still holds it open.
void TestSave::cleanup()
{
    window.reset();
    ::umount2(QFile::encodeName(ReadOnly).constData(), MNT_DETACH);
}

// One number serves as both the index in the save-type box and the image format: 0 is JPG, 1 PNG,
// 2 BMP and 4 PDF. The box is filled first because an index set on an empty box has no effect.
void TestSave::prepareJob(int type, int pages)
{
    // The form as a policy leaves it.
    if (window->ui->cbx_saveType->count() == 0)
        fill_combox(window->ui->cbx_saveType, window->saveTypeList);
    window->ui->cbx_saveType->setCurrentIndex(type);
    window->imageprocess.setImageFormat(static_cast<vexa_image_format>(type));
    // Hues are 60 degrees apart, so three pages get 0, 60 and 120 and can be told apart. A hue
    // must stay below 360, which allows six pages.
    for (int i = 0; i < pages; ++i)
        addPage(window->imageprocess, plainPage(QColor::fromHsv(i * 60, 60, 240)));
    // The record a started job leaves pending.
    window->logRecord =
        window->genData(QString(), QStringLiteral("26-12-15-13-05-00"), "scanned,has not saved");
    // Shown last, once the pages, the format and the pending record are in place.
    window->showScanResultSlot();
}

void TestSave::save_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("grayStream");
    QTest::addColumn<QStringList>("suffixes"); // after the base name
    QTest::addColumn<QString>("extension");

    QTest::newRow("JPG, one page") << 0 << 1 << false << QStringList{".jpg"} << ".jpg";
    // Two PNG pages make two files numbered from 0, while the three PDF pages below share one
    // file. The suffixes must be listed in name order, because save() compares them with a sorted
    // listing.
    QTest::newRow("PNG, two pages") << 1 << 2 << false << QStringList{"_0.png", "_1.png"} << ".png";
    QTest::newRow("BMP, gray stream") << 2 << 1 << true << QStringList{"_gray.bmp"} << ".bmp";
    QTest::newRow("PDF, three pages") << 4 << 3 << false << QStringList{".pdf"} << ".pdf";
}

void TestSave::save()
{
    QFETCH(int, type);
    QFETCH(int, pages);
    QFETCH(bool, grayStream);
    QFETCH(QStringList, suffixes);
    QFETCH(QString, extension);

    prepareJob(type, pages);
    window->imageprocess.setMultiColorOutGray(grayStream);
    QString seen;
    // This must come before the click. The box opens and is answered within it, so seen can be
    // compared right afterwards without waiting.
    acknowledgeBox(&seen);
    QTest::mouseClick(window->ui->btn_widget_imageprocess_save, Qt::LeftButton);
    QCOMPARE(seen, QStringLiteral("Save Finish|save Finished"));

    // One line in the log, naming the first file written, of the account
    // that saved it (HOME names someone else).
    const QList<QJsonObject> lines = mwfixture::scanLogLines();
    QCOMPARE(lines.size(), 1);
    const QString logged = lines.first().value("fileName").toString();
    QCOMPARE(lines.first().value("scanResult").toString(), QStringLiteral("save success"));
    QCOMPARE(lines.first().value("userName").toString(), account);
    QVERIFY(timePattern.match(lines.first().value("scanTime").toString()).hasMatch());
    QVERIFY2(QRegularExpression("^/tmp/out/vexa_\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d" +
                                QRegularExpression::escape(suffixes.first()) + "$")
                 .match(logged)
                 .hasMatch(),
             qPrintable(logged));
    QVERIFY(logged.endsWith(extension));
    // The time in the name is not known beforehand, so the base is taken from the logged name. For
    // two PNG pages, /tmp/out/vexa_26-12-15-13-05-00_0.png loses the six characters of _0.png, and
    // _0.png and _1.png are then added to the rest to find both files.
    const QString base = logged.left(logged.size() - suffixes.first().size());

    // Exactly the files the type and streams make, each readable.
    QStringList expected;
    for (const QString &suffix : suffixes)
        expected << QFileInfo(base + suffix).fileName();
    QCOMPARE(QDir(OutDir).entryList(QDir::Files, QDir::Name), expected);
    if (type == 4) {
        QByteArray out;
        QCOMPARE(vexatest::run("qpdf", {"--check", base + suffixes.first()}, &out), 0);
        QCOMPARE(vexatest::run("qpdf", {"--show-npages", base + suffixes.first()}, &out), 0);
        QCOMPARE(out.trimmed().toInt(), pages);
    } else {
        // identify reports a version 3 bitmap as BMP3, not BMP.
        const QString format = type == 0 ? "JPEG" : type == 1 ? "PNG" : "BMP3";
        for (const QString &suffix : suffixes)
            QCOMPARE(identify(base + suffix), format + " 240x336;");
    }

    // Back to the start: main page, no pages, no selection.
    QVERIFY(window->ui->widget_mainFrame->isVisible());
    QVERIFY(!window->ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 0);
    QCOMPARE(window->currentPageIndex, -1);
}

void TestSave::saveAs_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("colourStream");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("file"); // the one file written, also the one logged

    // The extension, the page number and the stream name all go from the end of the answer:
    // scan_color_3.jpg leaves scan, and .jpg is added.
    QTest::newRow("stream and page number cut") << 0 << false << "/tmp/out/a/scan_color_3.jpg"
                                                << "/tmp/out/a/scan.jpg";
    QTest::newRow("no extension") << 0 << false << "/tmp/out/a/report"
                                  << "/tmp/out/a/report.jpg";
    QTest::newRow("PDF answer for PDF") << 4 << false << "/tmp/out/a/x_gray.pdf"
                                        << "/tmp/out/a/x.pdf";
    // For a JPG save .pdf is not the type's own extension, so it counts as part of the name. That
    // leaves _gray inside the name and not at its end, so it stays too.
    QTest::newRow("PDF answer for JPG") << 0 << false << "/tmp/out/a/x_gray.pdf"
                                        << "/tmp/out/a/x_gray.pdf.jpg";
    // Cutting applies to the file name alone. _color in this folder, and .jpg in the next row's,
    // must stay, or the file would land in another folder.
    QTest::newRow("suffix in a folder name") << 0 << false << "/tmp/out/my_color_dir/x.jpg"
                                             << "/tmp/out/my_color_dir/x.jpg";
    QTest::newRow("extension in a folder name") << 0 << false << "/tmp/out/a.jpg.d/report"
                                                << "/tmp/out/a.jpg.d/report.jpg";
    // What the user typed is kept; the stream's suffix and the type's
    // extension are added to it.
    QTest::newRow("plain name") << 4 << true << "/tmp/out/a/my report"
                                << "/tmp/out/a/my report_color.pdf";
    // The extension is recognised whatever its case: .PDF is cut, and _color.pdf is put in its
    // place.
    QTest::newRow("extension in capitals") << 4 << true << "/tmp/out/a/report.PDF"
                                           << "/tmp/out/a/report_color.pdf";
    QTest::newRow("suffix inside a word") << 4 << true << "/tmp/out/a/my_colorful_scan.pdf"
                                          << "/tmp/out/a/my_colorful_scan_color.pdf";
    // _gray_2024 stays whole here, although _color_3 was cut in the first row.
    QTest::newRow("suffix and a year") << 4 << true << "/tmp/out/a/minutes_gray_2024.pdf"
                                       << "/tmp/out/a/minutes_gray_2024_color.pdf";
    QTest::newRow("extension inside the name") << 4 << true << "/tmp/out/a/scan.pdf_v2"
                                               << "/tmp/out/a/scan.pdf_v2_color.pdf";
}

void TestSave::saveAs()
{
    QFETCH(int, type);
    QFETCH(bool, colourStream);
    QFETCH(QString, answer);
    QFETCH(QString, file);

    prepareJob(type, 1);
    window->imageprocess.setMultiColorOutColor(colourStream);
    const QString folder = QFileInfo(file).path();
    QVERIFY(QDir().mkpath(folder));
    QString proposed, seen;
    // The two answers are queued in the order the windows appear: the save dialog, then the finish
    // box.
    answerSaveDialog(answer, &proposed);
    acknowledgeBox(&seen);
    QTest::mouseClick(window->ui->btn_widget_imageprocess_saveAs, Qt::LeftButton);

    const QString extension = type == 0 ? ".jpg" : ".pdf";
    // The proposal carries no stream suffix, even in the rows with the colour stream on. The
    // suffix is added after the answer.
    QVERIFY2(QRegularExpression("^/tmp/out/vexa_[-0-9]{17}" +
                                QRegularExpression::escape(extension) + "$")
                 .match(proposed)
                 .hasMatch(),
             qPrintable(proposed));
    QCOMPARE(seen, QStringLiteral("Save Finish|save Finished"));
    QVERIFY2(QFileInfo(file).isFile(),
             qPrintable(file + " among " + QDir(folder).entryList(QDir::Files).join(",")));
    // Hidden files are counted too, so a temporary file left beside the saved one would fail the
    // test.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Nothing went into a folder of another name.
    QCOMPARE(QDir(OutDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(folder).fileName()});

    const QList<QJsonObject> lines = mwfixture::scanLogLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("fileName").toString(), file);
    QCOMPARE(lines.first().value("scanResult").toString(), QStringLiteral("save success"));
    QVERIFY(window->ui->widget_mainFrame->isVisible());
    QVERIFY(!window->ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 0);
}

void TestSave::saveAsCancelled()
{
    prepareJob(0, 2);
    QString proposed;
    // The empty answer stands for cancelling the dialog. That proposed is filled shows the dialog
    // did open, without which the checks below would prove little.
    answerSaveDialog(QString(), &proposed);
    QTest::mouseClick(window->ui->btn_widget_imageprocess_saveAs, Qt::LeftButton);

    QVERIFY(!proposed.isEmpty());
    QVERIFY(mwfixture::scanLogLines().isEmpty());
    // The record is still pending, so a later save of the same pages can log it.
    QVERIFY(!window->logRecord.logged);
    QVERIFY(window->ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 2);
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(QDir(OutDir).entryList(QDir::Files).isEmpty());
}

void TestSave::runOcr(const QString &answer, QString *proposed)
{
    QSignalSpy finished(window.get(), &MainWindow::genOCRFinished);
    bool coverShown = false, pageBlocked = false;
    // The zero timer fires at the next turn of the event loop, which comes after the click below.
    // It notes the cover and the blocked page while recognition is under way, and the notes are
    // checked at the end.
    QTimer::singleShot(0, [&] {
        coverShown = window->ui->cover_widget->isVisible();
        pageBlocked = !window->ui->widget_imageProcess->isEnabled();
    });
    answerSaveDialog(answer, proposed);
    QTest::mouseClick(window->ui->pb_ocr, Qt::LeftButton);
    // QPointer turns null when the thread object is deleted, which is how the wait below sees that
    // it has gone.
    QPointer<QThread> thread = window->ocrThread;
    QVERIFY(thread);
    QVERIFY(thread != QThread::currentThread());
    // A second press while it runs starts nothing.
    QTest::mouseClick(window->ui->pb_ocr, Qt::LeftButton);
    QCOMPARE(window->ocrThread, thread.data());

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    // A filled proposed is the sign that the dialog came, so it must be empty on entry. A caller
    // that reuses the string has to clear it first.
    QTRY_VERIFY_WITH_TIMEOUT(!proposed->isEmpty(), 10000);
    // The thread and its timer go once it has finished.
    QTRY_VERIFY(thread.isNull());
    QVERIFY(!window->ocrThread && !window->ocrTimer);
    QVERIFY(coverShown);
    QVERIFY(pageBlocked);
    QVERIFY(!window->ui->cover_widget->isVisible());
    QVERIFY(window->ui->widget_imageProcess->isEnabled());
}

void TestSave::ocrWritesTheText()
{
    addPage(window->imageprocess, textPage(QStringLiteral("中文识别")));
    window->showScanResultSlot();
    QString proposed;
    runOcr(OutDir + "/text.txt", &proposed);

    QVERIFY2(QRegularExpression("^/tmp/out/vexa_[-0-9]{17}\\.txt$").match(proposed).hasMatch(),
             qPrintable(proposed));
    const QString text = readText(OutDir + "/text.txt");
    // Spaces and line ends are dropped because their placing is the engine's affair. The next
    // comparison keeps them: the chosen file must match the window's own text file exactly.
    QCOMPARE(QString(text).remove(QRegularExpression("\\s")), QStringLiteral("中文识别"));
    QCOMPARE(readText(window->ocrTextFile()), text);
    // No record, still on the image page with the page.
    QVERIFY(mwfixture::scanLogLines().isEmpty());
    QVERIFY(window->ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 1);
}

void TestSave::ocrEmptiesTheFileFirst()
{
    addPage(window->imageprocess, textPage(QStringLiteral("中文识别")));
    // A blank page: the engine finds too few characters and fails.
    QImage blank(1400, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    addPage(window->imageprocess, blank);
    // currentPageIndex picks the page that is read: 0 is the one with text, 1 the blank one.
    window->currentPageIndex = 0;
    window->showScanResultSlot();

    QString proposed;
    runOcr(OutDir + "/first.txt", &proposed);
    // Without text from the first run, the empty file after the second would prove nothing.
    QVERIFY(!readText(window->ocrTextFile()).trimmed().isEmpty());

    window->currentPageIndex = 1;
    proposed.clear();
    runOcr(OutDir + "/second.txt", &proposed);
    // An absent file would read as <missing>, so this says that the file exists and that nothing
    // of the first page's text is left in it.
    QCOMPARE(readText(window->ocrTextFile()), QString());
    QCOMPARE(readText(OutDir + "/second.txt"), QString());
}

void TestSave::ocrReplacesAChosenFile()
{
    addPage(window->imageprocess, textPage(QStringLiteral("中文识别")));
    window->showScanResultSlot();
    QFile old(OutDir + "/notes.txt");
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old text is longer on purpose: writing over it without truncating would leave its tail
    // behind the new text.
    old.write("an older text that is longer than the new one\n");
    old.close();

    QString proposed;
    runOcr(OutDir + "/notes.txt", &proposed);
    QCOMPARE(QString(readText(OutDir + "/notes.txt")).remove(QRegularExpression("\\s")),
             QStringLiteral("中文识别"));
}

void TestSave::ocrWithoutSelection()
{
    addPage(window->imageprocess, textPage(QStringLiteral("中文识别")));
    window->showScanResultSlot();
    // Set after the image page is shown, so that showing it cannot put a selection back before the
    // press.
    window->currentPageIndex = -1;
    QSignalSpy busy(window.get(), &MainWindow::sigShowDealingDialog);
    QTest::mouseClick(window->ui->pb_ocr, Qt::LeftButton);
    // Checked straight after the click, with no wait, because a press that starts OCR has set
    // ocrThread by the time it returns, as runOcr() relies on.
    QVERIFY(!window->ocrThread);
    QVERIFY(!window->ui->cover_widget->isVisible());
    QCOMPARE(busy.count(), 0);
    QVERIFY(!QFile::exists(window->ocrTextFile()));
}

void TestSave::ocrIgnoresALinkAtTheOldFolder()
{
    // Someone else's link at the OCR text's fixed folder of old, pointing at
    // a file of the user: the text goes into the run's own folder instead.
    QVERIFY(QDir().mkpath("/tmp/victim"));
    QFile precious("/tmp/victim/ocr.txt");
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.write("precious\n");
    precious.close();
    // Making the link fails if something already has that name, so this also shows that the path
    // was free.
    QVERIFY(QFile::link("/tmp/victim", "/tmp/vexascane"));

    addPage(window->imageprocess, textPage(QStringLiteral("中文识别")));
    window->showScanResultSlot();
    QString proposed;
    runOcr(OutDir + "/text.txt", &proposed);
    QCOMPARE(QString(readText(OutDir + "/text.txt")).remove(QRegularExpression("\\s")),
             QStringLiteral("中文识别"));
    // The slash keeps a neighbouring folder whose name merely begins the same way from matching.
    QVERIFY(window->ocrTextFile().startsWith(window->pageFolder->path() + '/'));
    QCOMPARE(readText("/tmp/victim/ocr.txt"), QStringLiteral("precious\n"));
    // Removing a symbolic link takes away the link and leaves the folder it points to.
    QFile::remove("/tmp/vexascane");
}

// The text cannot go where the user chose: the box names the file and the
// cause, as a save's does, and the page stays.
void TestSave::ocrTextThatCannotBeWritten()
{
    QVERIFY(QDir().mkpath(ReadOnly));
    // A read-only mount refuses writes even from root, whom permission bits would not stop.
    // Mounting itself needs that privilege.
    QCOMPARE(
        ::mount("tmpfs", QFile::encodeName(ReadOnly).constData(), "tmpfs", MS_RDONLY, "size=1m"),
        0);
    addPage(window->imageprocess, textPage(QStringLiteral("中文识别")));
    window->showScanResultSlot();
    // Created before OCR starts, so that it is already there when the error box follows the save
    // dialog.
    mwfixture::BoxAnswerer answerer;
    QString proposed;
    runOcr(ReadOnly + "/text.txt", &proposed);

    // The box may come after runOcr() has returned, hence the wait.
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QStringLiteral("ERROR"));
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("save unFinished"));
    QCOMPARE(answerer.boxes[0].informative,
             QStringLiteral("Could not write /tmp/readonly/text.txt: the disk is read-only"));
    QVERIFY(QDir(ReadOnly).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot));
    QVERIFY(window->ui->widget_imageProcess->isVisible());
    QCOMPARE(window->imageprocess.getImageCount(), 1);
}

VEXA_ISOLATED_TEST_MAIN(TestSave)
#include "tst_mainwindow_save.moc"
