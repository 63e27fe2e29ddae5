// File utilities: folders, joins, copies, listings and buffer writes on real
// files in a private temporary folder.
#include "utils.h"
#include "vexatest.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Collects what the process writes on standard output meanwhile.
class StdoutCapture
{
public:
    // Works on the descriptor, not the stream, so output from printf and from direct writes to
    // descriptor 1 is caught alike. The flush comes first, or text buffered earlier would land in
    // the capture.
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    // Puts standard output back when a failed check leaves the test before finish() is called.
    ~StdoutCapture() { finish(); }
    // Ends the capture and returns the text. Later calls, the destructor's included, find m_file
    // null and change nothing.
    QByteArray finish()
    {
        if (m_file) {
            // Text still in the stream's buffer must go out while descriptor 1 points at the
            // temporary file; after the dup2 it would reach the real output.
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            // The redirected descriptor shares its file position with m_file, so after the writes
            // it stands at the end and reading has to start over.
            std::rewind(m_file);
            char block[4096];
            std::size_t got;
            while ((got = std::fread(block, 1, sizeof block, m_file)) > 0)
                m_text.append(block, int(got));
            std::fclose(m_file);
            m_file = nullptr;
        }
        return m_text;
    }

private:
    // Null once the capture has ended.
    FILE *m_file = nullptr;
    // A duplicate of the original standard output, closed when that is restored.
    int m_saved = -1;
    QByteArray m_text;
};

// Keeps every file this process writes below a size, so writes fail part way.
class FileSizeLimit
{
public:
    // The limit holds for the whole process until the object is destroyed, so files a test needs
    // in full have to be written before it is created.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with an error that the tested code can report.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Just the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

using vexatest::readFile;
using vexatest::writeFile;

// The i / 251 term keeps blocks from being alike. Without it the bytes would repeat every 256;
// with it, byte 0 is 0 and byte 8192 is 32, so a block copied twice or out of order is noticed.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Gives the path in the encoding the file system calls expect. The tests use c_str() on the
// returned temporary, which lives until the end of the full expression and so through the call.
std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Keeps the order of the entries, which enumDirectory checks.
QStringList toList(const std::vector<std::string> &paths)
{
    QStringList list;
    for (const std::string &path : paths)
        list << QString::fromStdString(path);
    return list;
}

} // namespace

