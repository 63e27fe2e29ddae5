// The shared-folder file helpers against what another user can leave at a
// name in a world-writable sticky folder: each helper either does its job or
// refuses without blocking and without changing what is there. Runs isolated
// (private /tmp); the other user's things are made as the user nobody.
#include "safefile.h"
#include "vexatest.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// What a row calls. OpenRegular and OpenRegularOwned go to the same function and differ in its
// second argument.
enum class Helper {
    OwnFolder,
    OpenOwn,
    OpenShared,
    CreateNew,
    OpenRegular,
    OpenRegularOwned,
    ReplaceFile
};
// What stands at Name when the helper is called; make() builds it. Links and FIFOs are made by the
// other user, even where the link points at something of mine.
enum class Thing {
    Nothing,
    OwnFile,
    OwnFileTwoNames,
    OthersFile,
    LinkToOwnFile,
    DanglingLink,
    Fifo,
    FifoWithReader,
    OwnFolder,
    OwnOpenFolder, // writable by everyone
    OthersFolder,
    LinkToOwnFolder,
};

// Target and SecondName lie outside Folder, so after a call Folder should hold "name" alone, and a
// temporary file left behind shows in its listing. All are below /tmp, as a hard link needs one
// file system.
const QString Folder = QStringLiteral("/tmp/shared");
const QString Name = Folder + "/name";
const QString Target = QStringLiteral("/tmp/mine"); // what links point at
const QString SecondName = QStringLiteral("/tmp/second");
const QByteArray Content = "kept as it was\n";

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Type, mode, owner, link target and content: what must not change.
QString snapshot(const QString &path)
{
    // lstat, not stat: a link at the name is described itself, not what it points at. A name that
    // is missing before and after gives "absent" twice and so compares equal.
    struct stat info;
    if (::lstat(bytes(path).constData(), &info) != 0)
        return QStringLiteral("absent");
    // Mode in octal, owner and number of names, split by single spaces: a plain file of mode 0644,
    // owner 1000 and one name starts "100644 1000 1". helpers() picks these three fields out by
    // position, so their order matters.
    QString text =
        QStringLiteral("%1 %2 %3").arg(info.st_mode, 0, 8).arg(info.st_uid).arg(info.st_nlink);
    // A FIFO gets no content part, since opening it to read would wait for a writer. File content
    // goes in as hex, so that any byte compares exactly.
    if (S_ISLNK(info.st_mode))
        text += " -> " + QFile::symLinkTarget(path);
    else if (S_ISREG(info.st_mode))
        text += " " + QString::fromLatin1(vexatest::readFile(path).toHex());
    else if (S_ISDIR(info.st_mode))
        text += " " + QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',');
    return text;
}

// Type and permission bits of the name itself, links not followed. A failed lstat gives 0, which
// equals none of the expected modes because those carry a type bit.
mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(bytes(path).constData(), &info) == 0 ? info.st_mode : 0;
}

} // namespace

Q_DECLARE_METATYPE(Helper)
Q_DECLARE_METATYPE(Thing)

class TestSafeFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void helpers_data();
    void helpers();
    void newFolderAndFileModes();

private:
    void make(Thing thing);
    // Read end of the FIFO in the FifoWithReader case, -1 otherwise. It has to stay open while the
    // helper runs, so cleanup() closes it and not make().
    int readerFd = -1;
};

// Runs before each data row. The chmod is needed because the umask takes bits from a new folder:
// write for everyone lets the other user make names here, and the sticky bit keeps users from
// removing each other's.
void TestSafeFile::init()
{
    QVERIFY(QDir().mkpath(Folder));
    QVERIFY(::chmod(bytes(Folder).constData(), 01777) == 0);
    QVERIFY(vexatest::writeFile(Target, Content));
    QVERIFY(QDir().mkpath(Target + "-folder"));
}

void TestSafeFile::cleanup()
{
    if (readerFd >= 0)
        ::close(readerFd);
    // Reset, or the next row's cleanup would close a number that may by then belong to another
    // open file.
    readerFd = -1;
    QDir(Folder).removeRecursively();
    QDir(Target + "-folder").removeRecursively();
    QFile::remove(Target);
    QFile::remove(SecondName);
}

