// A save is one transaction: every file of every stream is written whole or
// the output folder stays exactly as it was, older files at the target names
// byte for byte and no temporary file left. Full disks and read-only folders
// are small tmpfs mounts, a file system without links is exFAT through FUSE,
// so the test runs isolated, with a private process table that ends the
// FUSE daemon with it.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "savesession.h"
#include "scanimage.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

QByteArray olderBytes(const QString &name)
{
    return "an older file the user keeps: " + name.toUtf8() + '\n';
}

// Pages of noise in the list, to be written in the format with the streams
// (c, g, m) chosen.
void prepareList(vexa::Libimageprocess &list, int format, int pages, const QString &streams)
{
    fixtures::addNoisePages(list, pages, 7);
    list.setImageFormat(vexa_image_format(format));
    list.setMultiColorOutColor(streams.contains('c'));
    list.setMultiColorOutGray(streams.contains('g'));
    list.setMultiColorOutMono(streams.contains('m'));
}

// Another user in a folder anyone may change: as soon as a hidden name of a
// save appears, it is replaced by a link to aim. Runs in a child process
// (system calls only) until finish(), at most half a minute.
class Swapper
{
public:
    Swapper(const QString &folder, const QString &aim)
    {
        const QByteArray dir = QFile::encodeName(folder);
        const QByteArray to = QFile::encodeName(aim);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const int events = ::inotify_init1(IN_CLOEXEC);
            const int at = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (::setgroups(0, nullptr) != 0 ||
                ::setresgid(vexatest::otherGid(), vexatest::otherGid(), vexatest::otherGid()) ||
                ::setresuid(vexatest::otherUid(), vexatest::otherUid(), vexatest::otherUid()) ||
                events < 0 || at < 0 ||
                ::inotify_add_watch(events, dir.constData(), IN_CREATE | IN_MOVED_TO) < 0)
                ::_exit(255);
            (void)!::write(ready[1], "r", 1);
            int swaps = 0;
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                pollfd waits[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
                if (::poll(waits, 2, 30000) <= 0 || waits[1].revents != 0)
                    break;
                const ssize_t got = ::read(events, buffer, sizeof buffer);
                for (ssize_t at_ = 0; at_ < got;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at_);
                    at_ += ssize_t(sizeof(inotify_event) + event->len);
                    struct stat info;
                    if (event->len == 0 || std::strncmp(event->name, ".vexa-", 6) != 0 ||
                        ::fstatat(at, event->name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISREG(info.st_mode))
                        continue;
                    ::unlinkat(at, ".swap", 0);
                    if (::symlinkat(to.constData(), at, ".swap") == 0 &&
                        ::renameat(at, ".swap", at, event->name) == 0)
                        ++swaps;
                }
            }
            ::_exit(swaps > 250 ? 250 : swaps);
        }
        ::close(ready[1]);
        char answer = 0;
        started = child > 0 && ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        ::close(stop[0]);
    }
    ~Swapper() { finish(); }
    bool started = false;
    // The number of names swapped.
    int finish()
    {
        if (child <= 0)
            return -1;
        ::close(stop[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t child = -1;
    int stop[2] = {-1, -1};
};

// This thread as a user who owns neither the folder nor its files: without
// CAP_FOWNER, root is held to the sticky bit like anyone (it still reads the
// page working files).
class WithoutFileOwnership
{
public:
    WithoutFileOwnership()
    {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
        dropped = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutFileOwnership()
    {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    bool dropped = false;

private:
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
};

bool makeSharedFolder(const QString &path, mode_t mode, uid_t owner)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0 &&
           ::chown(name.constData(), owner, owner) == 0;
}

} // namespace

class TestSaveTransaction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(scratch.isValid()); }
    void cleanup()
    {
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        mounted.clear();
    }

    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void successReplacesEveryTarget_data();
    void successReplacesEveryTarget();
    void replacementNeverMoreOpen_data();
    void replacementNeverMoreOpen();
    void editThatDidNotFit();
    void swappedNameWritesNowhereElse_data();
    void swappedNameWritesNowhereElse();
    void nameTakenMeanwhileIsNotReplaced();
    void otherUsersFileInStickyFolder();
    void savesOnEveryFileSystem_data();
    void savesOnEveryFileSystem();
    void thousandsOfPageFiles_data();
    void thousandsOfPageFiles();
    void fullStick_data();
    void fullStick();

private:
    QString freshFolder();
    // A fresh folder on the file system named ("tmpfs" or "exFAT").
    QString folderOn(const QString &fileSystem);
    QTemporaryDir scratch;
    QString mounted;
    std::unique_ptr<vexatest::ExfatMount> exfat;
};

