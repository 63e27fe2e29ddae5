// The model table and its lookups, the printer records and the manager's
// fresh table, the loop's wait and the folder helper.
#include "PrinterModelTable.h"
#include "PrinterRecords.h"
#include "TrdDeviceManage.h"
#include "UtilThreadBase.h"
#include "vexatest.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Checks parts of the print service that need neither CUPS nor a printer. The data-driven cases
// compare c_stModelInfoList with a hand-written copy of its rows, then look entries up by display
// name, port text and model code; both finders are judged against that same table, so a wrong row
// shows up in rows() first. The remaining cases build the manager's printer table from plain
// records, time WaitForSleep with a quit from another thread, and create folders on disk.
extern const char c_szLogFilePrefix[] = "log_test";

class TestModelTable : public QObject
{
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("pid");
        // The order is part of the check, as rows() compares by index: QX304 stands before QM300
        // although its usbPid is higher.
        const QList<QPair<QString, int>> rows = {
            {"QX410", 0x1061}, {"QX412", 0x1062}, {"QM410", 0x1063}, {"QM414", 0x1064},
            {"QM416", 0x1065}, {"QX300", 0x1066}, {"QX302", 0x1067}, {"QX304", 0x106A},
            {"QM300", 0x1068}, {"QM302", 0x1069}, {"QM304", 0x106B}, {"QM900", 0x1002}};
        // Row tags count from 1 while the row column counts from 0, so 1-QX410 tests index 0.
        for (int row = 0; row < rows.size(); ++row)
            QTest::addRow("%d-%s", row + 1, qPrintable(rows[row].first))
                << row << rows[row].first << rows[row].second;
    }
    void rows()
    {
        QFETCH(int, row);
        QFETCH(QString, code);
        QFETCH(int, pid);
        const stModelEntry &entry = c_stModelInfoList[row];
        QCOMPARE(QString(entry.modelCode), code);
        // Both names are derived from the code: QM414 gives "Vexa QM414" and "Vexa_QM414.ppd".
        QCOMPARE(QString(entry.displayName), "Vexa " + code);
        QCOMPARE(QString(entry.ppdFile), "Vexa_" + code + ".ppd");
        QCOMPARE(entry.usbVid, c_iPrinterVendorId);
        QCOMPARE(entry.usbPid, pid);
    }

    void displayNameLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row"); // -1: no match
        QTest::newRow("exact") << "Vexa QX410" << 0;
        QTest::newRow("other-case") << "vEXA qx410" << 0;
        QTest::newRow("last-row") << "VEXA QM900" << 11;
        // The whole name has to match apart from case; a shortened code or a second space is
        // enough to miss.
        QTest::newRow("code-prefix") << "Vexa QX41" << -1;
        QTest::newRow("double-space") << "Vexa  QX410" << -1;
        QTest::newRow("other-maker") << "Acme QX410" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void displayNameLookup()
    {
        QFETCH(QString, name);
        QFETCH(int, row);
        const stModelEntry *entry = FindModelByDisplayName(name);
        // The finder returns a pointer into the table, so subtracting the table's start gives the
        // row; a null result becomes -1.
        QCOMPARE(entry ? int(entry - c_stModelInfoList) : -1, row);
    }

    void portTextLookup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pid"); // 0: no match
        QTest::newRow("usb-port") << "Vexa/QX302?serial=AB12345678" << 0x1067;
        QTest::newRow("whole-uri") << "usb://Vexa/QM900?serial=1" << 0x1002;
        // A code counts only when a question mark follows it directly, so "QX3020?" does not pass
        // for QX302. Unlike in the display name, case matters here.
        QTest::newRow("no-question-mark") << "Vexa/QX302" << 0;
        QTest::newRow("longer-code") << "Vexa/QX3020?serial=1" << 0;
        QTest::newRow("lower-case") << "Vexa/qx302?serial=1" << 0;
        // Table order decides, not the place in the text.
        QTest::newRow("two-codes") << "QX302?a QX410?b" << 0x1061;
        QTest::newRow("network-host") << "192.168.1.20" << 0;
    }
    void portTextLookup()
    {
        QFETCH(QString, text);
        QFETCH(int, pid);
        const stModelEntry *entry = FindModelInPortText(text);
        QCOMPARE(entry ? entry->usbPid : 0, pid);
        if (entry)
            QCOMPARE(entry->usbVid, c_iPrinterVendorId);
    }

    void ppdFileLookup_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("ppdFile");
        QTest::newRow("exact") << "QX304"
                               << "Vexa_QX304.ppd";
        // Case is ignored as for display names, but the key here is the bare code.
        QTest::newRow("other-case") << "qm900"
                                    << "Vexa_QM900.ppd";
        QTest::newRow("unknown") << "QZ999"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void ppdFileLookup()
    {
        QFETCH(QString, code);
        QFETCH(QString, ppdFile);
        QCOMPARE(PpdFileForModelCode(code), ppdFile);
    }

    void freshTableHasInitialEntries()
    {
        stPrinterInfo usb;
        usb.name = "Q1";
        // In lower case, this shows that the model is carried over as given, not replaced by the
        // model table's spelling.
        usb.model = "vexa qx410";
        usb.connectType = 1;
        usb.port = "Vexa/QX410?serial=1";
        usb.uri = "usb://Vexa/QX410?serial=1";
        stPrinterInfo net = usb;
        net.name = "Q2";
        net.connectType = 2;
        net.port = "10.0.0.9";
        net.uri = "socket://10.0.0.9:9100";

        const QList<stPrinterManager> table = TrdDeviceManage::GetInitPrinterList({usb, net});
        QCOMPARE(table.size(), 2);
        for (int i = 0; i < table.size(); ++i) {
            const stPrinterInfo &expected = i == 0 ? usb : net;
            QCOMPARE(table[i].info.name, expected.name);
            QCOMPARE(table[i].info.model, expected.model);
            QCOMPARE(table[i].info.connectType, expected.connectType);
            QCOMPARE(table[i].info.port, expected.port);
            QCOMPARE(table[i].info.uri, expected.uri);
            const stPrinterState &state = table[i].state;
            // A fresh state has status 2, and the other fields checked here are zero or empty.
            // Number members without an initialiser would hold indeterminate values, so a field
            // added to the state needs its start value set.
            QCOMPARE(state.statusValue, 2);
            QVERIFY(state.errorList1.isEmpty() && state.errorList2.isEmpty());
            QCOMPARE(state.errorCount1 + state.errorCount2 + state.tonerType + state.spare, 0);
            QVERIFY(state.replyText1.isEmpty() && state.replyText2.isEmpty() &&
                    state.replyText3.isEmpty() && state.replyShortText1.isEmpty() &&
                    state.supplyText.isEmpty());
            for (quint64 value : state.supplyValues)
                QCOMPARE(value, quint64(0));
            QVERIFY(table[i].jobs.isEmpty());
        }

        const stPrinterInfo empty = TrdDeviceManage::InitStPrinterInfo();
        QVERIFY(empty.name.isEmpty() && empty.model.isEmpty() && empty.port.isEmpty() &&
                empty.uri.isEmpty());
        QCOMPARE(empty.connectType, 0);
    }

    void waitEndsEarlyOnQuit()
    {
        TrdDeviceManage manager;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!manager.WaitForSleep(100));
        // False means the time ran out. A wait shorter than one 500 ms slice must still last its
        // full 100 ms.
        QVERIFY(timer.elapsed() >= 100);

        // Quit set during a 3 s wait ends it at the next 500 ms slice.
        std::thread quitter([&manager] {
            // The quit arrives at about 200 ms from another thread, while the wait is running, and
            // is noticed at about 500 ms; the 2000 ms bound below leaves slack yet stays under the
            // full 3000 ms.
            QThread::msleep(200);
            manager.SlotThreadQuit();
        });
        timer.restart();
        QVERIFY(manager.WaitForSleep(3000));
        quitter.join();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

        // Once set, a wait returns at once.
        timer.restart();
        QVERIFY(manager.WaitForSleep(3000));
        QVERIFY(timer.elapsed() < 100);
    }

    void makePathExist()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString nested = dir.filePath("a/b/c");
        // Missing parents are created along the way; the second call shows that an existing folder
        // counts as success.
        QVERIFY(UtilThreadBase::MakePathExist(nested));
        QVERIFY(QFileInfo(nested).isDir());
        QVERIFY(UtilThreadBase::MakePathExist(nested));

        // A file where a folder belongs is moved aside, whole.
        QFile plain(dir.filePath("file"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("kept");
        plain.close();
        // The plain file is renamed to "file.untrusted-" plus a suffix and a folder takes over its
        // name, so the caller gets its path and the old content survives.
        QVERIFY(UtilThreadBase::MakePathExist(dir.filePath("file/sub")));
        QVERIFY(QFileInfo(dir.filePath("file/sub")).isDir());
        const QStringList aside = QDir(dir.path()).entryList({"file.untrusted-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(vexatest::readFile(dir.filePath(aside.first())), QByteArray("kept"));

        // Only below the system's temporary folder.
        QVERIFY(!UtilThreadBase::MakePathExist("/nonexistent-folder/sub"));
    }
};

QTEST_GUILESS_MAIN(TestModelTable)
#include "tst_printservice_model.moc"
