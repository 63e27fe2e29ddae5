// A run's working folder in a world-writable sticky folder: made fresh and
// private, removed with what it holds at the end, and at the next start the
// user's leftovers of ended runs go while everything else at such names stays:
// a live run's folder, another user's, links and files. Runs isolated
// (private /tmp); the other user's things are made as the user nobody. The
// names an ended run noted outside its folder go with it, as far as they are
// still its own.
#include "runfolder.h"
#include "vexatest.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vexa::RunFolder;

namespace
{

enum class Thing {
    EndedRunOfMine,
    LiveRunInThisProcess,
    LiveRunInAnotherProcess,
    OthersFolder,
    LinkToFolderOfMine,
    FileOfMine,
    ShorterName,
    LongerName,
    OtherPrefix,
};

const QString Shared = QStringLiteral("/tmp/shared");
const QString Prefix = Shared + QStringLiteral("/work");
const QString Outside = QStringLiteral("/tmp/outside"); // what links point at
const QByteArray Content = "kept as it was\n";

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Everything below a folder with its content: what must not change.
QStringList tree(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        entries << path + (info.isSymLink() ? " -> " + info.symLinkTarget()
                           : info.isFile()  ? " " + vexatest::readFile(path)
                                            : QString());
    }
    entries.sort();
    return entries;
}

// Another process of the same user that holds the folder's lock, as a live
// run does, while the object lives; result 1 once it holds it.
std::unique_ptr<vexatest::HeldStep> lockInAnotherProcess(const QString &folder)
{
    const QByteArray path = bytes(folder);
    return std::make_unique<vexatest::HeldStep>(
        [path] {
            const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        },
        false);
}

} // namespace

Q_DECLARE_METATYPE(Thing)

class TestRunFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void newFolderIsPrivateAndGoesWithItsRun();
    void leftovers_data();
    void leftovers();
    void noFolderWhereNoneCanBeMade();
    void namesNotedOutside_data();
    void namesNotedOutside();
    void namesBeingMade_data();
    void namesBeingMade();

private:
    // The folder for a run's names outside, on a fresh exFAT stick or on
    // tmpfs; empty when no stick could be had.
    QString outFolder(bool exfat);
    std::unique_ptr<vexatest::ExfatMount> stick;
};

void TestRunFolder::init()
{
    QVERIFY(QDir().mkpath(Shared));
    QCOMPARE(::chmod(bytes(Shared).constData(), 01777), 0);
    QVERIFY(QDir().mkpath(Outside));
    QVERIFY(vexatest::writeFile(Outside + "/file", Content));
}

void TestRunFolder::cleanup()
{
    stick.reset();
    QDir(Shared).removeRecursively();
    QDir(Outside).removeRecursively();
}

QString TestRunFolder::outFolder(bool exfat)
{
    if (!exfat)
        return Outside + "/out";
    stick = std::make_unique<vexatest::ExfatMount>(QStringLiteral("/tmp/stick"), 4);
    if (!stick->isValid()) {
        qWarning("no exFAT: %s", qPrintable(stick->failure()));
        return QString();
    }
    return QStringLiteral("/tmp/stick/out");
}

void TestRunFolder::newFolderIsPrivateAndGoesWithItsRun()
{
    const mode_t saved = ::umask(0);
    auto run = std::make_unique<RunFolder>(Prefix);
    ::umask(saved);
    QVERIFY(run->isValid());
    const QString path = run->path();
    QVERIFY2(QRegularExpression("^/tmp/shared/work-[A-Za-z0-9]{6}$").match(path).hasMatch(),
             qPrintable(path));
    struct stat info;
    QCOMPARE(::lstat(bytes(path).constData(), &info), 0);
    QCOMPARE(info.st_mode, mode_t(S_IFDIR | 0700));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(run->filePath("a.rgb"), path + "/a.rgb");

    // What the run left in it goes with it; what a link in it points at stays.
    QVERIFY(vexatest::writeFile(run->filePath("a.rgb"), Content));
    QVERIFY(QDir().mkpath(run->filePath("inner")));
    QVERIFY(vexatest::writeFile(run->filePath("inner/b"), Content));
    QVERIFY(QFile::link(Outside, run->filePath("link")));
    const QStringList outside = tree(Outside);
    run.reset();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(tree(Outside), outside);
}