// Each test, and each data row, starts in an empty m_dir that is also the current folder, so
// relative paths in the rows resolve there. Files made by one row are gone before the next.
class TestFileUtils : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Where the process was before init() moved it; cleanup() goes back there.
    QString m_savedCwd;

    QString at(const QString &relative) const { return m_dir.path() + "/" + relative; }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // This removes the folder itself along with its contents, so it is made again under the
        // same path on the next line.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        // Has to be read before setCurrent, or cleanup() would return to the temporary folder.
        m_savedCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }
    void cleanup() { QDir::setCurrent(m_savedCwd); }

    // The function works on the text of the path; the files need not exist. A name without a slash
    // belongs to ".", and trailing or doubled slashes do not count as a level of their own.
    void fileDirectory_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("nested") << "a/b/c"
                                << "a/b";
        QTest::newRow("absolute") << "/tmp/a/b.txt"
                                  << "/tmp/a";
        QTest::newRow("bare name") << "abc"
                                   << ".";
        QTest::newRow("empty") << ""
                               << ".";
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("below root") << "/a"
                                    << "/";
        QTest::newRow("trailing slash") << "a/b/"
                                        << "a";
        QTest::newRow("doubled slash") << "a//b"
                                       << "a";
    }
    void fileDirectory()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QCOMPARE(QString::fromStdString(helper::get_file_directory(local(path).c_str())), folder);
    }

    // "@" stands for the temporary folder; relative paths start in it too.
    void createDirectory_data()
    {
        // regularFile is created before the call, printed is the exact standard output expected,
        // and folders must exist afterwards.
        QTest::addColumn<QString>("regularFile");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QStringList>("folders");

        QTest::newRow("all parents missing")
            << ""
            << "@/a/b/c" << true << "" << QStringList{"a", "a/b", "a/b/c"};
        QTest::newRow("trailing slash") << ""
                                        << "@/a/b/" << true << "" << QStringList{"a", "a/b"};
        QTest::newRow("doubled slash") << ""
                                       << "@/a//b" << true << "" << QStringList{"a", "a/b"};
        QTest::newRow("relative") << ""
                                  << "a/b" << true << "" << QStringList{"a", "a/b"};
        QTest::newRow("existing") << ""
                                  << "@" << true << "" << QStringList{};
        QTest::newRow("root") << ""
                              << "/" << true << "" << QStringList{};
        // A path without a slash is refused, although the relative "a/b" above is accepted.
        QTest::newRow("bare name") << ""
                                   << "abc" << false << "dir is not directory!/n" << QStringList{};
        QTest::newRow("empty") << ""
                               << "" << false << "dir is not directory!/n" << QStringList{};
        QTest::newRow("parent is a file")
            << "f"
            << "@/f/sub" << false << "@/f/sub created failed!/n@/f/sub created failed!/n"
            << QStringList{};
        QTest::newRow("path is a file")
            << "f"
            << "@/f" << false << "@/f created failed!/n" << QStringList{};
        // Here f, f/x and f/x/y all fail, and each failure prints the full path once, hence three
        // messages. "@/f/sub" fails at two levels and prints two, "@/f" just one.
        QTest::newRow("walk goes on past a failure")
            << "f"
            << "@/f/x/y" << false
            << "@/f/x/y created failed!/n@/f/x/y created failed!/n@/f/x/y created failed!/n"
            << QStringList{};
    }
    void createDirectory()
    {
        QFETCH(QString, regularFile);
        QFETCH(QString, path);
        QFETCH(bool, result);
        QFETCH(QString, printed);
        QFETCH(QStringList, folders);
        if (!regularFile.isEmpty())
            QVERIFY(writeFile(at(regularFile), "x"));
        // The real folder is known only at run time, so the marker is replaced in the path and in
        // the expected output alike.
        path.replace("@", m_dir.path());
        printed.replace("@", m_dir.path());

        StdoutCapture capture;
        const bool made = helper::create_directory(local(path).c_str());
        // finish() restores standard output before the comparison, so a failure report is not
        // swallowed by the capture.
        QCOMPARE(QString::fromLocal8Bit(capture.finish()), printed);
        QCOMPARE(made, result);
        for (const QString &folder : folders)
            QVERIFY2(QFileInfo(at(folder)).isDir(), qPrintable(folder));

        // A second call finds everything in place and stays silent.
        if (result) {
            StdoutCapture again;
            QVERIFY(helper::create_directory(local(path).c_str()));
            QCOMPARE(again.finish(), QByteArray());
        }
    }

    // 40 names of 60 characters, each with a slash, add 2440 characters to the temporary folder's
    // path. Each name alone stays well below the usual limit of 255, so the total length is what
    // is tried.
    void createDirectoryLongPath()
    {
        QString path = m_dir.path();
        for (int i = 0; i < 40; ++i)
            path += "/" + QString(60, QChar('a' + i % 26));
        QVERIFY(path.size() > 2400);
        QVERIFY(helper::create_directory(local(path).c_str()));
        QVERIFY(QFileInfo(path).isDir());
    }

    // Only the folders above the last component are made; the file itself is not.
    void createFileDirectory()
    {
        QVERIFY(helper::create_file_directory(local(at("d/e/f.txt")).c_str()));
        QVERIFY(QFileInfo(at("d/e")).isDir());
        QVERIFY(!QFileInfo::exists(at("d/e/f.txt")));
    }

    // A string column cannot carry a null pointer, so hasName false stands for one.
    void combinePathFile_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("hasName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("joined");
        QTest::newRow("plain") << "/tmp/a" << true << "b.xml"
                               << "/tmp/a/b.xml";
        QTest::newRow("folder with slash") << "/tmp/a/" << true << "b.xml"
                                           << "/tmp/a/b.xml";
        // Blanks at the start of the name and one slash after them are dropped. The next row shows
        // that a second slash is kept.
        QTest::newRow("blank and slash") << "/tmp/a" << true << " /b.xml"
                                         << "/tmp/a/b.xml";
        QTest::newRow("one slash dropped") << "/tmp/a" << true << "//b.xml"
                                           << "/tmp/a//b.xml";
        // An empty folder adds no slash; otherwise the name would turn into an absolute path.
        QTest::newRow("empty folder") << "" << true << "b.xml"
                                      << "b.xml";
        QTest::newRow("null name") << "/tmp/a" << false << ""
                                   << "/tmp/a/";
        QTest::newRow("blank name") << "/tmp/a" << true << "   "
                                    << "/tmp/a/";
        QTest::newRow("empty folder, null name") << "" << false << ""
                                                 << "";
    }
    void combinePathFile()
    {
        QFETCH(QString, dir);
        QFETCH(bool, hasName);
        QFETCH(QString, name);
        QFETCH(QString, joined);
        // Owns the characters that the pointer passed below refers to.
        const std::string nameText = local(name);
        const std::string result =
            helper::combine_path_file(local(dir).c_str(), hasName ? nameText.c_str() : nullptr);
        QCOMPARE(QString::fromStdString(result), joined);
    }

    // The sizes surround the 8192-byte block: nothing to copy, less than a block, one block with
    // no rest, and 24593 bytes, which is three blocks and 17 bytes. An empty source must still
    // produce an empty file.
    void copyFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("exactly one block") << 8192;
        QTest::newRow("blocks and a rest") << 3 * 8192 + 17;
    }
    void copyFile()
    {
        QFETCH(int, size);
        const QByteArray content = pattern(size);
        QVERIFY(writeFile(at("src.bin"), content));
        // Neither "new" nor "new/deep" exists yet; the copy has to create both.
        QVERIFY(helper::copy_file(local(at("src.bin")).c_str(),
                                  local(at("new/deep/dst.bin")).c_str(), false));
        QCOMPARE(readFile(at("new/deep/dst.bin")), content);
        QCOMPARE(readFile(at("src.bin")), content);
    }

    // When the target is an existing folder, the copy goes into it under the source's own name.
    void copyFileIntoFolder()
    {
        QVERIFY(QDir().mkpath(at("in")) && QDir().mkpath(at("out")));
        QVERIFY(writeFile(at("in/page.jpg"), "jpeg bytes"));
        QVERIFY(
            helper::copy_file(local(at("in/page.jpg")).c_str(), local(at("out")).c_str(), true));
        QCOMPARE(readFile(at("out/page.jpg")), QByteArray("jpeg bytes"));
    }

    void copyFileOverwrite_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("truncated in place") << false;
        QTest::newRow("deleted and made anew") << true;
    }
    void copyFileOverwrite()
    {
        QFETCH(bool, overwrite);
        QVERIFY(writeFile(at("src"), "new"));
        // The old content has 14 bytes and the new one 3, so a target that is written over without
        // being cut would keep a tail.
        QVERIFY(writeFile(at("dst"), "old and longer"));
        // A second name of the old target shows whether it was truncated
        // (same file) or replaced (a new file).
        QCOMPARE(::link(local(at("dst")).c_str(), local(at("other")).c_str()), 0);
        QVERIFY(helper::copy_file(local(at("src")).c_str(), local(at("dst")).c_str(), overwrite));
        QCOMPARE(readFile(at("dst")), QByteArray("new"));
        QCOMPARE(readFile(at("other")),
                 overwrite ? QByteArray("old and longer") : QByteArray("new"));
    }

    void copyFileFailures()
    {
        // A missing source creates nothing, not even the destination's folder.
        QVERIFY(
            !helper::copy_file(local(at("missing")).c_str(), local(at("x/y/dst")).c_str(), true));
        // The source has to be checked before the target's folders are made, or "x" would be left
        // behind.
        QVERIFY(!QFileInfo::exists(at("x")));

        // A folder is no source.
        QVERIFY(QDir().mkpath(at("folder")));
        QVERIFY(!helper::copy_file(local(at("folder")).c_str(), local(at("dst")).c_str(), true));
        QVERIFY(!QFileInfo::exists(at("dst")));

        // A target that cannot be opened.
        QVERIFY(writeFile(at("src"), "data"));
        QVERIFY(writeFile(at("file"), "x"));
        // "file" is a regular file, so no folder can be made of it and a message is printed. The
        // capture only keeps that out of the test log.
        StdoutCapture quiet;
        QVERIFY(!helper::copy_file(local(at("src")).c_str(), local(at("file/dst")).c_str(), true));
        quiet.finish();
    }

    void copyFileWriteErrorIsReported()
    {
        // The 64 KiB source is written before the limit starts. The copy then hits the 10000-byte
        // limit part way, and the failed write has to reach the caller as false.
        QVERIFY(writeFile(at("src"), pattern(64 * 1024)));
        FileSizeLimit limit(10000);
        QVERIFY(!helper::copy_file(local(at("src")).c_str(), local(at("dst")).c_str(), true));
    }

    // Source and target are the same file, once by way of its folder and once by its own path.
    // Both calls must succeed without truncating or deleting it, since the content could not be
    // read again after that.
    void copyFileOntoItself()
    {
        QVERIFY(writeFile(at("page.jpg"), "keep me"));
        QVERIFY(
            helper::copy_file(local(at("page.jpg")).c_str(), local(m_dir.path()).c_str(), false));
        QCOMPARE(readFile(at("page.jpg")), QByteArray("keep me"));
        QVERIFY(
            helper::copy_file(local(at("page.jpg")).c_str(), local(at("page.jpg")).c_str(), true));
        QCOMPARE(readFile(at("page.jpg")), QByteArray("keep me"));
    }

    void enumDirectory()
    {
        QVERIFY(QDir().mkpath(at("t/x/deeper")));
        QVERIFY(writeFile(at("t/x/y.txt"), "y"));
        QVERIFY(writeFile(at("t/x/deeper/d.txt"), "d"));
        QVERIFY(writeFile(at("t/z.txt"), "z"));
        const QString t = at("t");

        // The function appends to the list, so an entry that is already there must survive as the
        // first one.
        std::vector<std::string> list{"kept"};
        QVERIFY(helper::enum_directory(local(t).c_str(), list, true));
        QStringList found = toList(list);
        QCOMPARE(found.takeFirst(), QString("kept"));
        QStringList expected{t + "/x", t + "/x/y.txt", t + "/x/deeper", t + "/x/deeper/d.txt",
                             t + "/z.txt"};
        QStringList sorted = found;
        // The order of entries within a folder is up to the file system, so the full set is
        // compared sorted and the nesting is checked separately below.
        sorted.sort();
        std::sort(expected.begin(), expected.end());
        QCOMPARE(sorted, expected);
        // A folder comes right before what it holds.
        const int x = found.indexOf(t + "/x");
        const int deeper = found.indexOf(t + "/x/deeper");
        // d.txt is the sole entry of "deeper", so it must be the very next one.
        QVERIFY(x < deeper && found.indexOf(t + "/x/deeper/d.txt") == deeper + 1);
        // "x" holds three entries counting d.txt, and all of them must follow it before anything
        // from outside appears.
        const QStringList inX = found.mid(x + 1, 3);
        QVERIFY(inX.contains(t + "/x/y.txt") && inX.contains(t + "/x/deeper"));

        // Without recursion the folder "x" is listed but its contents are not.
        std::vector<std::string> flat;
        QVERIFY(helper::enum_directory(local(t).c_str(), flat, false));
        QStringList top = toList(flat);
        top.sort();
        QCOMPARE(top, (QStringList{t + "/x", t + "/z.txt"}));

        // Removing in reverse order empties the folder.
        for (auto entry = list.rbegin(); entry != list.rend() - 1; ++entry)
            QCOMPARE(std::remove(entry->c_str()), 0);
        // The loop above removes children before their folders, as std::remove takes only empty
        // ones. It stops short of the first entry, which is "kept" and not a path.
        QVERIFY(QDir(t).isEmpty());
    }

    // A link to a folder is listed as one entry and not entered, so "inner" must not appear.
    void enumDirectoryKeepsLinksShut()
    {
        QVERIFY(QDir().mkpath(at("outside/inner")));
        QVERIFY(QDir().mkpath(at("t")));
        QVERIFY(QFile::link(at("outside"), at("t/link")));
        std::vector<std::string> list;
        QVERIFY(helper::enum_directory(local(at("t")).c_str(), list, true));
        QCOMPARE(toList(list), QStringList{at("t/link")});
    }

    // A missing folder gives false and leaves the list as it was.
    void enumDirectoryMissing()
    {
        std::vector<std::string> list{"kept"};
        QVERIFY(!helper::enum_directory(local(at("missing")).c_str(), list, true));
        QCOMPARE(list, std::vector<std::string>{"kept"});
    }

    // The tree holds nested folders, files and a link leading out of it. The link must be removed
    // as a link; following it would delete "precious" as well.
    void deleteDirectory()
    {
        QVERIFY(QDir().mkpath(at("doc/Doc_0/Pages/Page_0")));
        QVERIFY(QDir().mkpath(at("doc/Doc_0/Res")));
        QVERIFY(writeFile(at("doc/OFD.xml"), "<ofd/>"));
        QVERIFY(writeFile(at("doc/Doc_0/Pages/Page_0/Content.xml"), "<page/>"));
        QVERIFY(writeFile(at("doc/Doc_0/Res/image_0.jpg"), "jpeg"));
        QVERIFY(QDir().mkpath(at("outside")));
        QVERIFY(writeFile(at("outside/precious"), "keep"));
        QVERIFY(QFile::link(at("outside"), at("doc/Doc_0/link")));

        QVERIFY(helper::delete_directory(local(at("doc")).c_str()));
        QVERIFY(!QFileInfo::exists(at("doc")));
        QCOMPARE(readFile(at("outside/precious")), QByteArray("keep"));
    }

    // A link to a folder goes; what it points at stays whole.
    void deleteDirectoryThroughLink()
    {
        QVERIFY(QDir().mkpath(at("target/sub")));
        QVERIFY(writeFile(at("target/a"), "a"));
        QVERIFY(writeFile(at("target/sub/b"), "b"));
        QVERIFY(QFile::link(at("target"), at("link")));

        QVERIFY(helper::delete_directory(local(at("link")).c_str()));
        // The target still exists, so a link left behind would also show in the exists() check
        // below; this one looks at the link itself.
        QVERIFY(!QFileInfo(at("link")).isSymLink());
        QVERIFY(!QFileInfo::exists(at("link")));
        QCOMPARE(readFile(at("target/a")), QByteArray("a"));
        QCOMPARE(readFile(at("target/sub/b")), QByteArray("b"));
    }

    void deleteFile()
    {
        QVERIFY(writeFile(at("f"), "x"));
        QVERIFY(helper::delete_file(local(at("f")).c_str()));
        QVERIFY(!QFileInfo::exists(at("f")));
        // Deleting a file that is no longer there is reported as a failure.
        QVERIFY(!helper::delete_file(local(at("f")).c_str()));
    }

    void writeBuffer()
    {
        // An existing longer, read-only file is replaced, not patched.
        QVERIFY(writeFile(at("buf"), pattern(5000)));
        QVERIFY(QFile::setPermissions(at("buf"), QFileDevice::ReadOwner));
        // 293 bytes starting at the pattern's byte 7, value 49, where the old file began with 0.
        // Neither the old start nor the rest of its 5000 bytes may remain.
        const QByteArray bytes = pattern(300).mid(7);
        QVERIFY(helper::write_buffer_to_file(local(at("buf")).c_str(), bytes.constData(),
                                             std::size_t(bytes.size())));
        QCOMPARE(readFile(at("buf")), bytes);

        // Unlike copy_file, this function does not create missing folders.
        QVERIFY(!helper::write_buffer_to_file(local(at("no/such/folder")).c_str(), "x", 1));
    }

    void writeBufferShortWriteIsReported()
    {
        const QByteArray bytes = pattern(64 * 1024);
        // 65536 bytes against a limit of 1000, so the write cannot complete and the result must be
        // false.
        FileSizeLimit limit(1000);
        QVERIFY(!helper::write_buffer_to_file(local(at("buf")).c_str(), bytes.constData(),
                                              std::size_t(bytes.size())));
    }

    // The number picks the case in the switch below, and the name must appear in the assertion
    // message. A new row therefore needs a case of its own.
    void nullArgumentsAreProgrammingErrors_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("function");
        QTest::newRow("get_file_directory") << 0 << "get_file_directory";
        QTest::newRow("create_directory") << 1 << "create_directory";
        QTest::newRow("combine_path_file") << 2 << "combine_path_file";
        QTest::newRow("copy_file") << 3 << "copy_file";
        QTest::newRow("enum_directory") << 4 << "enum_directory";
        QTest::newRow("delete_directory") << 5 << "delete_directory";
        // Here both pointers are valid and it is the size of 0 that must trip the assertion.
        QTest::newRow("write_buffer_to_file size 0") << 6 << "write_buffer_to_file";
    }
    void nullArgumentsAreProgrammingErrors()
    {
#ifdef NDEBUG
        // With NDEBUG, assert expands to nothing, so there would be no abort to observe.
        QSKIP("assertions are compiled out in this build");
#endif
        QFETCH(int, call);
        QFETCH(QString, function);
        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);
        // A failed assertion aborts the process, so each call runs in a child, with its error
        // output sent through the pipe to the parent. A child that comes through the call leaves
        // by _exit, which skips the destructors and so leaves the parent's temporary folder alone.
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeEnds[1], STDERR_FILENO);
            std::vector<std::string> list;
            switch (call) {
            case 0:
                helper::get_file_directory(nullptr);
                break;
            case 1:
                helper::create_directory(nullptr);
                break;
            case 2:
                helper::combine_path_file(nullptr, "x");
                break;
            case 3:
                helper::copy_file("/etc/hostname", nullptr, false);
                break;
            case 4:
                helper::enum_directory(nullptr, list, false);
                break;
            case 5:
                helper::delete_directory(nullptr);
                break;
            case 6:
                helper::write_buffer_to_file("/nonexistent/x", "x", 0);
                break;
            }
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        // The parent has closed its own writing end above; while that was open, read would not
        // report the end of the data. Reading until then also keeps the child from blocking on a
        // full pipe before waitpid.
        QByteArray message;
        char block[512];
        ssize_t got;
        while ((got = ::read(pipeEnds[0], block, sizeof block)) > 0)
            message.append(block, int(got));
        ::close(pipeEnds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A child that came through the call exited normally with 0 and fails here.
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        // The text must name the header and the function, so an abort from somewhere else does not
        // pass. On failure the child's whole output is shown.
        QVERIFY2(message.contains("utils.h: helper::" + function.toLatin1()), message.constData());
    }
};

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_inc_utils.moc"
