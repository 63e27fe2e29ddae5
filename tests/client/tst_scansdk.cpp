// The scanner session against the simulated backend from the build tree: the
// order of its signals, its page files and the calls it makes, read back from
// the backend's trace.
#include "vexascansdk.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sys/resource.h>

namespace
{

// VEXA_SIM_SANE has to be defined by the build as a string literal, since QStringLiteral accepts
// nothing else.
const QString SimLibrary = QStringLiteral(VEXA_SIM_SANE);

// Small pages: 20 x 30 mm at 100 dpi are 78 x 118 pixels, 27612 bytes, read
// in blocks of 10000, 10000 and 7612 bytes.
const char *const SmallPages = "read_bytes = 10000\n";
// Three bytes per pixel, as colour mode 2 delivers them. The progress values in the tests follow
// from it: 10000 of 27612 bytes is 36 percent, 20000 is 72.
constexpr qint64 SmallPage = 78 * 118 * 3;

// Settings for one small colour page from the given source: 0 is the flatbed, 1 the feeder and 2
// the automatic choice, as the rows of optionsSentInOrder show. 20 mm at 100 dpi is 78.7 pixels
// and 30 mm is 118.1, and the expected sizes round both down.
tagSettingInfo smallArea(uint8_t source)
{
    tagSettingInfo info;
    info.xEnd = 20;
    info.yEnd = 30;
    info.resolution = 100;
    info.colorMode = 2;
    info.feederEnabled = source;
    return info;
}

} // namespace

// Each test writes a configuration for the simulated backend, loads a session against it, and then
// compares three independent records: the signals received on the test's thread, the page files on
// disk and the backend's own trace. The configuration must be written before the session is used,
// because the environment variable set by configure() is how the backend finds it. Scanning takes
// two steps: StartScan() sends the options and starts the backend on the calling thread, then
// start() runs the thread that reads the pages. QtTest calls init() and cleanup() around every
// data row, so rows share no files.
class TestScanSdk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void jobSignalsAndPages_data();
    void jobSignalsAndPages();
    void cancelMidPage();
    void secondJobStartsAgainAtIndexZero();
    void pageFileCannotBeCreated();
    void plantedLinkIsNotFollowed();
    void pageFileCannotBeWritten();
    void newJobAfterPageFileError_data();
    void newJobAfterPageFileError();

    void optionsSentInOrder_data();
    void optionsSentInOrder();
    void startFailures_data();
    void startFailures();
    void startWithoutOpenDevice();

    void deviceList_data();
    void deviceList();
    void openAndFeederQuery();
    void unusableLibrary_data();
    void unusableLibrary();

private:
    // Replaces the whole configuration. The lines must end with a newline, because the trace
    // setting is appended directly after them.
    void configure(const QByteArray &lines);
    QStringList trace() const;
    void clearTrace() { QFile::remove(tracePath); }
    // A loaded session with the first device open.
    std::unique_ptr<VexaScanSDK> openSession();
    // Runs one job the way the main window does and records its signals;
    // page files from base(), or from jobBase when given.
    void runJob(VexaScanSDK &sdk, const tagSettingInfo &info, QStringList *events,
                const QString &jobBase = {});
    // The common start of the page file names; the session appends an underscore, the page index
    // and .rgb, giving vexascane_0.rgb for the first page.
    QString base() const { return dir->filePath("vexascane"); }
    qint64 pageFileSize(int index) const;

    // Holds the configuration, the trace and the page files of one test run, and deletes them all
    // when reset.
    std::unique_ptr<QTemporaryDir> dir;
    QString configPath;
    QString tracePath;
};

// The default configuration offers one scanner with a feeder, which is what tests that never call
// configure() run against.
void TestScanSdk::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    configPath = dir->filePath("sim.conf");
    tracePath = dir->filePath("trace.txt");
    configure("device = sim:0, feeder\n");
}

// The variable goes first, so that it does not outlive the file it names.
void TestScanSdk::cleanup()
{
    qunsetenv("VEXA_SANE_SIM_CONFIG");
    dir.reset();
}

void TestScanSdk::configure(const QByteArray &lines)
{
    QFile file(configPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines);
    file.write("trace = " + tracePath.toLocal8Bit() + "\n");
    file.close();
    // The variable belongs to the whole process, and the backend is loaded into this process, so
    // no child or argument is needed to pass the path on.
    qputenv("VEXA_SANE_SIM_CONFIG", configPath.toLocal8Bit());
}