QString TestSaveTransaction::freshFolder()
{
    static int count = 0;
    const QString folder = scratch.filePath(QStringLiteral("out%1").arg(++count));
    return QDir().mkpath(folder) ? folder : QString();
}

void TestSaveTransaction::failedSaveChangesNothing_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("streams"); // c, g, m: the stream flags set
    QTest::addColumn<QString>("base");    // relative to the output folder
    QTest::addColumn<QStringList>("older");
    QTest::addColumn<QString>("obstacle"); // "full", "read-only" or a folder planted at a name

    const int jpg = vexa_image_jpg, png = vexa_image_png, tif = vexa_image_tif,
              pdf = vexa_image_pdf, ofd = vexa_image_ofd;
    const QStringList jpgPages = {"doc_0.jpg", "doc_1.jpg", "doc_2.jpg"};
    QTest::newRow("JPG, full disk") << jpg << 3 << ""
                                    << "doc" << jpgPages << "full";
    QTest::newRow("JPG, folder at the first page's name")
        << jpg << 3 << ""
        << "doc" << QStringList{"doc_2.jpg"} << "doc_0.jpg";
    QTest::newRow("PNG streams, folder at the last file's name")
        << png << 1 << "cgm"
        << "doc" << QStringList{"doc_color.png"} << "doc_mono.png";
    QTest::newRow("TIFF, full disk") << tif << 2 << ""
                                     << "doc" << QStringList{"doc.tif"} << "full";
    QTest::newRow("PDF, full disk") << pdf << 2 << ""
                                    << "doc" << QStringList{"doc.pdf"} << "full";
    QTest::newRow("PDF colour and mono, folder at the colour file's name")
        << pdf << 2 << "cm"
        << "doc" << QStringList{"doc_mono.pdf"} << "doc_color.pdf";
    QTest::newRow("PDF, read-only folder") << pdf << 1 << ""
                                           << "doc" << QStringList{"doc.pdf"} << "read-only";
    QTest::newRow("OFD, full disk") << ofd << 2 << ""
                                    << "doc" << QStringList{"doc.ofd"} << "full";
    // Folders the save made for itself go again.
    QTest::newRow("missing folders, full disk") << jpg << 1 << ""
                                                << "new/deeper/doc" << QStringList() << "full";
}

void TestSaveTransaction::failedSaveChangesNothing()
{
    QFETCH(int, format);
    QFETCH(int, pages);
    QFETCH(QString, streams);
    QFETCH(QString, base);
    QFETCH(QStringList, older);
    QFETCH(QString, obstacle);

    vexa::Libimageprocess list;
    prepareList(list, format, pages, streams);

    const QString folder = freshFolder();
    QVERIFY(!folder.isEmpty());
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (obstacle == "full" || obstacle == "read-only") {
        // Room for the older files and a little more: 4 KiB pages.
        const QByteArray size = "size=" + QByteArray::number((older.size() + 3) * 4096);
        QCOMPARE(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, size.constData()), 0);
        mounted = folder;
    }
    for (const QString &name : older)
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));
    if (obstacle == "read-only") {
        QCOMPARE(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    } else if (obstacle != "full") {
        QVERIFY(QDir().mkpath(folder + "/" + obstacle));
    }
    const QMap<QString, QByteArray> before = vexatest::folderContents(folder);

    QVERIFY(!list.save(folder + "/" + base));

    QCOMPARE(vexatest::folderContents(folder), before);
    for (const QString &name : older)
        QCOMPARE(vexatest::readFile(folder + "/" + name), olderBytes(name));
}