// Puts one thing at Name, which must still be free: the calls that make links, FIFOs and folders
// fail on a name that exists.
void TestSafeFile::make(Thing thing)
{
    const QByteArray name = bytes(Name);
    const QByteArray target = bytes(Target);
    const QByteArray folder = bytes(Target + "-folder");
    bool made = true;
    switch (thing) {
    case Thing::Nothing:
        break;
    case Thing::OwnFile:
        made = vexatest::writeFile(Name, Content);
        break;
    case Thing::OwnFileTwoNames:
        // The file now has a link count of 2, the only thing that tells it from OwnFile.
        made = vexatest::writeFile(Name, Content) && ::link(name, bytes(SecondName)) == 0;
        break;
    case Thing::OthersFile:
        made = vexatest::writeAsOtherUser(Name, Content);
        break;
    case Thing::LinkToOwnFile:
        made = vexatest::asOtherUser([=] { return ::symlink(target, name) == 0; });
        break;
    case Thing::DanglingLink:
        // Nothing is at the link's target, so an open with O_CREAT that followed the link would
        // make a file there.
        made = vexatest::asOtherUser([=] { return ::symlink("/tmp/not-yet", name) == 0; });
        break;
    case Thing::Fifo:
    case Thing::FifoWithReader:
        made = vexatest::asOtherUser([=] { return ::mkfifo(name, 0666) == 0; });
        // Without a reader, a non-blocking open for writing fails by itself with ENXIO. With one
        // it succeeds, so only a look at the file type can refuse this FIFO.
        if (made && thing == Thing::FifoWithReader) {
            // O_NONBLOCK, as opening a FIFO to read would otherwise wait for a writer that does
            // not come.
            readerFd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            made = readerFd >= 0;
        }
        break;
    case Thing::OwnFolder:
        // The file inside shows up in the snapshot, so a refused call that emptied or replaced the
        // folder would be noticed.
        made = ::mkdir(name, 0755) == 0 && ::chmod(name, 0755) == 0 &&
               vexatest::writeFile(Name + "/inside", Content);
        break;
    case Thing::OwnOpenFolder:
        // A usual umask such as 022 would turn 0777 into 0755, which is the accepted case; the
        // chmod puts back the write bits this one is about.
        made = ::mkdir(name, 0777) == 0 && ::chmod(name, 0777) == 0;
        break;
    case Thing::OthersFolder:
        made = vexatest::asOtherUser([=] { return ::mkdir(name, 0700) == 0; });
        break;
    case Thing::LinkToOwnFolder:
        made = vexatest::asOtherUser([=] { return ::symlink(folder, name) == 0; });
        break;
    }
    QVERIFY(made);
}