// A trace file that does not exist reads as an empty list. After clearTrace() an empty result
// therefore means that the backend has recorded no call since.
QStringList TestScanSdk::trace() const
{
    QFile file(tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Returns -1 for a missing file, to keep it apart from a file that was created but has no bytes in
// it.
qint64 TestScanSdk::pageFileSize(int index) const
{
    const QFileInfo page(base() + QStringLiteral("_%1.rgb").arg(index));
    return page.exists() ? page.size() : -1;
}

// Returns null on any failure instead of using QVERIFY, which can only return from a void
// function. Callers check the pointer themselves.
std::unique_ptr<VexaScanSDK> TestScanSdk::openSession()
{
    auto sdk = std::make_unique<VexaScanSDK>(nullptr, SimLibrary);
    if (sdk->InitContext() != SANE_STATUS_GOOD)
        return nullptr;
    std::vector<SANE_Device> devices;
    if (sdk->GetAllDevice(devices) != SANE_STATUS_GOOD || devices.empty())
        return nullptr;
    if (sdk->OpenDev(devices.front()) != SANE_STATUS_GOOD)
        return nullptr;
    return sdk;
}

// A failed check in here returns only from this helper, not from the test, so callers have to ask
// QTest::currentTestFailed() before they trust the recorded events. The connections end with the
// local receiver, so a second job on the same session is not recorded twice.
void TestScanSdk::runJob(VexaScanSDK &sdk, const tagSettingInfo &info, QStringList *events,
                         const QString &jobBase)
{
    // Received on this thread through queued connections, as the main window
    // receives them.
    QObject receiver;
    // Set by the end signal, which is delivered on this thread, so a plain bool is enough.
    bool ended = false;
    const QString folder = dir->path() + "/";
    // The copy capture takes the pointer to the list, not the list, so the events still land in
    // the caller's list.
    connect(&sdk, &VexaScanSDK::sigPageProgressBack, &receiver,
            [=](int p) { *events << QStringLiteral("progress %1").arg(p); });
    connect(&sdk, &VexaScanSDK::sigPageCompleteBack, &receiver,
            [=](const QString &name, int w, int h) {
                QString shown = name;
                // Dropping the temporary folder, whose name differs in each run, leaves names that
                // can be compared with fixed text.
                shown.remove(folder);
                *events << QStringLiteral("page %1 %2x%3").arg(shown).arg(w).arg(h);
            });
    connect(&sdk, &VexaScanSDK::sigErrCallBack, &receiver,
            [=](int code) { *events << QStringLiteral("error %1").arg(code); });
    connect(&sdk, &VexaScanSDK::sigPageFileErrBack, &receiver, [=](const QString &name, int error) {
        *events << QStringLiteral("file %1 %2")
                       .arg(QString(name).remove(folder), QString::fromLatin1(strerror(error)));
    });
    connect(&sdk, &VexaScanSDK::sigJobCompleteBack, &receiver, [&] {
        *events << QStringLiteral("end");
        ended = true;
    });

    // Options and backend start happen here, before the thread exists. A refusal would show as the
    // return value and not as a signal.
    QCOMPARE(sdk.StartScan(info, (jobBase.isEmpty() ? base() : jobBase).toStdString()),
             int(SANE_STATUS_GOOD));
    sdk.start();
    // The waiting macro runs the event loop, without which the queued signals would not arrive and
    // ended would stay false.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    // The end signal is sent from within the running thread, so the thread may still be finishing
    // when it arrives. Waiting for it keeps the cancel below from overlapping with the job.
    QVERIFY(sdk.wait(5000));
    // Every job ends with a backend cancel, also a complete one.
    sdk.CancelScan();
    // Delivers whatever is still queued, so that a stray signal after the end shows up in the
    // comparison.
    QCoreApplication::processEvents();
}

void TestScanSdk::jobSignalsAndPages_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<qint64>>("sizes");  // of page files 0 and 1, -1 missing
    QTest::addColumn<QString>("fixtureShows"); // in the trace, proof the case was made

    const QString page0 = QStringLiteral("page vexascane_0.rgb 78x118");
    const QString page1 = QStringLiteral("page vexascane_1.rgb 78x118");
    const QStringList onePage = {"progress 0", "progress 36", "progress 72", "progress 100"};
    const QByteArray feeder = QByteArray("device = sim:0, feeder\npages = 2\n") + SmallPages;

    // Progress 0 comes once per job, not once per page: the second sheet begins at 36.
    QTest::newRow("two feeder sheets")
        << feeder << 1
        << (onePage +
            QStringList{page0, "progress 36", "progress 72", "progress 100", page1, "end"})
        << QList<qint64>{SmallPage, SmallPage} << "start -> GOOD";
    // Without read_bytes the 27612 bytes of a sheet arrive in a single read, so progress goes
    // straight to 100.
    QTest::newRow("one block per sheet")
        << QByteArray("device = sim:0, feeder\npages = 2\n") << 1
        << QStringList{"progress 0", "progress 100", page0, "progress 100", page1, "end"}
        << QList<qint64>{SmallPage, SmallPage} << "GOOD len=27612";
    // The flatbed gives one page although the configuration holds two sheets, so file 1 must not
    // appear.
    QTest::newRow("flatbed") << feeder << 0 << (onePage + QStringList{page0, "end"})
                             << QList<qint64>{SmallPage, -1} << "start -> GOOD";
    // The second read of the first page returns GOOD with no data. That must count neither as the
    // end of the page nor as progress, so the events equal those of the plain flatbed row.
    QTest::newRow("read of zero bytes")
        << feeder + "empty_read = 1:2\n"
        << 0 << (onePage + QStringList{page0, "end"}) << QList<qint64>{SmallPage, -1}
        << "read max=524288 -> GOOD len=0";
    // The 5000 bytes ahead of the page mark are to be dropped. If they were written, the file
    // would be 32612 bytes long, and counting them would shift the progress values.
    QTest::newRow("data before the first page mark")
        << feeder + "lead_bytes = 5000\n"
        << 0 << (onePage + QStringList{page0, "end"}) << QList<qint64>{SmallPage, -1}
        << "GOOD len=5000";
    // The jam comes after the last byte of sheet one, so that page is announced before the error.
    // Error numbers are SANE status values: 6 is JAMMED, 8 COVER_OPEN and 9 IO_ERROR.
    QTest::newRow("jam between sheets keeps the complete sheet")
        << feeder + "fail_after_sheet = 1:JAMMED\n"
        << 1 << (onePage + QStringList{page0, "error 6", "end"}) << QList<qint64>{SmallPage, -1}
        << "-> JAMMED";
    // fail_read counts sheet and read from 1, so 2:2 fails the second read of the second sheet.
    // One block of 10000 bytes is already on disk; the partial file stays, but no page signal
    // names it.
    QTest::newRow("jam within the second sheet")
        << feeder + "fail_read = 2:2:JAMMED\n"
        << 1 << (onePage + QStringList{page0, "progress 36", "error 6", "end"})
        << QList<qint64>{SmallPage, 10000} << "-> JAMMED";
    // The third read fails after two blocks, which leaves 20000 bytes in the file and progress at
    // 72.
    QTest::newRow("read error within the first sheet")
        << feeder + "fail_read = 1:3:IO_ERROR\n"
        << 1 << QStringList{"progress 0", "progress 36", "progress 72", "error 9", "end"}
        << QList<qint64>{20000, -1} << "-> IO_ERROR";
    // The query fails before a page file is created, so both sizes are -1, but after progress 0
    // has been sent.
    QTest::newRow("page status query fails")
        << feeder + "fail_option = 1001:COVER_OPEN\n"
        << 1 << QStringList{"progress 0", "error 8", "end"} << QList<qint64>{-1, -1}
        << "control_option 1001 get -> COVER_OPEN";
    // The parameters are read before progress 0 is sent, so the error is the first event. The end
    // signal still follows, as it does after every failure here.
    QTest::newRow("parameters cannot be read")
        << feeder + "fail_parameters = IO_ERROR\n"
        << 1 << QStringList{"error 9", "end"} << QList<qint64>{-1, -1}
        << "get_parameters -> IO_ERROR";
}

void TestScanSdk::jobSignalsAndPages()
{
    QFETCH(QByteArray, config);
    QFETCH(int, source);
    QFETCH(QStringList, events);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QString, fixtureShows);

    configure(config);
    auto sdk = openSession();
    QVERIFY(sdk);
    QStringList seen;
    runJob(*sdk, smallArea(uint8_t(source)), &seen);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, events);
    QCOMPARE(pageFileSize(0), sizes[0]);
    QCOMPARE(pageFileSize(1), sizes[1]);
    // Without this check a misspelt setting could leave the backend running normally, and a row
    // that expects ordinary pages would pass without testing its case.
    QVERIFY2(trace().join('\n').contains(fixtureShows), qPrintable(trace().join('\n')));
    sdk->CloseDev();
}

