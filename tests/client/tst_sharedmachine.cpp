// Several people on one desktop machine, each with an account of their own:
// the real VexaScan and log viewer run as different uids (through setpriv) in
// the private /tmp and /var/vexa, with the simulated scanner, their windows
// answered by the preloaded helper as a user would. What one user left
// behind, made first or holds locked must never stop another. Some saves go
// to an exFAT stick (FUSE), so the test has a private process table that
// ends the FUSE daemon with it.
#include "mainwindowfixture.h"
#include "vexatest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace
{

using namespace mwfixture;

struct User {
    const char *name;
    uid_t uid;
    QString home() const { return QStringLiteral("/tmp/users/") + QLatin1String(name); }
    QString runtime() const { return home() + QStringLiteral("-runtime"); }
    QString documents() const { return home() + QStringLiteral("/Documents/VexaScan"); }
};

const User Anna{"anna", 64001};
const User Bo{"bo", 64002};

// The programs and what they load, where every uid can reach them whatever
// folder the build tree is in.
const QString Programs = QStringLiteral("/tmp/programs");
const QString LogFile = QStringLiteral("/var/vexa/scanAppLog.log");
const QString LogIn = QStringLiteral("login:admin:" VEXA_DEFAULT_PASSWORD);
const QString SettingsLost =
    QStringLiteral("box: The settings could not be saved to /var/vexa/scanApp.conf");
const int RunMs = 120000;

QProcessEnvironment environmentOf(const User &user, const QString &order)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("XDG_")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("HOME"), user.home());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), user.runtime());
    environment.insert(QStringLiteral("USER"), QLatin1String(user.name));
    environment.insert(QStringLiteral("LOGNAME"), QLatin1String(user.name));
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    environment.insert(QStringLiteral("LD_PRELOAD"), Programs + QStringLiteral("/autoclick.so"));
    environment.insert(QStringLiteral("VEXA_AUTOCLICK"), order);
    if (environment.contains(QStringLiteral("LSAN_OPTIONS")))
        environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") +
                                                               Programs +
                                                               QStringLiteral("/lsan.supp"));
    return environment;
}

// One of the programs, run as a user.
class UserRun
{
public:
    UserRun(const User &user, const QString &program, const QString &order)
    {
        process.setProcessEnvironment(environmentOf(user, order));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(user.uid),
                       QStringLiteral("--regid=%1").arg(user.uid), QStringLiteral("--clear-groups"),
                       Programs + QLatin1Char('/') + program});
    }
    ~UserRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // The lines the helper printed so far (not the scanner session's trace).
    QStringList lines()
    {
        printed += QString::fromUtf8(process.readAllStandardOutput());
        QStringList helper;
        for (const QString &line : printed.split(QLatin1Char('\n'))) {
            if (!line.isEmpty() && !line.startsWith(QLatin1String("[ScanSDK]")))
                helper << line;
        }
        return helper;
    }
    bool waitForLine(const QString &line)
    {
        QElapsedTimer clock;
        clock.start();
        while (!lines().contains(line) && process.state() != QProcess::NotRunning &&
               clock.elapsed() < RunMs)
            process.waitForReadyRead(200);
        return lines().contains(line);
    }
    qint64 pid() const { return process.processId(); }
    // The exit status, -1 for a crash or a program that did not end.
    int finish()
    {
        if (!process.waitForFinished(RunMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QProcess process;
    QString printed;
};

struct Result {
    int status;
    QStringList lines;
};

Result runAs(const User &user, const QString &program, const QString &order)
{
    UserRun run(user, program, order);
    const int status = run.finish();
    return {status, run.lines()};
}

// The single page a user saved.
QImage savedPage(const User &user)
{
    const QStringList files = QDir(user.documents()).entryList({QStringLiteral("*.png")});
    return files.size() == 1 ? QImage(user.documents() + QLatin1Char('/') + files.first())
                             : QImage();
}

// The share of the page's pixels that are dark: the sheet's printed lines.
double darkShare(const QImage &page)
{
    qint64 dark = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    }
    return page.isNull() ? 0 : double(dark) / (double(page.width()) * page.height());
}

// The results of the log's records for files in the user's home folder.
QStringList recordsOf(const User &user)
{
    QStringList results;
    for (const QByteArray &line : vexatest::readFile(LogFile).split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("fileName")).toString().startsWith(user.home() + '/'))
            results << record.value(QStringLiteral("scanResult")).toString();
    }
    return results;
}

