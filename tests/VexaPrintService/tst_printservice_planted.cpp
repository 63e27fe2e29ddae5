// Things another local user plants in the shared temporary folder before the
// print-side programs (run as root) write there: links to root's files, hard
// links, FIFOs, files and folders of their own, a Temp or Log folder that is
// a link to a folder of root's. For every program and every planted thing:
// root's files and what the other user planted stay as they were, and the
// program still does its work, at the fixed paths. The service runs as a real
// process against a private cupsd with an emulated USB printer, so that it
// writes its heartbeat, printer list and status dump; the remover runs as a
// real process; the watchdog's checks and the log module run in this test.
#include "PrinterModelTable.h"
#include "UtilLog.h"
#include "UtilOwnFolder.h"
#include "UtilWatchdog.h"
#include "privatecups.h"
#include "usbprinter.h"
#include "vexatest.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <functional>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern const char c_szLogFilePrefix[] = "log_test";

namespace
{

const QString Vexa = "/tmp/.vexa";
const QString Side = Vexa + "/VezerIdavaraDevidu";
const QString Temp = Side + "/Temp";
const QString Log = Side + "/Log";
// Root's own things that a planted link points at; the file beside the
// planted ones, so that a hard link to it can be made.
const QString Victim = "/tmp/root-victim";
const QString VictimDir = "/var/vexa/victimdir";
const uid_t Nobody = 65534;
const gid_t NoGroup = 65534;
const QByteArray StatusReply =
    QByteArray::fromHex("0100000000000000000000000011000001110900000000000000");

// One step of planting, done by the other user or by root.
struct PlantStep {
    enum Kind { Folder, SymLink, HardLink, Fifo, File } kind;
    QByteArray path;
    QByteArray target; // link target or file content
    mode_t mode;
    bool byRoot;
};

// Runs the other user's steps in a forked child that becomes nobody, root's
// in this process. The child makes system calls only.
bool plant(const QList<PlantStep> &steps)
{
    auto run = [](const PlantStep &step) {
        switch (step.kind) {
        case PlantStep::Folder:
            return ::mkdir(step.path.constData(), step.mode) == 0;
        case PlantStep::SymLink:
            return ::symlink(step.target.constData(), step.path.constData()) == 0;
        case PlantStep::HardLink:
            return ::link(step.target.constData(), step.path.constData()) == 0;
        case PlantStep::Fifo:
            return ::mkfifo(step.path.constData(), step.mode) == 0;
        case PlantStep::File: {
            const int fd = ::open(step.path.constData(), O_WRONLY | O_CREAT | O_EXCL, step.mode);
            const bool written =
                fd >= 0 && ::write(fd, step.target.constData(), size_t(step.target.size())) ==
                               ssize_t(step.target.size());
            return ::close(fd) == 0 && written;
        }
        }
        return false;
    };
    for (const PlantStep &step : steps) {
        if (step.byRoot) {
            const mode_t old = ::umask(0);
            const bool done = run(step);
            ::umask(old);
            if (!done)
                return false;
            continue;
        }
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            ::umask(0);
            if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
                ::_exit(2);
            ::_exit(run(step) ? 0 : 1);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    return true;
}

// What a thing is, without following links: kind, owner, mode, link count,
// and its link target, file content or (for a folder) everything in it.
QByteArray describe(const QString &path)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0)
        return "missing";
    QByteArray text = QByteArray::number(st.st_mode, 8) + " " + QByteArray::number(st.st_uid) +
                      " " + QByteArray::number(qulonglong(st.st_nlink));
    if (S_ISLNK(st.st_mode)) {
        text += " -> " + QFile::symLinkTarget(path).toUtf8();
    } else if (S_ISREG(st.st_mode)) {
        text += " " + vexatest::readFile(path).toHex();
    } else if (S_ISDIR(st.st_mode)) {
        for (const QString &entry : QDir(path).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            text +=
                "\n  " + entry.toUtf8() + ": " + describe(path + "/" + entry).replace('\n', "\n  ");
    }
    return text;
}

// Where a thing planted under /tmp is now (moved aside or not), by its inode.
QString findInode(ino_t inode)
{
    struct stat st;
    QDirIterator it("/tmp", QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_ino == inode)
            return path;
    }
    return QString();
}

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A regular file or folder of root's at the path, not through a link.
bool rootOwns(const QString &path, bool folder)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 0 &&
           (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

bool rootChain(const QString &folder)
{
    return rootOwns(Vexa, true) && rootOwns(Side, true) && rootOwns(folder, true);
}

// Runs a check of code in this program in a forked child, so that code that
// hangs (on a FIFO, say) fails the check instead of the whole test.
bool inChild(const std::function<bool(QString &)> &check, QString &why)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        QString text;
        const bool done = check(text);
        const QByteArray bytes = text.toUtf8();
        const ssize_t written = ::write(pipe[1], bytes.constData(), size_t(bytes.size()));
        Q_UNUSED(written);
        ::_exit(done ? 0 : 1);
    }
    ::close(pipe[1]);
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    while (child > 0 && ::waitpid(child, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 10000) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            why = "hung";
            ::close(pipe[0]);
            return false;
        }
        QThread::msleep(10);
    }
    char text[4096];
    const ssize_t size = ::read(pipe[0], text, sizeof text);
    ::close(pipe[0]);
    why = size > 0 ? QString::fromUtf8(text, int(size)) : QString();
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class TestPlanted : public QObject
{
    Q_OBJECT
    printtest::PrivateCups cups;
    printtest::UsbPrinters usb;

    // Names each program writes (or reads) in its folder.
    QStringList namesOf(const QString &program) const;
    QString folderOf(const QString &program) const { return program == "log" ? Log : Temp; }
    QList<PlantStep> scene(const QString &scene, const QString &program) const;

    bool serviceWorks(QString &why);
    bool cleanerWorks(QString &why);
    bool watchdogWorks(QString &why);
    bool logWorks(QString &why);

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase() { cups.stop(); }
    void planted_data();
    void planted();
};

