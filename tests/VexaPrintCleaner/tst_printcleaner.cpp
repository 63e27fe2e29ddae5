// The real queue remover against a private CUPS server: which queues go and
// which stay, and its exit status whatever CUPS does.
#include "privatecups.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace
{

struct Queue {
    QString name;
    QString uri;
    QString model;
};

const QString TempFolder = "/tmp/.vexa/VezerIdavaraDevidu/Temp/";

int runCleaner(const QString &lang = "C")
{
    // An empty value removes the variable, as environmentWith reads it. Without LC_ALL the
    // desktop's LANG alone decides the cleaner's language, and without CUPS_SERVER its CUPS calls
    // go to the default server, which is the private one here.
    return printtest::runTool(VEXA_PRINT_CLEANER, {}, {"LC_ALL=", "LANG=" + lang, "CUPS_SERVER="});
}

} // namespace

Q_DECLARE_METATYPE(QList<Queue>)

class TestPrintCleaner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void removes_data();
    void removes();
    void withoutCups();

private:
    printtest::PrivateCups cups;
};

void TestPrintCleaner::initTestCase()
{
    QVERIFY2(cups.start(), qPrintable(cups.error()));
}

void TestPrintCleaner::cleanup()
{
    // withoutCups leaves the server stopped, and the removal below needs it running.
    if (!cups.running())
        QVERIFY2(cups.start(), qPrintable(cups.error()));
    // The rows reuse queue names such as usbq, so each row has to begin with none left over.
    for (const QString &name : cups.listedNames())
        cups.removeQueue(name);
}

void TestPrintCleaner::removes_data()
{
    QTest::addColumn<QList<Queue>>("queues");
    // Queues that are added with a PPD and then lose its file before the cleaner runs.
    QTest::addColumn<QStringList>("missingPpd");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("lang"); // the desktop's language

    // Covers both kinds of address, a model name in lower case and a queue name outside ASCII.
    const QList<Queue> supported{{"usbq", "usb://Vexa/QX410?serial=ABC1234567", "Vexa QX410"},
                                 {"Sockq", "socket://127.0.0.1:9100", "vexa qm900"},
                                 {"打印机", "socket://127.0.0.2:9100", "Vexa QM410"}};
    QTest::newRow("no queue") << QList<Queue>{} << QStringList{} << QStringList{} << "C";
    QTest::newRow("USB and socket queues of supported models")
        << supported << QStringList{} << QStringList{} << "C";
    QTest::newRow("Chinese desktop")
        << supported << QStringList{} << QStringList{} << "zh_CN.UTF-8";
    QTest::newRow("German desktop") << supported << QStringList{} << QStringList{} << "de_DE.UTF-8";
    QTest::newRow("Japanese desktop")
        << supported << QStringList{} << QStringList{} << "ja_JP.UTF-8";
    // a-own and e-own go, by USB and by socket. b-ipp stays for its ipp address, c-other for its
    // make, and d-noppd because its PPD is gone, although its address and model look like those of
    // a queue that goes.
    QTest::newRow("only the supported ones go")
        << QList<Queue>{{"a-own", "usb://Vexa/QM410?serial=ABC1234567", "Vexa QM410"},
                        {"b-ipp", "ipp://127.0.0.1/ipp/print", "Vexa QX412"},
                        {"c-other", "usb://Acme/Laser?serial=1", "Acme Laser 100"},
                        {"d-noppd", "usb://Vexa/QX300?serial=ABC1234567", "Vexa QX300"},
                        {"e-own", "socket://printer-host:9100", "Vexa QX302"}}
        << QStringList{"d-noppd"} << QStringList{"b-ipp", "c-other", "d-noppd"} << "C";
}

void TestPrintCleaner::removes()
{
    QFETCH(QList<Queue>, queues);
    QFETCH(QStringList, missingPpd);
    QFETCH(QStringList, remaining);
    QFETCH(QString, lang);
    for (const Queue &queue : queues)
        QVERIFY2(cups.addQueue(queue.name, queue.uri, queue.model), qPrintable(cups.error()));
    for (const QString &name : missingPpd)
        QVERIFY(QFile::remove("/etc/cups/ppd/" + name + ".ppd"));

    QCOMPARE(runCleaner(lang), 0);
    // Comparing lists compares their order too, so remaining must name the queues in the order
    // lpstat prints them.
    QCOMPARE(cups.listedNames(), remaining);
    QVERIFY(!QFile::exists(TempFolder + "un_printerlist.tmp"));
}

// lpstat cannot reach a server: nothing to delete, still exit status 0.
void TestPrintCleaner::withoutCups()
{
    cups.stop();
    // The exit status must come from the cleaner itself: runTool gives -1 when a program does not
    // start, hangs or crashes.
    QCOMPARE(runCleaner(), 0);
    QVERIFY(!QFile::exists(TempFolder + "un_printerlist.tmp"));
}

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestPrintCleaner)
#include "tst_printcleaner.moc"
