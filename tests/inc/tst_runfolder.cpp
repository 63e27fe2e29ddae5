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
    QDir(Shared).removeRecursively();
    QDir(Outside).removeRecursively();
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
    QTest::newRow("tmpfs") << false;
    // No rename that never replaces, no links.
    QTest::newRow("exFAT") << true;
}

// A run noted the names it made in a folder outside, then was killed; by
// the next start some of them have changed. What is still the run's own
// goes (a backup back to its own name when that is free); what is not stays.
void TestRunFolder::namesNotedOutside()
{
    QFETCH(bool, exfat);
    std::unique_ptr<vexatest::ExfatMount> stick;
    if (exfat) {
        stick = std::make_unique<vexatest::ExfatMount>(QStringLiteral("/tmp/stick"), 4);
        QVERIFY2(stick->isValid(), qPrintable(stick->failure()));
    }
    const QString out = exfat ? QStringLiteral("/tmp/stick/out") : Outside + "/out";
    QVERIFY(QDir().mkpath(out));
    const auto make = [&](const QString &name, const QByteArray &content) {
        return vexatest::writeFile(out + "/" + name, content);
    };
    // The run's hidden files, a backup whose own name is free and one whose
    // own name holds the new document.
    QVERIFY(make(".vexa-hidden1", "a page being written\n"));
    QVERIFY(make(".vexa-swapped", "a page being written\n"));
    QVERIFY(make(".vexa-linked", "a page being written\n"));
    QVERIFY(make(".vexa-backup1", "the older document\n"));
    QVERIFY(make(".vexa-backup2", "the older report\n"));
    QVERIFY(make("report.pdf", "the new report\n"));

    const QString ended = Shared + "/work-k1lled";
    QCOMPARE(::mkdir(bytes(ended).constData(), 0700), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        // Killed: the record is never taken away.
        auto *names = new vexa::OutsideNames(ended);
        bool noted = true;
        for (const char *name :
             {".vexa-hidden1", ".vexa-swapped", ".vexa-linked", ".vexa-backup1", ".vexa-backup2"}) {
            const QByteArray path = bytes(out + "/" + name);
            struct stat info;
            const QByteArray original =
                qstrcmp(name, ".vexa-backup1") == 0   ? bytes(out + "/doc.pdf")
                : qstrcmp(name, ".vexa-backup2") == 0 ? bytes(out + "/report.pdf")
                                                      : QByteArray();
            noted = noted && ::lstat(path.constData(), &info) == 0 &&
                    names->note(path, info.st_dev, info.st_ino, original);
        }
        ::_exit(noted ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(run, &status, 0), run);
    QCOMPARE(status, 0);
    // Since then: another file at one name, a link at another (where the
    // file system has links).
    QVERIFY(QFile::remove(out + "/.vexa-swapped"));
    QVERIFY(make(".vexa-swapped", "someone else's\n"));
    QMap<QString, QByteArray> left{{".vexa-swapped", "someone else's\n"},
                                   {"doc.pdf", "the older document\n"},
                                   {"report.pdf", "the new report\n"}};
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

// A private process table: the FUSE daemon of the exFAT stick ends with the
// test.
VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestRunFolder)
#include "tst_runfolder.moc"