bool makeFolderOf(const QString &path, uid_t uid)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chown(name.constData(), uid, uid) == 0;
}

bool copyProgram(const QString &from, const QString &name)
{
    const QString to = Programs + QLatin1Char('/') + name;
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther);
}

// The third user (nobody), in a process of its own: it takes every lock it
// can get on the files named, flock and fcntl alike, and holds them while the
// object lives. result: how many files it holds a lock on.
std::unique_ptr<vexatest::HeldStep> lockAsNobody(const QList<QByteArray> &paths)
{
    return std::make_unique<vexatest::HeldStep>(
        [paths] {
            int locked = 0;
            for (const QByteArray &path : paths) {
                const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
                int fd = ::open(path.constData(), O_RDWR | flags);
                const bool writable = fd >= 0;
                if (fd < 0)
                    fd = ::open(path.constData(), O_RDONLY | flags);
                if (fd < 0)
                    continue;
                bool any =
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0;
                struct flock record = {};
                record.l_type = writable ? F_WRLCK : F_RDLCK;
                record.l_whence = SEEK_SET;
                any = ::fcntl(fd, F_SETLK, &record) == 0 || any;
                locked += any;
            }
            return locked;
        },
        true);
}

// Whether the process has a file open in the folder.
bool writesInto(qint64 pid, const QString &folder)
{
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *listing = ::opendir(fds.constData());
    if (!listing)
        return false;
    bool found = false;
    const QByteArray inside = QFile::encodeName(folder) + '/';
    while (const dirent *entry = ::readdir(listing)) {
        char target[4096];
        const ssize_t n =
            ::readlink((fds + '/' + entry->d_name).constData(), target, sizeof target - 1);
        found = found || (n > 0 && QByteArray(target, int(n)).startsWith(inside));
    }
    ::closedir(listing);
    return found;
}

// The package folder (16 hex digits) an OFD save fills, wherever in /tmp;
// empty when there is none.
QString packageFolder()
{
    static const QRegularExpression name(QStringLiteral("^[0-9a-f]{16}$"));
    QDirIterator folders(QStringLiteral("/tmp"),
                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        folders.next();
        if (name.match(folders.fileName()).hasMatch())
            return folders.filePath();
    }
    return QString();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot |
                                  QDir::System);
}

} // namespace

class TestSharedMachine : public QObject
{
    Q_OBJECT
    std::unique_ptr<vexatest::ExfatMount> exfat;
private slots:
    void initTestCase();
    void usersTakeTurns();
    void anotherUsersCopyAndLocksDoNotStopAScan();
    void killedSaveLeavesNothing_data();
    void killedSaveLeavesNothing();
    void twoUsersSaveToOneName_data();
    void twoUsersSaveToOneName();
};

void TestSharedMachine::initTestCase()
{
    ::umask(022);
    QVERIFY(installBackend());
    QVERIFY(writeFile(SimConfig, "device = vexa:QX410:usb-001, flatbed, QX410\n"));
    QVERIFY(touchPrinterList(ListTime));
    QVERIFY(QDir().mkpath(Programs));
    QVERIFY(copyProgram(QStringLiteral(VEXA_SCAN_PROGRAM), QStringLiteral("VexaScan")));
    QVERIFY(copyProgram(QStringLiteral(VEXA_LOGVIEWER), QStringLiteral("vexaScanLogManger")));
    QVERIFY(copyProgram(QStringLiteral(VEXA_AUTOCLICK), QStringLiteral("autoclick.so")));
    QVERIFY(copyProgram(QStringLiteral(VEXA_TEST_SOURCE_DIR "/../sanitizer/lsan.supp"),
                        QStringLiteral("lsan.supp")));
    QVERIFY(QDir().mkpath(QStringLiteral("/tmp/users")));
    for (const User &user : {Anna, Bo}) {
        QVERIFY(makeFolderOf(user.home(), user.uid));
        QVERIFY(makeFolderOf(user.runtime(), user.uid));
    }
    exfat = std::make_unique<vexatest::ExfatMount>(QStringLiteral("/tmp/stick"), 512);
    QVERIFY2(exfat->isValid(), qPrintable(exfat->failure()));
}