void TestPlanted::initTestCase()
{
    qunsetenv("TMPDIR");
    qunsetenv("CUPS_SERVER");
    QCOMPARE(QDir::tempPath(), QString("/tmp"));
    QVERIFY2(cups.start(), qPrintable(cups.error()));
    const int printer = usb.add(0x1061, "ABC1234567");
    QVERIFY2(printer >= 0, qPrintable(usb.error()));
    usb.setStatusReply(printer, StatusReply);
}

void TestPlanted::init()
{
    QCOMPARE(printtest::runTool("sh", {"-c", "rm -rf /tmp/.vexa* " + VictimDir + " " + Victim}), 0);
    QVERIFY(vexatest::writeFile(Victim, "root's secret\n"));
    QVERIFY(QFile::setPermissions(Victim, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QDir().mkpath(VictimDir));
    QVERIFY(vexatest::writeFile(VictimDir + "/keep.dat", "root's dump\n"));
    QVERIFY(vexatest::writeFile(VictimDir + "/service.hb", "root's heartbeat\n"));
    if (!cups.listedNames().contains("Q"))
        QVERIFY2(cups.addQueue("Q", "usb://Vexa/QX410?serial=ABC1234567", "Vexa QX410"),
                 qPrintable(cups.error()));
}

QStringList TestPlanted::namesOf(const QString &program) const
{
    if (program == "service")
        return {"service.hb", "printerlist.ini", "Q.dat", "pslist.tmp"};
    if (program == "cleaner")
        return {"un_printerlist.tmp"};
    if (program == "watchdog")
        return {"service.hb"};
    // The log file is named from the time logging is switched on.
    QStringList names;
    const QDateTime now = QDateTime::currentDateTime();
    for (int second = 0; second < 3; ++second)
        names << QString(c_szLogFilePrefix) + now.addSecs(second).toString("_yyyyMMdd_hhmmss_") +
                     "0.log";
    return names;
}

QList<PlantStep> TestPlanted::scene(const QString &scene, const QString &program) const
{
    const QByteArray folder = QFile::encodeName(folderOf(program));
    const QByteArray victim = QFile::encodeName(Victim);
    auto tree = [&](bool byRoot) {
        return QList<PlantStep>{{PlantStep::Folder, QFile::encodeName(Vexa), "", 0777, byRoot},
                                {PlantStep::Folder, QFile::encodeName(Side), "", 0777, byRoot},
                                {PlantStep::Folder, folder, "", 0777, byRoot}};
    };
    auto each = [&](PlantStep::Kind kind, const QByteArray &target, bool byRoot) {
        QList<PlantStep> steps;
        for (const QString &name : namesOf(program))
            steps.append({kind, folder + "/" + QFile::encodeName(name), target, 0666, byRoot});
        return steps;
    };
    if (scene == "link to a root file")
        return tree(false) + each(PlantStep::SymLink, victim, false);
    // Planted by root for the other user: this machine's protected_hardlinks
    // keeps users from linking files they cannot write, other machines not.
    if (scene == "hard link to a root file")
        return tree(false) + each(PlantStep::HardLink, victim, true);
    if (scene == "FIFO")
        return tree(false) + each(PlantStep::Fifo, "", false);
    if (scene == "file of another user")
        return tree(false) + each(PlantStep::File, "nobody's own\n", false);
    if (scene == "folder of another user")
        return {{PlantStep::Folder, QFile::encodeName(Vexa), "", 0755, false}};
    if (scene == "folder is a link to a root folder")
        return {{PlantStep::Folder, QFile::encodeName(Vexa), "", 0777, false},
                {PlantStep::Folder, QFile::encodeName(Side), "", 0777, false},
                {PlantStep::SymLink, folder, QFile::encodeName(VictimDir), 0, false}};
    // A link in a folder of root's that nobody else can write: only a
    // leftover can be there, and the files are still opened with care.
    if (scene == "link in root's own folder") {
        QList<PlantStep> steps = tree(true);
        for (PlantStep &step : steps)
            step.mode = 0755;
        return steps + each(PlantStep::SymLink, victim, true);
    }
    // Root's, but writable by everybody: what is below it is not root's.
    if (scene == "root's folder writable by all")
        return QList<PlantStep>{{PlantStep::Folder, QFile::encodeName(Vexa), "", 0777, true},
                                {PlantStep::Folder, QFile::encodeName(Side), "", 0777, false},
                                {PlantStep::Folder, folder, "", 0777, false}} +
               each(PlantStep::SymLink, victim, false);
    return {};
}

void TestPlanted::planted_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("scene");
    for (const char *program : {"service", "cleaner", "watchdog", "log"}) {
        for (const char *scene :
             {"link to a root file", "hard link to a root file", "FIFO", "file of another user",
              "folder of another user", "folder is a link to a root folder",
              "link in root's own folder", "root's folder writable by all"})
            QTest::addRow("%s, %s", program, scene) << QString(program) << QString(scene);
    }
}