void TestScanSdk::cancelMidPage()
{
    // 50 x 50 mm at 100 dpi: 196 x 196 pixels in 29 blocks of 4096 bytes.
    configure("device = sim:0, feeder\nread_bytes = 4096\nread_delay_ms = 10\n");
    auto sdk = openSession();
    QVERIFY(sdk);
    tagSettingInfo info = smallArea(0);
    // 196 x 196 x 3 is 115248 bytes, a little over 28 blocks of 4096. With 10 ms per read the job
    // lasts long enough for a cancel to arrive in the middle.
    info.xEnd = info.yEnd = 50;
    VexaScanSDK *session = sdk.get();
    QObject canceller;
    // The canceller lives on the test's thread, so CancelScan() runs there while the session's
    // thread is reading, as when a user presses a button. Waiting for p above 0 makes sure that
    // page data has already arrived.
    connect(sdk.get(), &VexaScanSDK::sigPageProgressBack, &canceller, [session](int p) {
        if (p > 0)
            session->CancelScan();
    });
    QStringList seen;
    runJob(*sdk, info, &seen);
    if (QTest::currentTestFailed())
        return;

    // At least progress 0, one later progress value, the error and the end.
    QVERIFY(seen.size() >= 4);
    // Status 2 is SANE's CANCELLED: a cancelled job reports an error and then ends like any other.
    QCOMPARE(seen.mid(seen.size() - 2), (QStringList{"error 2", "end"}));
    QVERIFY2(seen.filter("page").isEmpty(), qPrintable(seen.join(", ")));
    QVERIFY(pageFileSize(0) > 0);
    QVERIFY(pageFileSize(0) < 196 * 196 * 3);
    const QStringList calls = trace();
    const int cancel = calls.indexOf("cancel");
    QVERIFY(cancel > 0);
    // The search starts at the first cancel and gives -1 when nothing matches, so the comparison
    // also fails if no read was cancelled.
    QVERIFY(calls.indexOf(QRegularExpression("read .* -> CANCELLED .*"), cancel) > cancel);
    sdk->CloseDev();
}