void TestSharedMachine::usersTakeTurns()
{
    // Anna scans a page, saves it and closes; then Bo does the same.
    const Result anna = runAs(Anna, QStringLiteral("VexaScan"), QStringLiteral("scan"));
    QCOMPARE(anna.status, 0);
    QCOMPARE(anna.lines, (QStringList{"image page: pages 1", "box: save Finished"}));

    const Result bo = runAs(Bo, QStringLiteral("VexaScan"), QStringLiteral("scan"));
    QCOMPARE(bo.status, 0);
    QCOMPARE(bo.lines.mid(0, 2), (QStringList{"image page: pages 1", "box: save Finished"}));

    // Bo's page reached his document whole: the same sheet as Anna's.
    const QImage annasPage = savedPage(Anna);
    const QImage bosPage = savedPage(Bo);
    QVERIFY(!annasPage.isNull());
    QVERIFY(darkShare(annasPage) > 0.005);
    QCOMPARE(bosPage.size(), annasPage.size());
    QVERIFY(bosPage == annasPage);

    // Both jobs are in the one log, which either of them can read and empty.
    QCOMPARE(recordsOf(Anna), QStringList{"save success"});
    QCOMPARE(recordsOf(Bo), QStringList{"save success"});
    const Result annasView = runAs(Anna, QStringLiteral("vexaScanLogManger"), LogIn);
    QCOMPARE(annasView.status, 0);
    QCOMPARE(annasView.lines, QStringList{"Vexa扫描日志: rows 2"});
    const Result bosClear =
        runAs(Bo, QStringLiteral("vexaScanLogManger"), LogIn + QStringLiteral(":clear"));
    QCOMPARE(bosClear.status, 0);
    QCOMPARE(bosClear.lines, (QStringList{"box: 清除成功", "Vexa扫描日志: rows 0"}));
    QCOMPARE(QFileInfo(LogFile).size(), 0);

    // The settings file is Anna's: Bo was told once, at close, that his
    // changes are not kept.
    QCOMPARE(bo.lines.size(), 3);
    QVERIFY2(bo.lines[2].startsWith(SettingsLost), qPrintable(bo.lines[2]));
}