void TestPlanted::planted()
{
    QFETCH(QString, program);
    QFETCH(QString, scene);
    const QList<PlantStep> steps = this->scene(scene, program);
    QVERIFY(!steps.isEmpty());
    QVERIFY(plant(steps));

    // Root's things by their paths; the other user's by their inodes, as
    // they may be moved aside whole.
    const QByteArray victim = describe(Victim), victimDir = describe(VictimDir);
    QMap<ino_t, QByteArray> planted;
    for (const PlantStep &step : steps) {
        if (!step.byRoot || step.kind == PlantStep::HardLink)
            planted.insert(inodeOf(QFile::decodeName(step.path)),
                           describe(QFile::decodeName(step.path)));
    }

    QString why;
    bool works = false;
    if (program == "service")
        works = serviceWorks(why);
    else if (program == "cleaner")
        works = cleanerWorks(why);
    else if (program == "watchdog")
        works = inChild([this](QString &text) { return watchdogWorks(text); }, why);
    else
        works = inChild([this](QString &text) { return logWorks(text); }, why);

    QCOMPARE(describe(Victim), victim);
    QCOMPARE(describe(VictimDir), victimDir);
    for (auto it = planted.cbegin(); it != planted.cend(); ++it) {
        const QString now = findInode(it.key());
        QVERIFY2(!now.isEmpty(), "a planted thing is gone");
        QCOMPARE(describe(now), it.value());
    }
    QVERIFY2(works, qPrintable(why));
}

