// The real service process while the CUPS queues change under it: dump
// clean-up, a shrinking and growing list, workers per index, a model change
// that is no change, a missing list, and the same printers in another order.
#include "privatecups.h"
#include "servicerun.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using printtest::PrinterListEntry;
using printtest::ServiceRun;

namespace
{

const QString UsbOne = "usb://Vexa/QX410?serial=S000000001";
const QString UsbThree = "usb://Vexa/QX304?serial=S000000003";

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("dump") == 4;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestServiceChanges : public QObject
{
    Q_OBJECT
    printtest::PrivateCups cups;

private slots:
    void initTestCase() { QVERIFY2(cups.start(), qPrintable(cups.error())); }
    void cleanupTestCase() { cups.stop(); }

    void followsTheQueues()
    {
        QVERIFY2(cups.addQueue("P1", UsbOne, "Vexa QX410"), qPrintable(cups.error()));
        QVERIFY2(cups.addQueue("P2", "socket://127.0.0.1:9100", "Vexa QM900"),
                 qPrintable(cups.error()));

        ServiceRun service;
        // Dumps left from an earlier run.
        const QString temp = service.tempFolder();
        QVERIFY(QDir().mkpath(temp));
        for (const char *name : {"P1.dat", "P2.dat", "old.dat", ".hidden.dat", "notes.txt"})
            QVERIFY(touch(temp + name));
        QVERIFY(QFile::link(temp + "old.dat", temp + "link.dat"));

        QVERIFY(service.start());
        QVERIFY(service.waitForPasses(1, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(service.listedCount(), 2, 3000);
        PrinterListEntry first = service.listed(0);
        QCOMPARE(first.name, QString("P1"));
        QCOMPARE(first.model, QString("Vexa QX410"));
        QCOMPARE(first.connectType, QString("1"));
        QCOMPARE(first.port, QString("Vexa/QX410?serial=S000000001"));
        QCOMPARE(first.uri, UsbOne);
        const PrinterListEntry second = service.listed(1);
        QCOMPARE(second.name, QString("P2"));
        QCOMPARE(second.model, QString("Vexa QM900"));
        QCOMPARE(second.connectType, QString("2"));
        QCOMPARE(second.port, QString("127.0.0.1"));
        QCOMPARE(second.uri, QString("socket://127.0.0.1:9100"));
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 2, 10000);
        // Only the dump of no listed queue goes; hidden files, links and
        // other names are not looked at. P1.dat is left out: the USB queue's
        // worker removes it whenever it finds no printer on the bus.
        QStringList files = filesIn(temp);
        files.removeAll("P1.dat");
        QCOMPARE(files, QStringList({".hidden.dat", "P2.dat", "link.dat", "notes.txt",
                                     "printerlist.ini", "service.hb"}));

        // Shrinks to one queue: Count 1, group 1 stays, workers stay, the
        // removed queue's dump goes while the socket queue's stays.
        QVERIFY(touch(temp + "P1.dat"));
        QVERIFY(cups.removeQueue("P1"));
        QTRY_COMPARE_WITH_TIMEOUT(service.listedCount(), 1, 8000);
        QCOMPARE(service.listed(0).name, QString("P2"));
        QCOMPARE(service.listed(1).name, QString("P2"));
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 2, 10000);
        QTRY_VERIFY(!QFile::exists(temp + "P1.dat"));
        QVERIFY(QFile::exists(temp + "P2.dat"));

        // Grows back: the worker of index 1 is there already.
        QVERIFY2(cups.addQueue("P1", UsbOne, "Vexa QX410"), qPrintable(cups.error()));
        QTRY_COMPARE_WITH_TIMEOUT(service.listedCount(), 2, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 2, 10000);

        // A third queue gets a third worker.
        QVERIFY2(cups.addQueue("P3", UsbThree, "Vexa QX304"), qPrintable(cups.error()));
        QTRY_COMPARE_WITH_TIMEOUT(service.listedCount(), 3, 8000);
        QCOMPARE(service.listed(2).name, QString("P3"));
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 3, 10000);

        // A new model under the same name and port is no change: the list is
        // not rewritten...
        QVERIFY(service.waitForPasses(1, 5000));
        const QDateTime written = service.listModified();
        QVERIFY2(cups.setModel("P1", "Vexa QX412"), qPrintable(cups.error()));
        QVERIFY(service.waitForPasses(3, 12000));
        QCOMPARE(service.listModified(), written);
        QCOMPARE(service.listed(0).model, QString("Vexa QX410"));
        // ...until it goes missing; then it is written again with what the
        // service lists now.
        QVERIFY(QFile::remove(service.listFile()));
        QTRY_COMPARE_WITH_TIMEOUT(service.listedCount(), 3, 8000);
        QCOMPARE(service.listed(0).model, QString("Vexa QX412"));

        // The same printers in another order: P1 and P3 swap devices.
        QVERIFY(cups.setUri("P1", UsbThree));
        QVERIFY(cups.setUri("P3", UsbOne));
        QTRY_COMPARE_WITH_TIMEOUT(service.listed(0).uri, UsbThree, 8000);
        QCOMPARE(service.listed(0).port, QString("Vexa/QX304?serial=S000000003"));
        QCOMPARE(service.listed(2).uri, UsbOne);
        QCOMPARE(service.listedCount(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 3, 10000);

        // Passes with queues come every 3 s plus the query time.
        const QList<qint64> passes = service.passTimes();
        for (int i = 1; i < passes.size(); ++i) {
            const qint64 gap = passes[i] - passes[i - 1];
            QVERIFY2(gap >= 3000 && gap < 5500, qPrintable(QString::number(gap)));
        }
        QVERIFY(service.running());
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestServiceChanges)
#include "tst_printservice_changes.moc"