void TestRunFolder::leftovers_data()
{
    QTest::addColumn<Thing>("thing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    QTest::newRow("ended run of mine") << Thing::EndedRunOfMine << "work-a1B2c3" << true;
    QTest::newRow("live run in this process") << Thing::LiveRunInThisProcess << QString() << false;
    QTest::newRow("live run in another process")
        << Thing::LiveRunInAnotherProcess << "work-Live01" << false;
    QTest::newRow("another user's folder") << Thing::OthersFolder << "work-n0body" << false;
    QTest::newRow("link to a folder of mine")
        << Thing::LinkToFolderOfMine << "work-L1nked" << false;
    QTest::newRow("file of mine") << Thing::FileOfMine << "work-f1le00" << false;
    QTest::newRow("shorter name") << Thing::ShorterName << "work-abcde" << false;
    QTest::newRow("longer name") << Thing::LongerName << "work-abcdefg" << false;
    QTest::newRow("other prefix") << Thing::OtherPrefix << "works-abcdef" << false;
}

void TestRunFolder::leftovers()
{
    QFETCH(Thing, thing);
    QFETCH(QString, name);
    QFETCH(bool, removed);
    std::unique_ptr<RunFolder> live;
    std::unique_ptr<vexatest::HeldStep> other;
    QString path = Shared + '/' + name;
    const QByteArray raw = bytes(path);
    const QByteArray outside = bytes(Outside);
    switch (thing) {
    case Thing::LiveRunInThisProcess:
        live = std::make_unique<RunFolder>(Prefix);
        path = live->path();
        QVERIFY(vexatest::writeFile(live->filePath("page"), Content));
        break;
    case Thing::OthersFolder:
        QVERIFY(vexatest::asOtherUser([raw] { return ::mkdir(raw.constData(), 0700) == 0; }));
        break;
    case Thing::LinkToFolderOfMine:
        QVERIFY(QFile::link(Outside, path));
        break;
    case Thing::FileOfMine:
        QVERIFY(vexatest::writeFile(path, Content));
        break;
    default:
        // A folder as a run leaves it: pages, a folder inside, a link out.
        QVERIFY(QDir().mkpath(path + "/inner"));
        QCOMPARE(::chmod(raw.constData(), 0700), 0);
        QVERIFY(vexatest::writeFile(path + "/page", Content));
        QVERIFY(vexatest::writeFile(path + "/inner/page", Content));
        QVERIFY(QFile::link(Outside, path + "/link"));
        if (thing == Thing::LiveRunInAnotherProcess) {
            other = lockInAnotherProcess(path);
            QCOMPARE(other->result, 1);
        }
        break;
    }
    const QStringList before = tree(path);
    const QStringList outsideBefore = tree(Outside);

    const RunFolder next(Prefix);
    QVERIFY(next.isValid());
    QVERIFY(next.path() != path);
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
    if (!removed)
        QCOMPARE(tree(path), before);
    QCOMPARE(tree(Outside), outsideBefore);
}

void TestRunFolder::noFolderWhereNoneCanBeMade()
{
    const RunFolder missing(QStringLiteral("/tmp/no/such/folder/work"));
    QVERIFY(!missing.isValid());
    QCOMPARE(missing.path(), QString());
}

void TestRunFolder::namesNotedOutside_data()
{
    QTest::addColumn<bool>("exfat");
    QTest::addColumn<bool>("committed");
    QTest::newRow("tmpfs, killed before the commit") << false << false;
    QTest::newRow("tmpfs, killed after the commit") << false << true;
    // No rename that never replaces, no links.
    QTest::newRow("exFAT, killed before the commit") << true << false;
    QTest::newRow("exFAT, killed after the commit") << true << true;
}

// A run noted the names it made in a folder outside, then was killed; by
// the next start some of them have changed. What is still the run's own
// goes; before the commit the older files go back to their own names where
// those are free, after it the save stays and only the older files' second
// names go. An older file is never lost for a name someone else took.
void TestRunFolder::namesNotedOutside()
{
    QFETCH(bool, exfat);
    QFETCH(bool, committed);
    const QString out = outFolder(exfat);
    QVERIFY(!out.isEmpty());
    QVERIFY(QDir().mkpath(out + "/made"));
    const auto make = [&](const QString &name, const QByteArray &content) {
        return vexatest::writeFile(out + "/" + name, content);
    };
    // The run's hidden files; backups whose own name is free, holds the new
    // document or holds someone else's file; the folder the run made.
    QVERIFY(make(".vexa-hidden1", "a page being written\n"));
    QVERIFY(make(".vexa-swapped", "a page being written\n"));
    QVERIFY(make(".vexa-linked", "a page being written\n"));
    QVERIFY(make(".vexa-backup1", "the older document\n"));
    QVERIFY(make(".vexa-backup2", "the older report\n"));
    QVERIFY(make(".vexa-backup3", "the older letter\n"));
    QVERIFY(make("report.pdf", "the new report\n"));
    QVERIFY(make("made/page.jpg", "a new page\n"));

    const QString ended = Shared + "/work-k1lled";
    QCOMPARE(::mkdir(bytes(ended).constData(), 0700), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        // Killed: the record is never taken away.
        auto *names = new vexa::OutsideNames(ended);
        const auto identity = [&](const QString &name, struct stat &info) {
            return ::lstat(bytes(out + "/" + name).constData(), &info) == 0;
        };
        struct stat info;
        bool noted = identity("made", info) &&
                     names->noteFolder(bytes(out + "/made"), info.st_dev, info.st_ino) &&
                     identity("made/page.jpg", info) &&
                     names->noteTarget(bytes(out + "/made/page.jpg"), info.st_dev, info.st_ino);
        for (const char *name : {".vexa-hidden1", ".vexa-swapped", ".vexa-linked", ".vexa-backup1",
                                 ".vexa-backup2", ".vexa-backup3"}) {
            const QByteArray original =
                qstrcmp(name, ".vexa-backup1") == 0   ? bytes(out + "/doc.pdf")
                : qstrcmp(name, ".vexa-backup2") == 0 ? bytes(out + "/report.pdf")
                : qstrcmp(name, ".vexa-backup3") == 0 ? bytes(out + "/letter.pdf")
                                                      : QByteArray();
            noted = noted && identity(name, info) &&
                    names->note(bytes(out + "/" + name), info.st_dev, info.st_ino, original);
        }
        noted = noted && identity("report.pdf", info) &&
                names->noteTarget(bytes(out + "/report.pdf"), info.st_dev, info.st_ino) &&
                (!committed || names->noteCommitted());
        ::_exit(noted ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(run, &status, 0), run);
    QCOMPARE(status, 0);
    // Since then: another file at one name, a link at another (where the
    // file system has links), someone else's letter at a backup's own name.
    QVERIFY(QFile::remove(out + "/.vexa-swapped"));
    QVERIFY(make(".vexa-swapped", "someone else's\n"));
    QVERIFY(make("letter.pdf", "someone else's letter\n"));
    QMap<QString, QByteArray> left{{".vexa-swapped", "someone else's\n"},
                                   {"letter.pdf", "someone else's letter\n"}};
    if (committed) {
        left.insert("report.pdf", "the new report\n");
        left.insert("made/", QByteArray());
        left.insert("made/page.jpg", "a new page\n");
    } else {
        left.insert("doc.pdf", "the older document\n");
        left.insert("report.pdf", "the older report\n");
        left.insert(".vexa-backup3", "the older letter\n");
    }
    if (!exfat) {
        QVERIFY(QFile::rename(out + "/.vexa-linked", Outside + "/linked"));
        QVERIFY(QFile::link(Outside + "/linked", out + "/.vexa-linked"));
        left.insert(".vexa-linked", "a page being written\n");
    }

    const RunFolder next(Prefix);
    QVERIFY(next.isValid());
    QVERIFY(!QFileInfo::exists(ended));
    QCOMPARE(vexatest::folderContents(out), left);
    QVERIFY(exfat || QFileInfo(out + "/.vexa-linked").isSymLink());
}

void TestRunFolder::namesBeingMade_data()
{
    QTest::addColumn<bool>("exfat");
    QTest::addColumn<QString>("made"); // what is at the name at the next start
    QTest::addColumn<bool>("removed");
    for (const bool exfat : {false, true}) {
        const QByteArray on = exfat ? " on exFAT" : " on tmpfs";
        QTest::newRow("empty file made right after the note" + on) << exfat << "empty file" << true;
        QTest::newRow("empty folder made right after the note" + on)
            << exfat << "empty folder" << true;
        QTest::newRow("file with bytes" + on) << exfat << "file with bytes" << false;
    }
    QTest::newRow("link to an empty file") << false << "link" << false;
    QTest::newRow("folder with a file in it") << false << "full folder" << false;
    QTest::newRow("empty file made seconds before the note")
        << false << "older empty file" << false;
    QTest::newRow("empty file someone else made first") << false << "not made" << false;
}

// A run noted that it was about to make a name, made it (or not) and was
// killed before it could note what the name holds. At the next start the
// name goes only when it is what the run's create left then: an empty file
// or folder of that moment, never a link, anything with content, or what
// was there before the note.
void TestRunFolder::namesBeingMade()
{
    QFETCH(bool, exfat);
    QFETCH(QString, made);
    QFETCH(bool, removed);
    const QString out = outFolder(exfat);
    QVERIFY(!out.isEmpty());
    QVERIFY(QDir().mkpath(out));
    const QString name = out + "/doc.pdf";
    const QByteArray path = bytes(name);
    if (made == "older empty file") {
        QVERIFY(vexatest::writeFile(name, QByteArray()));
        // Past the file systems' coarsest time step.
        QTest::qSleep(3100);
    }

    const QString ended = Shared + "/work-k1lled";
    QCOMPARE(::mkdir(bytes(ended).constData(), 0700), 0);
    const bool folder = made.endsWith("folder");
    const pid_t run = ::fork();
    if (run == 0) {
        auto *names = new vexa::OutsideNames(ended);
        bool done = names->noteMaking(path, folder);
        if (made == "not made") {
            done = done && vexatest::writeFile(name, QByteArray()) &&
                   ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL, 0600) < 0 &&
                   names->noteNotMade(path);
        } else if (made == "link") {
            done = done && vexatest::writeFile(Outside + "/empty", QByteArray()) &&
                   ::symlink(bytes(Outside + "/empty").constData(), path.constData()) == 0;
        } else if (folder) {
            done = done && ::mkdir(path.constData(), 0777) == 0 &&
                   (made != "full folder" || vexatest::writeFile(name + "/page", "a page\n"));
        } else if (made != "older empty file") {
            done = done && ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL, 0600) >= 0 &&
                   (made != "file with bytes" || vexatest::writeFile(name, "the user's\n"));
        }
        ::_exit(done ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(run, &status, 0), run);
    QCOMPARE(status, 0);
    const QMap<QString, QByteArray> before = vexatest::folderContents(out);
    QVERIFY(!before.isEmpty());

    const RunFolder next(Prefix);
    QVERIFY(next.isValid());
    QVERIFY(!QFileInfo::exists(ended));
    const QMap<QString, QByteArray> none;
    QCOMPARE(vexatest::folderContents(out), removed ? none : before);
    if (made == "link")
        QVERIFY(QFileInfo::exists(Outside + "/empty"));
}

// A private process table: the FUSE daemon of the exFAT stick ends with the
// test.
VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestRunFolder)
#include "tst_runfolder.moc"