void TestSaveTransaction::successReplacesEveryTarget_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("JPG pages") << int(vexa_image_jpg) << 3 << ""
                               << QStringList{"doc_0.jpg", "doc_1.jpg", "doc_2.jpg"};
    QTest::newRow("BMP streams") << int(vexa_image_bmp) << 1 << "gm"
                                 << QStringList{"doc_gray.bmp", "doc_mono.bmp"};
    QTest::newRow("TIFF") << int(vexa_image_tif) << 2 << "" << QStringList{"doc.tif"};
    QTest::newRow("PDF streams") << int(vexa_image_pdf) << 2 << "cm"
                                 << QStringList{"doc_color.pdf", "doc_mono.pdf"};
    QTest::newRow("OFD") << int(vexa_image_ofd) << 2 << "" << QStringList{"doc.ofd"};
}

// With room, every older file is replaced by the new one and nothing else
// is left beside them.
void TestSaveTransaction::successReplacesEveryTarget()
{
    QFETCH(int, format);
    QFETCH(int, pages);
    QFETCH(QString, streams);
    QFETCH(QStringList, files);

    vexa::Libimageprocess list;
    prepareList(list, format, pages, streams);
    const QString folder = freshFolder();
    for (const QString &name : files)
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));

    QVERIFY(list.save(folder + "/doc"));
    const QMap<QString, QByteArray> after = vexatest::folderContents(folder);
    QCOMPARE(after.keys(), files);
    for (const QString &name : files)
        QVERIFY2(after.value(name).size() > 1000, qPrintable(name));
}

void TestSaveTransaction::replacementNeverMoreOpen_data()
{
    QTest::addColumn<int>("older"); // the older file's mode, -1 for none
    QTest::addColumn<int>("writing");
    QTest::addColumn<int>("placed");

    QTest::newRow("private older file") << 0600 << 0600 << 0600;
    QTest::newRow("older file the group reads") << 0640 << 0640 << 0640;
    // Its owner must still be able to write the new content.
    QTest::newRow("read-only older file") << 0444 << 0644 << 0444;
    QTest::newRow("no older file") << -1 << 0644 << 0644;
}

// Others who may not read the older file cannot read the new content
// while it is being written either: what they open then stays open to them
// after the mode changes. In place, the file has the older file's mode.
void TestSaveTransaction::replacementNeverMoreOpen()
{
    QFETCH(int, older);
    QFETCH(int, writing);
    QFETCH(int, placed);

    const QString folder = freshFolder();
    const QString target = folder + "/doc.pdf";
    if (older >= 0) {
        QVERIFY(vexatest::writeFile(target, olderBytes(target)));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(older)) == 0);
    }
    const mode_t mask = ::umask(022);
    vexa::SaveSession session;
    const bool prepared = session.prepare(folder, {target});
    const int fd = session.temporaryFor(target);
    ::umask(mask);
    QVERIFY(prepared);
    QVERIFY(fd >= 0);

    struct stat info;
    QCOMPARE(::fstat(fd, &info), 0);
    QCOMPARE(int(info.st_mode & 07777), writing);
    // Nothing has a name yet but the older file.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             older >= 0 ? QStringList{"doc.pdf"} : QStringList());
    const QByteArray content = "the new content\n";
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    QVERIFY(session.commit());
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), placed);
    QCOMPARE(vexatest::readFile(target), QByteArray("the new content\n"));
}