void TestSharedMachine::anotherUsersCopyAndLocksDoNotStopAScan()
{
    // The third user, nobody, was there first at every fixed name in /tmp
    // (folders), made the guard files of old, and locks every file it can
    // open in /var/vexa, Anna's and Bo's among them.
    const QByteArray planted[] = {"/tmp/vexatmp", "/tmp/vexascane", "/tmp/vexascane_0.rgb"};
    QVERIFY(vexatest::asOtherUser([&planted] {
        for (const QByteArray &folder : planted) {
            if (::mkdir(folder.constData(), 0777) == 0)
                ::chmod(folder.constData(), 0777);
            else if (errno != EEXIST)
                return false;
        }
        for (const char *guard : {"/var/vexa/mydaemon.pid", "/var/vexa/vexaLogDaemon.pid"}) {
            const int fd = ::open(guard, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        return true;
    }));
    QList<QByteArray> files;
    for (const QFileInfo &file : QDir(QStringLiteral("/var/vexa")).entryInfoList(QDir::Files))
        files << QFile::encodeName(file.filePath());
    const auto nobody = lockAsNobody(files);
    QVERIFY2(nobody->result >= 2, "nobody holds no lock on its own guard files");

    // Bo's copy runs and waits; Anna's copy is not stopped by it.
    UserRun bosCopy(Bo, QStringLiteral("VexaScan"), QStringLiteral("idle"));
    QVERIFY(bosCopy.waitForLine(QStringLiteral("ready")));
    UserRun bosViewer(Bo, QStringLiteral("vexaScanLogManger"), QStringLiteral("idle"));
    QVERIFY(bosViewer.waitForLine(QStringLiteral("ready")));

    const QStringList annasRecords = recordsOf(Anna);
    const Result anna = runAs(Anna, QStringLiteral("VexaScan"), QStringLiteral("scan"));
    QCOMPARE(anna.status, 0);
    QCOMPARE(anna.lines, (QStringList{"image page: pages 1", "box: save Finished"}));
    QCOMPARE(recordsOf(Anna), annasRecords + QStringList{"save success"});
    const Result annasView = runAs(Anna, QStringLiteral("vexaScanLogManger"), LogIn);
    QCOMPARE(annasView.status, 0);
    QCOMPARE(
        annasView.lines,
        QStringList{
            QStringLiteral("Vexa扫描日志: rows %1").arg(vexatest::readFile(LogFile).count('\n'))});

    // A second copy of Bo's own still ends at once, showing nothing (a copy
    // that ran would print what it did).
    const Result again = runAs(Bo, QStringLiteral("VexaScan"), QStringLiteral("scan"));
    QCOMPARE(again.status, 0);
    QCOMPARE(again.lines, QStringList());
    const Result viewerAgain = runAs(Bo, QStringLiteral("vexaScanLogManger"), LogIn);
    QCOMPARE(viewerAgain.status, 0);
    QCOMPARE(viewerAgain.lines, QStringList());
}

void TestSharedMachine::killedSaveLeavesNothing_data()
{
    QTest::addColumn<QString>("out"); // the output folder
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("older");
    QTest::addColumn<int>("resolution"); // an index into the list
    // Killed once the save's package folder is there, else once the save
    // has a file open in the output folder.
    QTest::addColumn<bool>("packaged");

    QTest::newRow("JPG") << "/tmp/kill-JPG"
                         << "JPG"
                         << "doc_color_0.jpg" << 0 << false;
    // 200 dpi: packing the pages takes long enough to be caught at it.
    QTest::newRow("OFD") << "/tmp/kill-OFD"
                         << "OFD"
                         << "doc_color.ofd" << 3 << true;
    // A file system without links: every file is written under a hidden
    // name.
    QTest::newRow("JPG on exFAT") << "/tmp/stick/kill-JPG"
                                  << "JPG"
                                  << "doc_color_0.jpg" << 0 << false;
    QTest::newRow("PDF on exFAT") << "/tmp/stick/kill-PDF"
                                  << "PDF"
                                  << "doc_color.pdf" << 3 << false;
}

// A save killed while it writes (kill -9), then a new start: the output folder
// holds the older file as it was and nothing else, and nothing of the killed
// run is left in /tmp.
void TestSharedMachine::killedSaveLeavesNothing()
{
    QFETCH(QString, out);
    QFETCH(QString, type);
    QFETCH(QString, older);
    QFETCH(int, resolution);
    QFETCH(bool, packaged);

    // The feeder, not the source a run before remembered.
    QFile::remove(SettingsFile);
    QVERIFY(writeFile(SimConfig, "device = vexa:QX410:usb-001, feeder, QX410\npages = 20\n"));
    // On exFAT everything is root's and open to all.
    const bool owned = !out.startsWith(QLatin1String("/tmp/stick/"));
    QVERIFY(owned ? makeFolderOf(out, Anna.uid) : QDir().mkpath(out));
    const QByteArray olderBytes = "Anna's older file\n";
    QVERIFY(writeFile(out + '/' + older, olderBytes));
    QVERIFY(!owned ||
            ::chown(QFile::encodeName(out + '/' + older).constData(), Anna.uid, Anna.uid) == 0);
    const QStringList tmpBefore = entriesOf(QStringLiteral("/tmp"));

    QString package;
    {
        UserRun run(Anna, QStringLiteral("VexaScan"),
                    QStringLiteral("save:%1:%2:doc::%3").arg(type, out).arg(resolution));
        QVERIFY2(run.waitForLine(QStringLiteral("image page: pages 20")),
                 qPrintable(run.lines().join('|')));
        QElapsedTimer clock;
        clock.start();
        bool writing = false;
        while (!writing && clock.elapsed() < RunMs) {
            if (packaged)
                package = packageFolder();
            writing = packaged ? !package.isEmpty() : writesInto(run.pid(), out);
            if (!writing)
                ::usleep(100);
        }
        QVERIFY2(writing, qPrintable(run.lines().join('|')));
        QCOMPARE(::kill(pid_t(run.pid()), SIGKILL), 0);
        QCOMPARE(run.finish(), -1);
        // The older file was one the save was to replace, with the user's yes.
        QVERIFY2(run.lines().contains(QStringLiteral("detail: ") + out + '/' + older),
                 qPrintable(run.lines().join('|')));
    }
    // The kill came before the save was over: the package is still there.
    if (packaged)
        QVERIFY2(QFileInfo(package).isDir(), qPrintable(package));
    const Result next = runAs(Anna, QStringLiteral("VexaScan"), QStringLiteral("quit"));
    QCOMPARE(next.status, 0);

    QCOMPARE(entriesOf(QStringLiteral("/tmp")), tmpBefore);
    QCOMPARE(entriesOf(out).join(QLatin1Char('|')), older);
    QCOMPARE(readFile(out + '/' + older), olderBytes);
}

void TestSharedMachine::twoUsersSaveToOneName_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("files");

    QStringList pages;
    for (int i = 0; i < 10; ++i)
        pages << QStringLiteral("doc_color_%1.jpg").arg(i);
    QTest::newRow("JPG") << "JPG" << pages;
    QTest::newRow("PDF") << "PDF" << QStringList{"doc_color.pdf"};
}

// Two users press Save at once with the same name rule into one folder
// that both may write (not sticky): one document is saved; the other user
// is told the name was taken meanwhile and keeps the pages.
void TestSharedMachine::twoUsersSaveToOneName()
{
    QFETCH(QString, type);
    QFETCH(QStringList, files);

    // The feeder, not the source a run before remembered.
    QFile::remove(SettingsFile);
    QVERIFY(writeFile(SimConfig, "device = vexa:QX410:usb-001, feeder, QX410\npages = 10\n"));
    const QString pub = QStringLiteral("/tmp/pub-") + type;
    const QString gate = pub + QStringLiteral("-gate");
    QVERIFY(QDir().mkpath(pub));
    QVERIFY(::chmod(QFile::encodeName(pub).constData(), 0777) == 0);
    // 200 dpi: each save takes far longer than the two presses lie apart.
    const QString order = QStringLiteral("save:%1:%2:doc:%3:3").arg(type, pub, gate);
    UserRun anna(Anna, QStringLiteral("VexaScan"), order);
    UserRun bo(Bo, QStringLiteral("VexaScan"), order);
    QVERIFY2(anna.waitForLine(QStringLiteral("image page: pages 10")),
             qPrintable(anna.lines().join('|')));
    QVERIFY2(bo.waitForLine(QStringLiteral("image page: pages 10")),
             qPrintable(bo.lines().join('|')));
    QVERIFY(writeFile(gate, {}));

    const auto outcome = [](UserRun &run) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < RunMs) {
            const QStringList lines = run.lines();
            if (lines.contains(QStringLiteral("box: save Finished")) ||
                lines.contains(QStringLiteral("image page kept: pages 10")))
                return lines;
            run.waitForLine(QStringLiteral("image page kept: pages 10"));
        }
        return run.lines();
    };
    const QStringList annas = outcome(anna);
    const QStringList bos = outcome(bo);
    const bool annaSaved = annas.contains(QStringLiteral("box: save Finished"));
    const bool boSaved = bos.contains(QStringLiteral("box: save Finished"));
    QVERIFY2(annaSaved != boSaved, qPrintable(annas.join('|') + " / " + bos.join('|')));
    const QStringList &failed = annaSaved ? bos : annas;
    QVERIFY2(failed.contains(QStringLiteral("box: save unFinished")) &&
                 failed.contains(QStringLiteral("detail: Could not write %1/%2: another file "
                                                "took that name while saving")
                                     .arg(pub, files.first())) &&
                 failed.endsWith(QStringLiteral("image page kept: pages 10")),
             qPrintable(failed.join('|')));

    // Only the one document, whole.
    QCOMPARE(entriesOf(pub), files);
    if (type == QLatin1String("PDF")) {
        const QString pdf = pub + '/' + files.first();
        QByteArray out;
        QCOMPARE(vexatest::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &out), 0);
        QCOMPARE(
            vexatest::run(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf}, &out), 0);
        QCOMPARE(out.trimmed().toInt(), 10);
    } else {
        for (const QString &page : files)
            QVERIFY(!QImage(pub + '/' + page).isNull());
    }
}

VEXA_ISOLATED_PIDS_TEST_MAIN(TestSharedMachine)
#include "tst_sharedmachine.moc"