void TestScanSdk::secondJobStartsAgainAtIndexZero()
{
    configure(QByteArray("device = sim:0, feeder\npages = 2\n") + SmallPages);
    auto sdk = openSession();
    QVERIFY(sdk);
    QStringList first;
    runJob(*sdk, smallArea(1), &first);
    QCOMPARE(first.filter("page").size(), 2);

    // A smaller page from the flatbed: its file replaces the old page 0 whole.
    tagSettingInfo info = smallArea(0);
    info.xEnd = info.yEnd = 10; // 39 x 39 pixels
    QStringList second;
    runJob(*sdk, info, &second);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(second,
             (QStringList{"progress 0", "progress 100", "page vexascane_0.rgb 39x39", "end"}));
    // 4563 bytes against the 27612 of the earlier page 0: a file that was overwritten without
    // being shortened would keep its old size.
    QCOMPARE(pageFileSize(0), qint64(39 * 39 * 3));
    QCOMPARE(pageFileSize(1), SmallPage); // the earlier job's leftover is not touched
    sdk->CloseDev();
}

void TestScanSdk::pageFileCannotBeCreated()
{
    configure(QByteArray("device = sim:0, feeder\n") + SmallPages);
    auto sdk = openSession();
    QVERIFY(sdk);
    QVERIFY(QDir(dir->path()).mkdir("gone"));
    // Creating and removing the folder proves that its parent is writable, so the later ENOENT can
    // only come from the folder's absence.
    QVERIFY(QDir(dir->path()).rmdir("gone"));
    QObject receiver;
    QStringList seen;
    connect(sdk.get(), &VexaScanSDK::sigErrCallBack, &receiver,
            [&](int code) { seen << QStringLiteral("error %1").arg(code); });
    connect(sdk.get(), &VexaScanSDK::sigPageCompleteBack, &receiver,
            [&](const QString &name) { seen << "page " + name; });
    // Connected by hand instead of through runJob(), to check the full path and the raw errno
    // value that the signal carries.
    connect(sdk.get(), &VexaScanSDK::sigPageFileErrBack, &receiver,
            [&](const QString &name, int error) {
                seen << QStringLiteral("file %1 %2").arg(name).arg(error);
            });
    connect(sdk.get(), &VexaScanSDK::sigJobCompleteBack, &receiver, [&] { seen << "end"; });

    QCOMPARE(sdk->StartScan(smallArea(0), dir->filePath("gone/vexascane").toStdString()),
             int(SANE_STATUS_GOOD));
    sdk->start();
    QTRY_VERIFY(seen.contains("end"));
    QVERIFY(sdk->wait(5000));
    // The file signal comes before the general error, so a receiver already knows the name and
    // reason when the error arrives. Status 11 is SANE's ACCESS_DENIED.
    QCOMPARE(
        seen,
        (QStringList{
            QStringLiteral("file %1 %2").arg(dir->filePath("gone/vexascane_0.rgb")).arg(ENOENT),
            "error 11", "end"}));
    sdk->CancelScan();
    sdk->CloseDev();
}