// One row for each pairing of helper and thing; "done" says whether the helper must succeed. A
// refusal must also leave the name as it was.
void TestSafeFile::helpers_data()
{
    QTest::addColumn<Helper>("helper");
    QTest::addColumn<Thing>("thing");
    QTest::addColumn<bool>("done");

    struct Row {
        const char *name;
        Helper helper;
        Thing thing;
        bool done;
    };
    // Replacing succeeds on a link, a FIFO or a file with two names, where opening for writing is
    // refused: the name gets a new file and the old thing is not written through. A folder at the
    // name still stops it.
    const Row rows[] = {
        {"own folder: made", Helper::OwnFolder, Thing::Nothing, true},
        {"own folder: mine, others may read", Helper::OwnFolder, Thing::OwnFolder, true},
        {"own folder: mine, others may write", Helper::OwnFolder, Thing::OwnOpenFolder, false},
        {"own folder: another user's", Helper::OwnFolder, Thing::OthersFolder, false},
        {"own folder: link to mine", Helper::OwnFolder, Thing::LinkToOwnFolder, false},
        {"own folder: a file", Helper::OwnFolder, Thing::OwnFile, false},
        {"own folder: FIFO", Helper::OwnFolder, Thing::Fifo, false},

        {"open own: made", Helper::OpenOwn, Thing::Nothing, true},
        {"open own: mine, emptied", Helper::OpenOwn, Thing::OwnFile, true},
        {"open own: mine under a second name", Helper::OpenOwn, Thing::OwnFileTwoNames, false},
        {"open own: another user's, writable", Helper::OpenOwn, Thing::OthersFile, false},
        {"open own: link to mine", Helper::OpenOwn, Thing::LinkToOwnFile, false},
        {"open own: dangling link", Helper::OpenOwn, Thing::DanglingLink, false},
        {"open own: FIFO", Helper::OpenOwn, Thing::Fifo, false},
        {"open own: FIFO someone reads", Helper::OpenOwn, Thing::FifoWithReader, false},
        {"open own: folder", Helper::OpenOwn, Thing::OwnFolder, false},

        // A file all users share: whoever made it, as long as it is a plain
        // file with one name.
        {"open shared: made", Helper::OpenShared, Thing::Nothing, true},
        {"open shared: mine", Helper::OpenShared, Thing::OwnFile, true},
        {"open shared: another user's, writable", Helper::OpenShared, Thing::OthersFile, true},
        {"open shared: mine under a second name", Helper::OpenShared, Thing::OwnFileTwoNames,
         false},
        {"open shared: link to mine", Helper::OpenShared, Thing::LinkToOwnFile, false},
        {"open shared: dangling link", Helper::OpenShared, Thing::DanglingLink, false},
        {"open shared: FIFO", Helper::OpenShared, Thing::Fifo, false},
        {"open shared: FIFO someone reads", Helper::OpenShared, Thing::FifoWithReader, false},
        {"open shared: folder", Helper::OpenShared, Thing::OwnFolder, false},

        {"create new: made", Helper::CreateNew, Thing::Nothing, true},
        {"create new: mine", Helper::CreateNew, Thing::OwnFile, false},
        {"create new: dangling link", Helper::CreateNew, Thing::DanglingLink, false},
        {"create new: FIFO", Helper::CreateNew, Thing::Fifo, false},

        {"open regular: mine", Helper::OpenRegular, Thing::OwnFile, true},
        {"open regular: another user's", Helper::OpenRegular, Thing::OthersFile, true},
        {"open regular: link to mine", Helper::OpenRegular, Thing::LinkToOwnFile, false},
        {"open regular: FIFO", Helper::OpenRegular, Thing::Fifo, false},
        {"open regular: folder", Helper::OpenRegular, Thing::OwnFolder, false},
        {"open regular owned: mine", Helper::OpenRegularOwned, Thing::OwnFile, true},
        {"open regular owned: another user's", Helper::OpenRegularOwned, Thing::OthersFile, false},

        {"replace: made", Helper::ReplaceFile, Thing::Nothing, true},
        {"replace: mine", Helper::ReplaceFile, Thing::OwnFile, true},
        {"replace: second name of mine", Helper::ReplaceFile, Thing::OwnFileTwoNames, true},
        {"replace: link to mine", Helper::ReplaceFile, Thing::LinkToOwnFile, true},
        {"replace: FIFO", Helper::ReplaceFile, Thing::Fifo, true},
        {"replace: folder", Helper::ReplaceFile, Thing::OwnFolder, false},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.helper << row.thing << row.done;
}

// Takes snapshots, makes one call, then checks the result first and the state on disk after it.
// Refused rows end early; the second switch is for successful calls.
void TestSafeFile::helpers()
{
    QFETCH(Helper, helper);
    QFETCH(Thing, thing);
    QFETCH(bool, done);
    make(thing);
    // Taken after make() and before the call, so that differences come from the helper alone.
    const QString before = snapshot(Name);
    const QString target = snapshot(Target);
    const QString folder = snapshot(Target + "-folder");
    const QString second = snapshot(SecondName);
    const QByteArray name = bytes(Name);
    const QByteArray replacement = "replacement\n";

    // Helpers that return a descriptor leave ok to be set from fd below; ownFolder and replaceFile
    // set it directly.
    int fd = -1;
    bool ok = false;
    switch (helper) {
    case Helper::OwnFolder:
        ok = safefile::ownFolder(name, 0700);
        break;
    case Helper::OpenOwn:
        // O_TRUNC is asked for on purpose: a file that is refused, such as one with two names,
        // must keep its content all the same.
        fd = safefile::openOwn(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
    case Helper::OpenShared:
        fd = safefile::openShared(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
        // Written here, while the descriptor is open, so the content check below can tell
        // appending from overwriting: a file of mine must end as "kept as it was\nreplacement\n".
        QVERIFY(fd < 0 || ::write(fd, replacement.constData(), size_t(replacement.size())) ==
                              replacement.size());
        break;
    case Helper::CreateNew:
        fd = safefile::createNew(name, 0600);
        break;
    case Helper::OpenRegular:
    case Helper::OpenRegularOwned:
        fd = safefile::openRegular(name, helper == Helper::OpenRegularOwned);
        break;
    case Helper::ReplaceFile:
        ok = safefile::replaceFile(name, replacement.constData(), size_t(replacement.size()));
        break;
    }
    if (fd >= 0) {
        ok = true;
        // Handed back blocking, whatever it was opened with.
        QCOMPARE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        // The descriptor must not pass to a program started with exec.
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
    }
    QCOMPARE(ok, done);

    // What links point at, and a second name, never change.
    QCOMPARE(snapshot(Target), target);
    QCOMPARE(snapshot(Target + "-folder"), folder);
    // Replacing one of two names drops the other's link count from 2 to 1, which changes its
    // snapshot although its content stays. That case compares the content alone, further down.
    if (helper != Helper::ReplaceFile)
        QCOMPARE(snapshot(SecondName), second);
    if (!done) {
        QCOMPARE(snapshot(Name), before);
        // Hidden and System are needed to see dot files, FIFOs and dangling links. "name" is
        // expected in every refused row, as none of them starts with Nothing.
        QCOMPARE(QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList{"name"});
        return;
    }
    switch (helper) {
    case Helper::OwnFolder:
        // Exactly 0700 also for the folder that was 0755 before: the access others had is taken
        // away.
        QCOMPARE(modeOf(Name), mode_t(S_IFDIR | 0700));
        QCOMPARE(QFileInfo(Name).ownerId(), ::geteuid());
        break;
    case Helper::OpenOwn:
    case Helper::CreateNew:
        QCOMPARE(modeOf(Name) & S_IFMT, mode_t(S_IFREG));
        QCOMPARE(vexatest::readFile(Name), QByteArray());
        break;
    case Helper::OpenShared:
        // Appended to, the owner and mode as they were; a new file is one
        // every user may write, whatever the umask.
        QCOMPARE(vexatest::readFile(Name),
                 (thing == Thing::Nothing ? QByteArray() : Content) + replacement);
        // Fields 0 to 2 of the snapshot are mode, owner and link count; the content after them has
        // grown and is left out.
        if (thing == Thing::Nothing)
            QCOMPARE(modeOf(Name), mode_t(S_IFREG | 0666));
        else
            QCOMPARE(snapshot(Name).section(' ', 0, 2), before.section(' ', 0, 2));
        break;
    case Helper::OpenRegular:
    case Helper::OpenRegularOwned:
        QCOMPARE(snapshot(Name), before);
        break;
    case Helper::ReplaceFile:
        // modeOf does not follow links, so this fails if a link or FIFO is still at the name.
        QCOMPARE(modeOf(Name) & S_IFMT, mode_t(S_IFREG));
        QCOMPARE(vexatest::readFile(Name), replacement);
        QCOMPARE(QFileInfo(Name).ownerId(), ::geteuid());
        // The second name still holds the old bytes, which shows that the file was not rewritten
        // in place.
        if (thing == Thing::OwnFileTwoNames)
            QCOMPARE(vexatest::readFile(SecondName), Content);
        QCOMPARE(QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList{"name"});
        break;
    }
}

void TestSafeFile::newFolderAndFileModes()
{
    // The modes asked for, whatever the umask leaves; a replaced file keeps
    // its own, a new one gets what a plain create would give.
    const mode_t saved = ::umask(077);
    QVERIFY(safefile::ownFolder(bytes(Folder + "/private"), 0700));
    const QByteArray text = "x";
    QVERIFY(safefile::replaceFile(bytes(Folder + "/new"), text.constData(), 1));
    ::umask(022);
    QVERIFY(safefile::replaceFile(bytes(Folder + "/new2"), text.constData(), 1));
    QVERIFY(vexatest::writeFile(Folder + "/kept", "old"));
    // 0604 is a mode that neither umask makes out of 0666, so finding it afterwards means it was
    // carried over from the old file.
    QCOMPARE(::chmod(bytes(Folder + "/kept").constData(), 0604), 0);
    QVERIFY(safefile::replaceFile(bytes(Folder + "/kept"), text.constData(), 1));
    ::umask(saved);

    QCOMPARE(modeOf(Folder + "/private"), mode_t(S_IFDIR | 0700));
    QCOMPARE(modeOf(Folder + "/new"), mode_t(S_IFREG | 0600));
    QCOMPARE(modeOf(Folder + "/new2"), mode_t(S_IFREG | 0644));
    QCOMPARE(modeOf(Folder + "/kept"), mode_t(S_IFREG | 0604));
}

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestSafeFile)
#include "tst_safefile.moc"