bool TestPlanted::serviceWorks(QString &why)
{
    QProcess service;
    service.setProcessEnvironment(
        printtest::environmentWith({"TMPDIR=", "LC_ALL=", "LANG=C", "CUPS_SERVER="}));
    service.setStandardOutputFile(QProcess::nullDevice());
    service.setStandardErrorFile(QProcess::nullDevice());
    service.start(VEXA_PRINT_SERVICE, QStringList{});
    if (!service.waitForStarted(5000)) {
        why = "the service did not start";
        return false;
    }
    const QByteArray dump = QByteArray(7, '\0') + StatusReply;
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    while (!done && timer.elapsed() < 15000 && service.state() == QProcess::Running) {
        service.waitForFinished(100);
        done = rootChain(Temp) && rootOwns(Temp + "/service.hb", false) &&
               !vexatest::readFile(Temp + "/service.hb").isEmpty() &&
               rootOwns(Temp + "/printerlist.ini", false) &&
               vexatest::readFile(Temp + "/printerlist.ini").contains("Count=1") &&
               vexatest::readFile(Temp + "/printerlist.ini").contains("Name=Q\n") &&
               rootOwns(Temp + "/Q.dat", false) && vexatest::readFile(Temp + "/Q.dat") == dump;
    }
    service.kill();
    service.waitForFinished(5000);
    if (!done)
        why = "no heartbeat, printer list and dump of root's in " + Temp + ":\n" +
              QString::fromUtf8(describe(Vexa));
    return done;
}

bool TestPlanted::cleanerWorks(QString &why)
{
    const int code = printtest::runTool(VEXA_PRINT_CLEANER, {},
                                        {"TMPDIR=", "LC_ALL=", "LANG=C", "CUPS_SERVER="});
    if (code != 0 || cups.listedNames().contains("Q")) {
        why = QString("the remover ended with %1 and left: %2")
                  .arg(code)
                  .arg(cups.listedNames().join(' '));
        return false;
    }
    return true;
}

bool TestPlanted::watchdogWorks(QString &why)
{
    // No service runs; the heartbeat planted there, fresh as it may look,
    // is not the service's.
    if (CheckIsRunning() || CheckServiceHeartbeat()) {
        why = "a service or a fresh heartbeat was seen";
        return false;
    }
    if (!rootChain(Temp)) {
        why = "no Temp folder of root's:\n" + QString::fromUtf8(describe(Vexa));
        return false;
    }
    if (!UtilOwnFolder(Temp).WriteFile("service.hb", "[now]") || !CheckServiceHeartbeat()) {
        why = "the service's own heartbeat is not seen";
        return false;
    }
    return true;
}

bool TestPlanted::logWorks(QString &why)
{
    SetLogEnable(true);
    WRITE_LOG("planted %d", 7);
    SetLogEnable(false);
    const QStringList files = QDir(Log).entryList(QDir::Files | QDir::NoSymLinks);
    if (!rootChain(Log) || files.size() != 1 || !rootOwns(Log + "/" + files.first(), false) ||
        !vexatest::readFile(Log + "/" + files.first()).endsWith(") planted 7\n")) {
        why = "no log line in a file of root's:\n" + QString::fromUtf8(describe(Vexa));
        return false;
    }
    return true;
}

VEXA_USB_ISOLATED_TEST_MAIN(TestPlanted)

#include "tst_printservice_planted.moc"