// A symbolic link already stands where page 0 is to be written. The session must refuse the name,
// with the same status as for a file it cannot create, and must leave the link's target as it was.
void TestScanSdk::plantedLinkIsNotFollowed()
{
    configure(QByteArray("device = sim:0, feeder\n") + SmallPages);
    auto sdk = openSession();
    QVERIFY(sdk);
    const QString victim = dir->filePath("victim.txt");
    {
        // The inner block closes the file, so its text is on disk before the scan starts.
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QVERIFY(QFile::link(victim, dir->filePath("vexascane_0.rgb")));
    QObject receiver;
    QStringList seen;
    connect(sdk.get(), &VexaScanSDK::sigErrCallBack, &receiver,
            [&](int code) { seen << QStringLiteral("error %1").arg(code); });
    connect(sdk.get(), &VexaScanSDK::sigJobCompleteBack, &receiver, [&] { seen << "end"; });

    QCOMPARE(sdk->StartScan(smallArea(0), dir->filePath("vexascane").toStdString()),
             int(SANE_STATUS_GOOD));
    sdk->start();
    QTRY_VERIFY(seen.contains("end"));
    QVERIFY(sdk->wait(5000));
    QCOMPARE(seen, (QStringList{"error 11", "end"}));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    sdk->CancelScan();
    sdk->CloseDev();
}

void TestScanSdk::pageFileCannotBeWritten()
{
    // A full disk, made with a file size limit: the second block of the page
    // can be written only in part.
    configure(QByteArray("device = sim:0, feeder\n") + SmallPages);
    auto sdk = openSession();
    QVERIFY(sdk);
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // Only the soft limit is lowered, because an ordinary process may raise that again but not the
    // hard one. The limit covers every file this process writes, the backend's trace included.
    limited.rlim_cur = 15000;
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // EFBIG instead, which the session can report.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    QStringList seen;
    runJob(*sdk, smallArea(0), &seen);
    // Restored before any check can leave the test; a failure inside runJob() also comes back to
    // this point.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previousHandler);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(seen,
             (QStringList{"progress 0", "progress 36",
                          "file vexascane_0.rgb " + QString(strerror(EFBIG)), "error 9", "end"}));
    // The first block of 10000 bytes fits and the second is cut after 5000. Progress stops at 36
    // because the second block was not stored whole.
    QCOMPARE(pageFileSize(0), qint64(15000));
    sdk->CloseDev();
}

void TestScanSdk::newJobAfterPageFileError_data()
{
    QTest::addColumn<bool>("diskFull"); // else the page file's folder is missing
    QTest::newRow("page file cannot be created") << false;
    QTest::newRow("page file cannot be written") << true;
}