// An edit whose working files no longer fit leaves the page without a
// whole processed file: the save says so instead of writing part of a page.
void TestSaveTransaction::editThatDidNotFit()
{
    const QString work = QFileInfo(QString::fromStdString(vexa::ScanImage().getFileName())).path();
    QVERIFY(QDir().mkpath(work));
    QCOMPARE(::mount("tmpfs", QFile::encodeName(work).constData(), "tmpfs", 0, "size=2m,mode=0700"),
             0);
    mounted = work;
    vexa::Libimageprocess list;
    prepareList(list, vexa_image_pdf, 1, "");
    QFile filler(work + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    QVERIFY(list.rote90Right(0));
    const QString folder = freshFolder();
    QVERIFY(!list.save(folder + "/doc"));
    QCOMPARE(vexatest::folderContents(folder), (QMap<QString, QByteArray>()));

    // With room again the edit is made afresh and the page saves.
    QVERIFY(filler.remove());
    QVERIFY(list.rote90Right(0));
    QVERIFY(list.save(folder + "/doc"));
    QCOMPARE(list.savedFiles(), QStringList{folder + "/doc.pdf"});
}

void TestSaveTransaction::swappedNameWritesNowhereElse_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("magic");

    QTest::newRow("OFD") << int(vexa_image_ofd) << "doc.ofd" << QByteArray("PK");
    QTest::newRow("PDF") << int(vexa_image_pdf) << "doc.pdf" << QByteArray("%PDF");
}

// In a folder every user may change and that is not sticky, another user
// replaces each hidden name a save makes with a link to the saver's private
// file: the private file stays as it was, and the document is a file.
void TestSaveTransaction::swappedNameWritesNowhereElse()
{
    QFETCH(int, format);
    QFETCH(QString, file);
    QFETCH(QByteArray, magic);

    static int count = 0;
    const QString folder = QStringLiteral("/tmp/pub%1").arg(++count);
    const QString home = QStringLiteral("/tmp/saver%1").arg(count);
    QVERIFY(makeSharedFolder(folder, 0777, 0));
    QVERIFY(makeSharedFolder(home, 0700, 0));
    const QString notes = home + "/notes.txt";
    const QByteArray noteBytes = "the saver's own notes, for no one else\n";
    QVERIFY(vexatest::writeFile(notes, noteBytes));
    QVERIFY(::chmod(QFile::encodeName(notes).constData(), 0600) == 0);

    vexa::Libimageprocess list;
    prepareList(list, format, 4, "");
    Swapper swapper(folder, notes);
    QVERIFY(swapper.started);
    const bool saved = list.save(folder + "/doc");
    const int swaps = swapper.finish();
    qDebug("names swapped: %d", swaps);

    QCOMPARE(vexatest::readFile(notes), noteBytes);
    QVERIFY(saved);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(folder + "/" + file).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QVERIFY(vexatest::readFile(folder + "/" + file).startsWith(magic));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{file});
}

// A name that was free when the user was asked and is taken at commit (by
// another user's save, say) is not replaced: the save fails naming it.
void TestSaveTransaction::nameTakenMeanwhileIsNotReplaced()
{
    const QString folder = freshFolder();
    const QString kept = folder + "/kept.pdf";
    const QString target = folder + "/doc.pdf";
    QVERIFY(vexatest::writeFile(kept, olderBytes(kept)));
    {
        vexa::SaveSession session;
        QVERIFY(session.prepare(folder, {kept, target}));
        session.allowReplacing({kept});
        for (const QString &name : {kept, target}) {
            const int fd = session.temporaryFor(name);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "new\n", 4), ssize_t(4));
        }
        QVERIFY(vexatest::writeFile(target, "came meanwhile\n"));
        QVERIFY(!session.commit());
        QCOMPARE(session.failedFile(), target);
        QCOMPARE(session.failedError(), EEXIST);
    }
    const QMap<QString, QByteArray> left = vexatest::folderContents(folder);
    QCOMPARE(left, (QMap<QString, QByteArray>{{"doc.pdf", "came meanwhile\n"},
                                              {"kept.pdf", olderBytes(kept)}}));
}

