// What a connection process keeps of its scans: the scan counter that names
// them and the page bookkeeping that its delete and abort requests go by.
// The connection's own functions run here in the test process, over a
// socket pair; a scan's data process is a real child reading from a handle
// that is no device, so its first record fails at once.
#include "daemonClient.h"
#include "scanProcess.h"
#include "vexatest.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using namespace daemontest;

namespace
{

// "/tmp/vexascandata_PID_COUNTER_PAGE.tmp" of this process.
QString pagePath(int counter, int page)
{
    return QString("/tmp/vexascandata_%1_%2_%3.tmp").arg(::getpid()).arg(counter).arg(page);
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("page") == 4;
}

} // namespace

class TestDaemonBookkeeping : public QObject
{
    Q_OBJECT
    ConnState state;
    int pair[2] = {-1, -1};

    // A scan start whose scanner start gave result, as the request does it;
    // the start reply's name and result.
    QString start(int32_t result, int32_t *replied)
    {
        int slot = -1;
        if (!reserveScan(&state, &slot) && result == SANE_STATUS_GOOD)
            result = SANE_STATUS_NO_MEM;
        VexaSocket none;
        std::memset(&none, 0, sizeof none);
        startScan(&state, pair[1], USB_SCAN, result, -1, none, slot);
        USBScanStartRes reply = zeroed<USBScanStartRes>();
        *replied = recvRecord(pair[0], &reply) ? reply.result : INT_MIN;
        return QString::fromLatin1(reply.fileName);
    }

private slots:
    void initTestCase() { watchDataProcesses(); }
    void init()
    {
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        initConnection(&state, ::geteuid());
        QVERIFY(state.shared);
    }
    void cleanup()
    {
        closeConnection(&state);
        ::close(pair[0]);
        ::close(pair[1]);
    }

    // The counter stops at its last value instead of wrapping round to
    // names it has handed out: every start from there on is refused.
    void spentCounterRefusesStarts()
    {
        state.filename_index = INT_MAX - 1;
        int32_t result = INT_MIN;
        const QString base = QString("/tmp/vexascandata_%1_").arg(::getpid());
        QCOMPARE(start(SANE_STATUS_IO_ERROR, &result), base + QString::number(INT_MAX - 1));
        QCOMPARE(result, int32_t(SANE_STATUS_IO_ERROR));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(start(SANE_STATUS_GOOD, &result), base + QString::number(INT_MAX));
            QCOMPARE(result, int32_t(SANE_STATUS_NO_MEM));
            QCOMPARE(state.filename_index, INT_MAX);
        }
        QVERIFY(staysSilent(pair[0], 100)); // no data process ran
    }

    // Scans whose pages the client has removed, by request or by itself,
    // leave the bookkeeping; the pages that are left stay the client's to
    // delete.
    void bookkeepingFollowsThePagesLeft()
    {
        const int scans = 300;
        for (int i = 0; i < scans; ++i) {
            int32_t result = INT_MIN;
            const QString base = start(SANE_STATUS_GOOD, &result);
            QCOMPARE(result, int32_t(SANE_STATUS_GOOD));
            QCOMPARE(base, pagePath(i, 0).chopped(6));
            USBScanRecordRes last;
            QVERIFY(recvRecord(pair[0], &last));
            QCOMPARE(last.result, int32_t(SANE_STATUS_IO_ERROR));
            // As if the scan had made two pages; every tenth scan's stay,
            // the client removes the others' itself.
            state.shared->pagesMade = 2;
            if (i % 10 == 0)
                QVERIFY(touch(pagePath(i, 0)) && touch(pagePath(i, 1)));
        }
        // Swept whenever it has doubled: never all 300, always the pages left.
        QVERIFY2(state.pageCounts.size() <= 64,
                 qPrintable(QString::number(state.pageCounts.size())));
        for (int i = 0; i < scans; i += 10)
            QCOMPARE(state.pageCounts.count(i), size_t(1));

        // A scan leaves once the last of its pages is deleted.
        const QByteArray first = pagePath(0, 0).toLatin1(), second = pagePath(0, 1).toLatin1();
        deleteOwnPageFile(&state, first.constData());
        QVERIFY(!QFileInfo::exists(pagePath(0, 0)));
        QCOMPARE(state.pageCounts.count(0), size_t(1));
        deleteOwnPageFile(&state, second.constData());
        QVERIFY(!QFileInfo::exists(pagePath(0, 1)));
        QCOMPARE(state.pageCounts.count(0), size_t(0));
        // A file at a page's name after that is not the connection's.
        QVERIFY(touch(pagePath(0, 0)));
        deleteOwnPageFile(&state, first.constData());
        QVERIFY(QFileInfo::exists(pagePath(0, 0)));
    }
};

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestDaemonBookkeeping)
#include "tst_daemonbookkeeping.moc"