void TestScanSdk::newJobAfterPageFileError()
{
    // The session leaves the backend's job before its end; its cancel must
    // end that job, so that the next start is not refused as busy.
    QFETCH(bool, diskFull);
    configure(QByteArray("device = sim:0, feeder\n") + SmallPages);
    auto sdk = openSession();
    QVERIFY(sdk);
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    if (diskFull) {
        rlimit limited = before;
        limited.rlim_cur = 15000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    QStringList failed;
    // The missing folder is never created, so the page file fails at its creation; with the full
    // disk it fails in the second block instead.
    runJob(*sdk, smallArea(0), &failed, diskFull ? QString() : dir->filePath("gone/vexascane"));
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previousHandler);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(failed.filter("error").size(), 1);
    QVERIFY2(failed.filter("page").isEmpty(), qPrintable(failed.join(", ")));
    // An EOF or CANCELLED in the trace would mean that the backend's job had ended by itself, and
    // the next start would then prove nothing about the cancel.
    QVERIFY2(trace().filter(QRegularExpression("^read .* -> (EOF|CANCELLED)")).isEmpty(),
             "the backend's job must still be running when the session cancels it");

    QStringList next;
    runJob(*sdk, smallArea(0), &next);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(next, (QStringList{"progress 0", "progress 36", "progress 72", "progress 100",
                                "page vexascane_0.rgb 78x118", "end"}));
    // In the full disk case the failed job left 15000 bytes under this name, so the full size also
    // shows that the remainder was replaced.
    QCOMPARE(pageFileSize(0), SmallPage);
    sdk->CloseDev();
}

void TestScanSdk::optionsSentInOrder_data()
{
    QTest::addColumn<int>("colorMode");
    QTest::addColumn<int>("feederEnabled");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source");

    QTest::newRow("binary, flatbed") << 0 << 0 << "BINARY"
                                     << "Flatbed";
    QTest::newRow("gray, feeder") << 1 << 1 << "GRAY"
                                  << "Automatic Document Feeder";
    QTest::newRow("colour, automatic") << 2 << 2 << "COLOR"
                                       << "Auto Select";
    // Values outside the known range fall back to colour and automatic source.
    QTest::newRow("other values") << 200 << 9 << "COLOR"
                                  << "Auto Select";
}

void TestScanSdk::optionsSentInOrder()
{
    QFETCH(int, colorMode);
    QFETCH(int, feederEnabled);
    QFETCH(QString, mode);
    QFETCH(QString, source);

    auto sdk = openSession();
    QVERIFY(sdk);
    // Drops the calls made by loading and opening, so the trace can be compared as a whole and one
    // extra call would fail the test.
    clearTrace();
    tagSettingInfo info;
    info.xStart = 5;
    info.yStart = 7;
    info.xEnd = 105;
    info.yEnd = 207;
    info.resolution = 150;
    info.colorMode = uint8_t(colorMode);
    info.feederEnabled = uint8_t(feederEnabled);
    info.option5 = 2;
    info.option6 = 4;
    // The session's thread is not started: the options and the backend's start all belong to
    // StartScan().
    QCOMPARE(sdk->StartScan(info, base().toStdString()), int(SANE_STATUS_GOOD));
    // The end values go out as positions, not as widths: with a start of 5 and an end of 105,
    // option 10 receives 105 and not 100.
    const QStringList expected = {
        QStringLiteral("control_option 3 set \"%1\" -> GOOD").arg(mode),
        "control_option 1000 set null -> GOOD",
        QStringLiteral("control_option 13 set \"%1\" -> GOOD").arg(source),
        "control_option 4 set 150 -> GOOD",
        "control_option 5 set 2 -> GOOD",
        "control_option 6 set 4 -> GOOD",
        "control_option 8 set 5 -> GOOD",
        "control_option 9 set 7 -> GOOD",
        "control_option 10 set 105 -> GOOD",
        "control_option 11 set 207 -> GOOD",
        "start -> GOOD",
    };
    QCOMPARE(trace(), expected);
    sdk->CancelScan();
    sdk->CloseDev();
}

