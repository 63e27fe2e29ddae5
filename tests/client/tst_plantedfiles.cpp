// Files another local user plants in /tmp and /var/vexa, at every name the
// scan application, its library and the log viewer use there. Each row plants
// one thing as the user nobody (or, for a hard link, as a machine without
// protected_hardlinks would let them), runs the real code once, and checks
// that what the plant points at is unchanged and that the program goes on or
// fails the way it fails for a name it cannot use. A program that blocks is
// released after a while and the row reports "hung".
#include "mainwindowfixture.h"
#include "paperunits.h"
#include "policy.h"
#include "scanlog.h"
#include "singleinstance.h"
#include "ui_mainwindow.h"
#include "vexatest.h"
#include "viewerrun.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace
{

using namespace mwfixture;

enum class Plant { LinkToFile, HardLink, Fifo, OthersFile, OthersFolder, LinkToFolder };
enum class Use {
    ScanPages,
    PrinterListWatch,
    WorkingFiles,
    OcrText,
    LogAppend,
    PidFile,
    SettingsSave,
    SettingsLoad,
    ViewerLogIn,
    ViewerTable,
    ViewerClear
};

// What the plants point at, one set per file system (a hard link cannot
// cross one): a root file only root may read, and an empty root folder.
struct Victims {
    QString folder;
    QString file() const { return folder + "/secret"; }
    QString emptyFolder() const { return folder + "/folder"; }
    // Nobody's own folder, where the planted file keeps a second name.
    QString keep() const { return folder + "-nobody/copy"; }
};

// A scan-log line of root's: the viewer must not show it through a link.
const QByteArray Secret = "{\"fileName\":\"/root/secret.pdf\",\"userName\":\"root\"}\n";
// Settings that would send the user's documents into nobody's folder.
const QByteArray Planted = "{\"config\":{\"save_directory\":\"/tmp/nobody\"},\"scanners\":"
                           "[{\"name\":\"planted\"}],\"version\":\"1.0\"}\n";

const QString EngineLog = QStringLiteral("/run/vexa-test/engine.log");
const int HangMs = 8000;

Victims victimsFor(const QString &path)
{
    return {path.startsWith("/var/vexa/") ? QStringLiteral("/var/vexa/victims")
                                          : QStringLiteral("/tmp/victims")};
}

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::stat(bytes(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Opens the other end of a FIFO that a blocked open waits for, so the
// program under test comes back.
void releaseFifo(const QString &path)
{
    for (int flags : {O_RDONLY, O_WRONLY}) {
        const int fd = ::open(bytes(path).constData(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
}

// Runs work on a thread of its own; "hung" when it does not come back.
QString guarded(const QString &path, const std::function<QString()> &work)
{
    QString outcome;
    std::unique_ptr<QThread> thread(QThread::create([&] { outcome = work(); }));
    thread->start();
    if (thread->wait(HangMs))
        return outcome;
    releaseFifo(path);
    thread->wait();
    return QStringLiteral("hung");
}

// Lets the event loop run until done() holds or ms have passed.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

QString runViewer(const QString &order)
{
    QByteArray out;
    const int status = viewerrun::answered(order, &out, HangMs + 10000);
    if (status == viewerrun::Hung)
        return QStringLiteral("hung");
    QString text = QString::fromUtf8(out).trimmed();
    text.replace('\n', QStringLiteral(" | "));
    return QStringLiteral("exit %1: %2").arg(status).arg(text);
}

} // namespace

Q_DECLARE_METATYPE(Plant)
Q_DECLARE_METATYPE(Use)

class TestPlantedFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void planted_data();
    void planted();
    void pageFilesStayPrivate();

private:
    void plant(const QString &path, Plant kind);
    QString use(Use use, const QString &path);
    QString scanOnePage(const QString &path);
    QString watchPrinterList(const QString &path);
    QString ocrSelectedPage(const QString &path);
    QString pidFile(const QString &path);

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<vexa::Libimageprocess> pages;
};

void TestPlantedFiles::initTestCase()
{
    // A FIFO released while a page is written into it must fail the write,
    // not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    QVERIFY(installBackend());
    QVERIFY(configureScanners("device = sim:0, feeder\n"));
    QVERIFY(touchPrinterList(ListTime));
    QVERIFY(vexatest::mountTmpfs(QStringLiteral("/run")));
    QVERIFY(QDir().mkpath(QStringLiteral("/run/vexa-test/engine")));
    // An engine that leaves a mark when it is run and writes one line of text.
    QVERIFY(writeFile(QStringLiteral("/run/vexa-test/engine/vexaocr"),
                      "#!/bin/sh\n[ \"$1\" = -v ] && { echo 4.1.1; exit 0; }\n"
                      "echo ran >> " +
                          bytes(EngineLog) + "\necho text > \"$2.txt\"\n"));
    QVERIFY(QFile::setPermissions(QStringLiteral("/run/vexa-test/engine/vexaocr"),
                                  QFile::ReadOwner | QFile::ExeOwner));
    qputenv("PATH", "/run/vexa-test/engine:" + qgetenv("PATH"));
}

void TestPlantedFiles::init()
{
    for (const QString &base :
         {QStringLiteral("/tmp/victims"), QStringLiteral("/var/vexa/victims")}) {
        QDir(base).removeRecursively();
        QDir(base + "-nobody").removeRecursively();
        QVERIFY(QDir().mkpath(base + "/folder"));
        QVERIFY(writeFile(base + "/secret", Secret));
        QVERIFY(QFile::setPermissions(base + "/secret", QFile::ReadOwner | QFile::WriteOwner));
        const QByteArray keep = bytes(base + "-nobody");
        QVERIFY(vexatest::asOtherUser([keep] { return ::mkdir(keep.constData(), 0700) == 0; }));
    }
    QFile::remove(EngineLog);
}

void TestPlantedFiles::cleanup()
{
    window.reset();
    pages.reset();
    for (const QString &path :
         {QStringLiteral("/tmp/vexascane_0.rgb"), QStringLiteral("/tmp/vexatmp"),
          QStringLiteral("/tmp/vexascane"), QString::fromLatin1(scanlog::LogPath),
          QStringLiteral("/var/vexa/auth"),
          QString::fromStdString(userPidFile("/var/vexa/mydaemon.pid")), SettingsFile}) {
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    // The print service's folders and list as the other rows want them.
    if (!QFileInfo(PrinterList).isFile()) {
        QVERIFY(QDir(QStringLiteral("/tmp/.vexa")).removeRecursively());
        QVERIFY(touchPrinterList(ListTime));
    }
}

void TestPlantedFiles::plant(const QString &path, Plant kind)
{
    const Victims victims = victimsFor(path);
    const QByteArray name = bytes(path);
    const QByteArray file = bytes(victims.file());
    const QByteArray folder = bytes(victims.emptyFolder());
    const QByteArray keep = bytes(victims.keep());
    bool planted = false;
    switch (kind) {
    case Plant::LinkToFile:
        planted = vexatest::asOtherUser([=] { return ::symlink(file, name) == 0; });
        break;
    case Plant::HardLink:
        planted = ::link(file, name) == 0;
        break;
    case Plant::Fifo:
        planted = vexatest::asOtherUser(
            [=] { return ::mkfifo(name, 0666) == 0 && ::chmod(name, 0666) == 0; });
        break;
    case Plant::OthersFile:
        // Kept under a second name, the way one would keep what the program
        // writes into it.
        planted = vexatest::writeAsOtherUser(path, Planted) &&
                  vexatest::asOtherUser([=] { return ::link(name, keep) == 0; });
        break;
    case Plant::OthersFolder:
        planted = vexatest::asOtherUser(
            [=] { return ::mkdir(name, 0777) == 0 && ::chmod(name, 0777) == 0; });
        break;
    case Plant::LinkToFolder:
        planted = vexatest::asOtherUser([=] { return ::symlink(folder, name) == 0; });
        break;
    }
    QVERIFY2(planted, name.constData());
}

QString TestPlantedFiles::scanOnePage(const QString &path)
{
    if (!window)
        window = std::make_unique<MainWindow>();
    window->show();
    Ui_MainWindow *ui = window->ui;
    if (!QTest::qWaitForWindowExposed(window.get()) ||
        !waitUntil([ui] { return ui->cbx_scanners->count() == 1 && ui->cover_widget->isHidden(); },
                   10000))
        return QStringLiteral("no scanner");
    ui->cbx_scanSource->setCurrentIndex(0);
    ui->cbx_saveType->setCurrentIndex(vexa_image_jpg);
    ui->cbx_resolution->setCurrentIndex(0); // 75 dpi
    ui->cbx_as_paperType->setCurrentIndex(2);
    def_vexa_papers[2][0] = 40;
    def_vexa_papers[2][1] = 50;

    BoxAnswerer answerer;
    QTest::mouseClick(ui->pb_scan, Qt::LeftButton);
    MainWindow *scanner = window.get();
    if (!waitUntil([scanner] { return !scanner->scanning; }, HangMs)) {
        releaseFifo(path);
        waitUntil([scanner] { return !scanner->scanning; }, 10000);
        return QStringLiteral("hung");
    }
    QTest::qWait(100); // a box the job's end opens
    if (!answerer.boxes.isEmpty())
        return "error: " + answerer.boxes.first().text;
    return QStringLiteral("pages %1").arg(window->imageprocess.getImageCount());
}

QString TestPlantedFiles::watchPrinterList(const QString &path)
{
    // A tick of the poller on its thread, as its timer runs it.
    window = std::make_unique<MainWindow>();
    MainWindow *watching = window.get();
    auto ticked = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        window->pollTimer,
        [watching, ticked] {
            watching->onTimer();
            *ticked = true;
        },
        Qt::QueuedConnection);
    if (!waitUntil([ticked] { return ticked->load(); }, HangMs)) {
        // Moved away first, so no later tick blocks on it; the opens that
        // wait already (the timer's own ticks too) are let through.
        const QString aside = path + QStringLiteral(".aside");
        QFile::rename(path, aside);
        for (int i = 0; i < 5 && !ticked->load(); ++i) {
            releaseFifo(aside);
            waitUntil([ticked] { return ticked->load(); }, 1000);
        }
        releaseFifo(aside);
        QFile::remove(aside);
        return QStringLiteral("hung");
    }
    return traceCount("get_devices") == 0 ? QStringLiteral("no scanner listed")
                                          : QStringLiteral("scanners listed");
}

QString TestPlantedFiles::ocrSelectedPage(const QString &path)
{
    window = std::make_unique<MainWindow>();
    QImage page(200, 100, QImage::Format_RGB32);
    page.fill(Qt::white);
    window->imageprocess.appendImage(&page);
    window->currentPageIndex = 0;
    return guarded(path, [this] {
        window->genOCRFile();
        return QFile::exists(EngineLog) ? QStringLiteral("engine run")
                                        : QStringLiteral("engine not run");
    });
}

QString TestPlantedFiles::pidFile(const QString &path)
{
    const QByteArray name = bytes(path);
    const pid_t child = ::fork();
    if (child == 0) {
        // already_running() ends a refused start with exit(1): ended here
        // at once, before exit handlers (a leak checker's among them) look
        // at a copy of the test that lost its threads in the fork.
        std::atexit([] { ::_exit(1); });
        ::_exit(already_running(name.constData()) == 0 ? 40 : 41);
    }
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (clock.elapsed() > HangMs) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return QStringLiteral("hung");
        }
        QTest::qWait(10);
    }
    if (!WIFEXITED(status))
        return QStringLiteral("killed");
    switch (WEXITSTATUS(status)) {
    case 40:
        return QStringLiteral("runs");
    case 41:
        return QStringLiteral("already running");
    default:
        return QStringLiteral("exit %1").arg(WEXITSTATUS(status));
    }
}

QString TestPlantedFiles::use(Use use, const QString &path)
{
    switch (use) {
    case Use::ScanPages:
        return scanOnePage(path);
    case Use::PrinterListWatch:
        return watchPrinterList(path);
    case Use::WorkingFiles:
        pages = std::make_unique<vexa::Libimageprocess>();
        return guarded(path, [this] {
            QImage page(60, 80, QImage::Format_RGB32);
            page.fill(Qt::white);
            pages->appendImage(&page);
            const std::unique_ptr<QImage> kept(pages->getSaveImage(0, vexa_color_rgb));
            return kept ? QStringLiteral("page kept") : QStringLiteral("no working file");
        });
    case Use::OcrText:
        return ocrSelectedPage(path);
    case Use::LogAppend:
        return guarded(path, [] {
            Data record;
            record.userName = QStringLiteral("me");
            return scanlog::appendLine(scanlog::toJson(record)) ? QStringLiteral("written")
                                                                : QStringLiteral("Open failed.");
        });
    case Use::PidFile:
        return pidFile(path);
    case Use::SettingsSave:
        return guarded(path, [path] {
            vexa::profile profile;
            bool existed = false;
            profile.add_scanner("mine", existed);
            if (!profile.save(nullptr))
                return QStringLiteral("not saved");
            const QFileInfo saved(path);
            return !saved.isSymLink() && saved.ownerId() == ::geteuid() &&
                           vexatest::readFile(path).contains("\"mine\"")
                       ? QStringLiteral("saved")
                       : QStringLiteral("saved elsewhere");
        });
    case Use::SettingsLoad:
        return guarded(path, [] {
            vexa::profile profile;
            if (!profile.load(nullptr))
                return QStringLiteral("defaults");
            return profile.scanners.empty()
                       ? QStringLiteral("loaded")
                       : QStringLiteral("loaded ") +
                             QString::fromStdString(profile.scanners.front()->name);
        });
    case Use::ViewerLogIn:
        return runViewer(QStringLiteral("cancel"));
    case Use::ViewerTable:
        return runViewer(QStringLiteral("login:admin:" VEXA_DEFAULT_PASSWORD));
    case Use::ViewerClear:
        return runViewer(QStringLiteral("login:admin:" VEXA_DEFAULT_PASSWORD ":clear"));
    }
    return QString();
}

void TestPlantedFiles::planted_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Plant>("kind");
    QTest::addColumn<Use>("use");
    QTest::addColumn<QString>("outcome");

    const QString page = QStringLiteral("/tmp/vexascane_0.rgb");
    const QString work = QStringLiteral("/tmp/vexatmp");
    const QString ocr = QStringLiteral("/tmp/vexascane");
    const QString log = QString::fromLatin1(scanlog::LogPath);
    const QString pid = QString::fromStdString(userPidFile("/var/vexa/mydaemon.pid"));
    const QString auth = QStringLiteral("/var/vexa/auth");
    const QString scanned = QStringLiteral("pages 1");
    const QString table = QStringLiteral("exit 0: Vexa扫描日志: rows 0");
    const QString refused = QStringLiteral("exit 0: box: 操作文件失败 | Vexa扫描日志: rows 0");

    struct Row {
        const char *name;
        QString path;
        Plant kind;
        Use use;
        QString outcome;
    };
    const Row rows[] = {
        // The scan's raw pages: written in a folder of the user's own, so a
        // name planted where they used to be written is never touched.
        {"pages: link to a root file", page, Plant::LinkToFile, Use::ScanPages, scanned},
        {"pages: hard link to a root file", page, Plant::HardLink, Use::ScanPages, scanned},
        {"pages: FIFO", page, Plant::Fifo, Use::ScanPages, scanned},
        {"pages: nobody's file", page, Plant::OthersFile, Use::ScanPages, scanned},
        // The print service's list, only looked at for its time: a FIFO
        // there must not hold the poller, nor the window's end waiting for it.
        {"printer list: FIFO", PrinterList, Plant::Fifo, Use::PrinterListWatch,
         "no scanner listed"},
        // The pages' working files and the OCR text: in folders of the run's
        // own, so what is planted at their fixed names of old stops nothing.
        {"working files: link to a root folder", work, Plant::LinkToFolder, Use::WorkingFiles,
         "page kept"},
        {"working files: nobody's folder", work, Plant::OthersFolder, Use::WorkingFiles,
         "page kept"},
        {"working files: FIFO", work, Plant::Fifo, Use::WorkingFiles, "page kept"},
        {"OCR: link to a root folder", ocr, Plant::LinkToFolder, Use::OcrText, "engine run"},
        {"OCR: nobody's folder", ocr, Plant::OthersFolder, Use::OcrText, "engine run"},
        {"OCR: nobody's file", ocr, Plant::OthersFile, Use::OcrText, "engine run"},
        // The scan log: a record that cannot be appended is dropped.
        {"log: link to a root file", log, Plant::LinkToFile, Use::LogAppend, "Open failed."},
        {"log: hard link to a root file", log, Plant::HardLink, Use::LogAppend, "Open failed."},
        {"log: FIFO", log, Plant::Fifo, Use::LogAppend, "Open failed."},
        {"log: nobody's file", log, Plant::OthersFile, Use::LogAppend, "Open failed."},
        {"log: nobody's folder", log, Plant::OthersFolder, Use::LogAppend, "Open failed."},
        // The user's pid file: what another user plants at its name never
        // stops the program, which then runs without the guard.
        {"pid: link to a root file", pid, Plant::LinkToFile, Use::PidFile, "runs"},
        {"pid: hard link to a root file", pid, Plant::HardLink, Use::PidFile, "runs"},
        {"pid: FIFO", pid, Plant::Fifo, Use::PidFile, "runs"},
        {"pid: nobody's file", pid, Plant::OthersFile, Use::PidFile, "runs"},
        {"pid: nobody's folder", pid, Plant::OthersFolder, Use::PidFile, "runs"},
        // The settings: a new file takes the name (root may replace any
        // name in /var/vexa; a desktop user gets "not saved" for another
        // user's), never writing through it.
        {"settings save: link to a root file", SettingsFile, Plant::LinkToFile, Use::SettingsSave,
         "saved"},
        {"settings save: hard link to a root file", SettingsFile, Plant::HardLink,
         Use::SettingsSave, "saved"},
        {"settings save: FIFO", SettingsFile, Plant::Fifo, Use::SettingsSave, "saved"},
        {"settings save: nobody's file", SettingsFile, Plant::OthersFile, Use::SettingsSave,
         "saved"},
        {"settings save: nobody's folder", SettingsFile, Plant::OthersFolder, Use::SettingsSave,
         "not saved"},
        {"settings load: link to a root file", SettingsFile, Plant::LinkToFile, Use::SettingsLoad,
         "defaults"},
        {"settings load: FIFO", SettingsFile, Plant::Fifo, Use::SettingsLoad, "defaults"},
        {"settings load: nobody's file", SettingsFile, Plant::OthersFile, Use::SettingsLoad,
         "defaults"},
        // The log viewer: its dialog and table come up whatever is planted.
        {"viewer log-in: FIFO as credentials", auth, Plant::Fifo, Use::ViewerLogIn, "exit 0: "},
        {"viewer log-in: link to a root file as credentials", auth, Plant::LinkToFile,
         Use::ViewerLogIn, "exit 0: "},
        {"viewer table: FIFO as the log", log, Plant::Fifo, Use::ViewerTable, table},
        {"viewer table: link to a root file as the log", log, Plant::LinkToFile, Use::ViewerTable,
         table},
        {"viewer clear: link to a root file", log, Plant::LinkToFile, Use::ViewerClear, refused},
        {"viewer clear: FIFO", log, Plant::Fifo, Use::ViewerClear, refused},
        {"viewer clear: hard link to a root file", log, Plant::HardLink, Use::ViewerClear,
         "exit 0: box: 操作文件失败 | Vexa扫描日志: rows 1"},
        {"viewer clear: nobody's file", log, Plant::OthersFile, Use::ViewerClear,
         "exit 0: box: 操作文件失败 | Vexa扫描日志: rows 1"},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.path << row.kind << row.use << row.outcome;
}

void TestPlantedFiles::planted()
{
    QFETCH(QString, path);
    QFETCH(Plant, kind);
    QFETCH(Use, use);
    QFETCH(QString, outcome);
    if (use == Use::PrinterListWatch) {
        // The print service has not run yet: another user made its folders.
        QVERIFY(QDir(QStringLiteral("/tmp/.vexa")).removeRecursively());
        const QByteArray top = "/tmp/.vexa";
        const QByteArray service = top + "/VezerIdavaraDevidu";
        const QByteArray temp = service + "/Temp";
        QVERIFY(vexatest::asOtherUser([=] {
            return ::mkdir(top, 0755) == 0 && ::mkdir(service, 0755) == 0 &&
                   ::mkdir(temp, 0755) == 0;
        }));
        QVERIFY(bytes(QFileInfo(path).path()) == temp);
        QFile::remove(SimTrace);
    }
    plant(path, kind);
    const Victims victims = victimsFor(path);

    QCOMPARE(this->use(use, path), outcome);

    // Checked while the program still holds what it made.
    QCOMPARE(vexatest::readFile(victims.file()), Secret);
    QCOMPARE(modeOf(victims.file()), mode_t(0600));
    QCOMPARE(QDir(victims.emptyFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    if (kind == Plant::OthersFile)
        QCOMPARE(vexatest::readFile(victims.keep()), Planted);
    if (kind == Plant::OthersFolder && QFileInfo(path).isDir())
        QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestPlantedFiles::pageFilesStayPrivate()
{
    // Looked at in the read thread, the moment each page file is complete.
    QStringList seen;
    QMutex lock;
    auto look = [&](const QString &name) {
        struct stat file, folder;
        const bool found = ::lstat(bytes(name).constData(), &file) == 0 &&
                           ::lstat(bytes(QFileInfo(name).path()).constData(), &folder) == 0;
        QMutexLocker hold(&lock);
        seen << QStringLiteral("%1 %2 %3 %4")
                    .arg(QFileInfo(QFileInfo(name).path()).path())
                    .arg(found ? file.st_mode & 0777 : 0, 0, 8)
                    .arg(found ? folder.st_mode & 0777 : 0, 0, 8)
                    .arg(found && file.st_uid == ::geteuid() && folder.st_uid == ::geteuid());
    };
    window = std::make_unique<MainWindow>();
    connect(window->sdk, &VexaScanSDK::sigPageCompleteBack, this, look, Qt::DirectConnection);
    QCOMPARE(scanOnePage(QString()), QStringLiteral("pages 1"));
    QCOMPARE(seen, QStringList{"/tmp 600 700 1"});
    const QString folder = window->pageFolder->path();
    QVERIFY(folder.startsWith("/tmp/vexascane-"));
    window.reset();
    QVERIFY(!QFileInfo::exists(folder));
}

VEXA_ISOLATED_TEST_MAIN(TestPlantedFiles)
#include "tst_plantedfiles.moc"