// Another user's file that anyone may write, in a sticky folder of a third
// user's: the user agreed to replace it, but the folder does not allow it.
// The save fails and leaves no second name of that file behind (which the
// saver could never remove), however often it is tried.
void TestSaveTransaction::otherUsersFileInStickyFolder()
{
    const QString folder = QStringLiteral("/tmp/sticky");
    QVERIFY(makeSharedFolder(folder, 01777, vexatest::otherUid() + 1));
    const QString target = folder + "/doc.pdf";
    QVERIFY(vexatest::writeAsOtherUser(target, olderBytes(target)));
    const QMap<QString, QByteArray> before = vexatest::folderContents(folder);

    vexa::Libimageprocess list;
    prepareList(list, vexa_image_pdf, 1, "");
    for (int attempt = 0; attempt < 2; ++attempt) {
        WithoutFileOwnership user;
        QVERIFY(user.dropped);
        QVERIFY(!list.save(folder + "/doc"));
        QCOMPARE(list.saveFailureError(), EPERM);
        QCOMPARE(list.saveFailureFile(), target);
    }
    QCOMPARE(vexatest::folderContents(folder), before);
}

QString TestSaveTransaction::folderOn(const QString &fileSystem)
{
    if (fileSystem == QLatin1String("tmpfs"))
        return freshFolder();
    if (!exfat)
        exfat = std::make_unique<vexatest::ExfatMount>(QStringLiteral("/tmp/exfat"), 512);
    if (!exfat->isValid()) {
        qWarning("no exFAT: %s", qPrintable(exfat->failure()));
        return QString();
    }
    static int count = 0;
    const QString folder = QStringLiteral("/tmp/exfat/out%1").arg(++count);
    return QDir().mkpath(folder) ? folder : QString();
}

void TestSaveTransaction::savesOnEveryFileSystem_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QStringList>("older"); // there before, replaced with the user's yes
    QTest::addColumn<QStringList>("files");

    const QStringList jpgPages = {"doc_0.jpg", "doc_1.jpg", "doc_2.jpg"};
    for (const QString fileSystem : {"tmpfs", "exFAT"}) {
        const QByteArray on = " on " + fileSystem.toUtf8();
        QTest::newRow("new PDF" + on)
            << fileSystem << int(vexa_image_pdf) << 2 << QStringList() << QStringList{"doc.pdf"};
        QTest::newRow("new JPG pages" + on)
            << fileSystem << int(vexa_image_jpg) << 3 << QStringList() << jpgPages;
        QTest::newRow("PDF over an older one" + on)
            << fileSystem << int(vexa_image_pdf) << 2 << QStringList{"doc.pdf"}
            << QStringList{"doc.pdf"};
        QTest::newRow("JPG pages, one of them there before" + on)
            << fileSystem << int(vexa_image_jpg) << 3 << QStringList{"doc_1.jpg"} << jpgPages;
    }
}

// New names and replaced ones alike, on a file system with every call and on
// one without hard links: each document is there whole, nothing else is.
void TestSaveTransaction::savesOnEveryFileSystem()
{
    QFETCH(QString, fileSystem);
    QFETCH(int, format);
    QFETCH(int, pages);
    QFETCH(QStringList, older);
    QFETCH(QStringList, files);

    const QString folder = folderOn(fileSystem);
    QVERIFY(!folder.isEmpty());
    QStringList replaceable;
    for (const QString &name : older) {
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));
        replaceable << folder + "/" + name;
    }
    vexa::Libimageprocess list;
    prepareList(list, format, pages, "");

    const bool saved = list.save(folder + "/doc", replaceable);
    QVERIFY2(saved, qPrintable(QStringLiteral("%1: %2").arg(
                        list.saveFailureFile(),
                        QString::fromLocal8Bit(std::strerror(list.saveFailureError())))));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                    QDir::NoDotAndDotDot),
             files);
    for (const QString &name : files) {
        const QString path = folder + "/" + name;
        if (format == vexa_image_pdf) {
            QByteArray out;
            QCOMPARE(vexatest::run("qpdf", {"--check", path}, &out), 0);
            QCOMPARE(vexatest::run("qpdf", {"--show-npages", path}, &out), 0);
            QCOMPARE(out.trimmed().toInt(), pages);
        } else {
            QCOMPARE(QImage(path).size(), QSize(240, 200));
        }
    }
}