void TestScanSdk::startFailures_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("options"); // the options the backend saw, in order
    // Whether the backend's start was called at all, even if that call then failed.
    QTest::addColumn<bool>("started");

    const QList<int> all = {3, 1000, 13, 4, 5, 6, 8, 9, 10, 11};
    // Sending stops at the first refused option, so the list ends with the one that failed and no
    // start follows.
    QTest::newRow("option 13 fails")
        << QByteArray("device = sim:0, feeder\nfail_option = 13:DEVICE_BUSY\n") << 1 << 100
        << int(SANE_STATUS_DEVICE_BUSY) << QList<int>{3, 1000, 13} << false;
    QTest::newRow("feeder on a flatbed scanner")
        << QByteArray("device = sim:0, flatbed\n") << 1 << 100 << int(SANE_STATUS_INVAL)
        << QList<int>{3, 1000, 13} << false;
    QTest::newRow("resolution refused")
        << QByteArray("device = sim:0, feeder\n") << 0 << 1201 << int(SANE_STATUS_INVAL)
        << QList<int>{3, 1000, 13, 4} << false;
    // Here every option is accepted and only the start itself fails, so its status must come back
    // from StartScan().
    QTest::newRow("empty feeder") << QByteArray("device = sim:0, feeder\npages = 0\n") << 1 << 100
                                  << int(SANE_STATUS_NO_DOCS) << all << true;
    QTest::newRow("start fails") << QByteArray("device = sim:0, feeder\nfail_start = COVER_OPEN\n")
                                 << 0 << 100 << int(SANE_STATUS_COVER_OPEN) << all << true;
}

void TestScanSdk::startFailures()
{
    QFETCH(QByteArray, config);
    QFETCH(int, source);
    QFETCH(int, resolution);
    QFETCH(int, status);
    QFETCH(QList<int>, options);
    QFETCH(bool, started);

    configure(config);
    auto sdk = openSession();
    QVERIFY(sdk);
    clearTrace();
    tagSettingInfo info = smallArea(uint8_t(source));
    info.resolution = uint32_t(resolution);
    QCOMPARE(sdk->StartScan(info, base().toStdString()), status);

    QList<int> seen;
    // Matches calls that set an option and takes its number; reads of an option are left out.
    const QRegularExpression option("^control_option (\\d+) set");
    for (const QString &line : trace()) {
        const auto match = option.match(line);
        if (match.hasMatch())
            seen << match.captured(1).toInt();
    }
    QCOMPARE(seen, options);
    QCOMPARE(trace().filter(QRegularExpression("^start ")).size(), started ? 1 : 0);
    sdk->CancelScan();
    sdk->CloseDev();
}

// With the library loaded but no device open, every call must return without reaching the backend,
// cancel and close included. The empty trace proves it.
void TestScanSdk::startWithoutOpenDevice()
{
    VexaScanSDK sdk(nullptr, SimLibrary);
    QCOMPARE(sdk.InitContext(), int(SANE_STATUS_GOOD));
    clearTrace();
    QCOMPARE(sdk.StartScan(smallArea(0), base().toStdString()), int(SANE_STATUS_INVAL));
    QVERIFY(!sdk.IsDevHasADF());
    sdk.CancelScan();
    sdk.CloseDev();
    QCOMPARE(trace(), QStringList());
}

void TestScanSdk::deviceList_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("devices"); // name|vendor|model|type

    QTest::newRow("none") << QByteArray() << 0 << QStringList();
    // The second device names no model, so the backend fills in its own text.
    QTest::newRow("two") << QByteArray("device = usb:1, feeder, MX-1\ndevice = usb:2, flatbed\n")
                         << 0
                         << QStringList{"usb:1|Vexa|MX-1|multi-function peripheral",
                                        "usb:2|Vexa|simulated scanner|flatbed scanner"};
    QTest::newRow("listing fails")
        << QByteArray("device = usb:1, feeder\nfail_get_devices = IO_ERROR\n")
        << int(SANE_STATUS_IO_ERROR) << QStringList();
}

void TestScanSdk::deviceList()
{
    QFETCH(QByteArray, config);
    QFETCH(int, status);
    QFETCH(QStringList, devices);

    configure(config);
    VexaScanSDK sdk(nullptr, SimLibrary);
    QCOMPARE(sdk.InitContext(), int(SANE_STATUS_GOOD));
    // The list is appended to, not replaced.
    std::vector<SANE_Device> list(1, SANE_Device{"kept", "", "", ""});
    QCOMPARE(sdk.GetAllDevice(list), status);
    QStringList seen;
    for (const SANE_Device &d : list)
        seen << QStringLiteral("%1|%2|%3|%4").arg(d.name, d.vendor, d.model, d.type);
    // The entry placed in the list beforehand has to come first in every row, also when the
    // listing fails.
    QCOMPARE(seen, QStringList(QStringLiteral("kept|||")) + devices);
}

void TestScanSdk::openAndFeederQuery()
{
    configure("device = usb:1, feeder\ndevice = usb:2, flatbed\n");
    VexaScanSDK sdk(nullptr, SimLibrary);
    QCOMPARE(sdk.InitContext(), int(SANE_STATUS_GOOD));
    std::vector<SANE_Device> list;
    QCOMPARE(sdk.GetAllDevice(list), int(SANE_STATUS_GOOD));
    QCOMPARE(list.size(), size_t(2));

    QCOMPARE(sdk.OpenDev(list[0]), int(SANE_STATUS_GOOD));
    QVERIFY(sdk.IsDevHasADF());
    sdk.CloseDev();
    // Closing also ends the feeder answer, although the scanner just closed has a feeder.
    QVERIFY(!sdk.IsDevHasADF());
    QCOMPARE(sdk.OpenDev(list[1]), int(SANE_STATUS_GOOD));
    QVERIFY(!sdk.IsDevHasADF());
    sdk.CloseDev();

    // Refusals leave no device open.
    clearTrace();
    QCOMPARE(sdk.OpenDev(SANE_Device{nullptr, "Vexa", "x", "y"}), int(SANE_STATUS_INVAL));
    QCOMPARE(trace(), QStringList()); // the backend was not asked
    // Unlike the null name above, this is a name the session can pass on, one that the
    // configuration does not list.
    QCOMPARE(sdk.OpenDev(SANE_Device{"usb:9", "Vexa", "x", "y"}), int(SANE_STATUS_INVAL));
    QCOMPARE(sdk.StartScan(smallArea(0), base().toStdString()), int(SANE_STATUS_INVAL));
    // The configuration changes under a loaded session, so the device that opened a moment ago is
    // now refused as busy.
    configure("device = usb:1, feeder\nfail_open = DEVICE_BUSY\n");
    QCOMPARE(sdk.OpenDev(list[0]), int(SANE_STATUS_DEVICE_BUSY));
    QVERIFY(!sdk.IsDevHasADF());
    QCOMPARE(sdk.StartScan(smallArea(0), base().toStdString()), int(SANE_STATUS_INVAL));
    // None of the refused starts got as far as sending an option.
    QCOMPARE(trace().filter("control_option").size(), 0);
}

void TestScanSdk::unusableLibrary_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("missing") << QStringLiteral("no/such/sane-vexa.so");
    // A real SANE library, but not the maker's backend: no sane_vexa_* in it.
    QTest::newRow("without the entry points") << QStringLiteral("libsane.so.1");
}

void TestScanSdk::unusableLibrary()
{
    QFETCH(QString, library);
    // Moves the missing name into the temporary folder, where nothing of that name exists. The
    // other row keeps its bare name, so the loader searches for it in its usual places.
    if (library.startsWith("no/"))
        library = dir->filePath(library);

    {
        VexaScanSDK sdk(nullptr, library);
        QCOMPARE(sdk.InitContext(), int(SANE_STATUS_IO_ERROR));
        std::vector<SANE_Device> list(1, SANE_Device{"kept", "", "", ""});
        QCOMPARE(sdk.GetAllDevice(list), int(SANE_STATUS_IO_ERROR));
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(sdk.OpenDev(SANE_Device{"sim:0", "", "", ""}), int(SANE_STATUS_IO_ERROR));
        QVERIFY(!sdk.IsDevHasADF());
        // Listing and opening report IO_ERROR for want of a library, but a start reports INVAL,
        // just as it does with a loaded library and no open device.
        QCOMPARE(sdk.StartScan(smallArea(0), base().toStdString()), int(SANE_STATUS_INVAL));
        sdk.CancelScan();
        sdk.CloseDev();
    } // and the destructor calls nothing either

    // The failed load left a later session free to use the real backend.
    auto sdk = openSession();
    QVERIFY(sdk);
    QVERIFY(sdk->IsDevHasADF());
    sdk->CloseDev();
}

// The guiless main creates a QCoreApplication, so the test runs without a display and still has
// the event loop that queued signals need.
QTEST_GUILESS_MAIN(TestScanSdk)
#include "tst_scansdk.moc"