void TestSaveTransaction::thousandsOfPageFiles_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::newRow("tmpfs") << "tmpfs";
    QTest::newRow("exFAT") << "exFAT";
}

// 400 sheets in three streams, a file per page: 1200 files, with the usual
// desktop limit of 1024 open files.
void TestSaveTransaction::thousandsOfPageFiles()
{
    QFETCH(QString, fileSystem);
    const int sheets = 400;
    const QString folder = folderOn(fileSystem);
    QVERIFY(!folder.isEmpty());
    vexa::Libimageprocess list;
    for (int i = 0; i < sheets; ++i) {
        QImage page = fixtures::samplePage(QSize(62, 88), i % 256);
        list.appendImage(&page);
    }
    list.setImageFormat(vexa_image_jpg);
    list.setMultiColorOutColor(true);
    list.setMultiColorOutGray(true);
    list.setMultiColorOutMono(true);

    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit desktop = saved;
    desktop.rlim_cur = 1024;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    const mode_t mask = ::umask(022);
    const bool saved_ = list.save(folder + "/scan");
    const QString failure = QStringLiteral("%1: %2").arg(
        list.saveFailureFile(), QString::fromLocal8Bit(std::strerror(list.saveFailureError())));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::umask(mask);
    QVERIFY2(saved_, qPrintable(failure));

    const QStringList written = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(written.size(), 3 * sheets);
    for (const char *stream : {"color", "gray", "mono"}) {
        for (int i : {0, sheets / 2, sheets - 1}) {
            const QString name = QStringLiteral("scan_%1_%2.jpg").arg(stream).arg(i);
            QVERIFY2(written.contains(name), qPrintable(name));
            QCOMPARE(QImage(folder + "/" + name).size(), QSize(62, 88));
        }
    }
    // Every file is readable by others, as a new file of the user's is
    // (umask 022), those put aside during the save too.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(folder + "/scan_mono_7.jpg").constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0444), 0444);
}

void TestSaveTransaction::fullStick_data()
{
    QTest::addColumn<QStringList>("older");
    QTest::newRow("new name") << QStringList();
    QTest::newRow("over an older one") << QStringList{"doc.pdf"};
}

// A stick without links that is full: the save fails with the cause the
// file system gave and leaves the stick as it was.
void TestSaveTransaction::fullStick()
{
    QFETCH(QStringList, older);
    const vexatest::ExfatMount stick(QStringLiteral("/tmp/fullstick"), 4);
    QVERIFY2(stick.isValid(), qPrintable(stick.failure()));
    const QString folder = QStringLiteral("/tmp/fullstick");
    QStringList replaceable;
    for (const QString &name : older) {
        QVERIFY(vexatest::writeFile(folder + "/" + name, olderBytes(name)));
        replaceable << folder + "/" + name;
    }
    {
        QFile filler(folder + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const QMap<QString, QByteArray> before = vexatest::folderContents(folder);

    vexa::Libimageprocess list;
    prepareList(list, vexa_image_pdf, 2, "");
    QVERIFY(!list.save(folder + "/doc", replaceable));
    QCOMPARE(list.saveFailureFile(), folder + "/doc.pdf");
    QCOMPARE(list.saveFailureError(), ENOSPC);
    QCOMPARE(vexatest::folderContents(folder), before);
}

VEXA_TEST_MAIN_WITH(QGuiApplication, TestSaveTransaction, vexatest::isolate({true}))
#include "tst_savetransaction.moc"
