// The queue list from a private CUPS server: both listing forms of the real
// lpstat, PPD match, queue order, bad listings and PPDs, a missing or failing
// lpstat, and the queue-creating path.
#include "PrinterModelTable.h"
#include "TrdDeviceManage.h"
#include "UtilQueueList.h"
#include "privatecups.h"
#include "vexatest.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// A const at namespace scope has internal linkage in C++; extern gives this array external
// linkage, so code linked into the test can refer to it by name.
extern const char c_szLogFilePrefix[] = "log_test";

// Has to stay at global scope, outside the namespace below, because the macro specialises a Qt
// template.
Q_DECLARE_METATYPE(stPrinterInfo)

namespace
{

// One row both creates a queue and states what its listing should hold: the first three fields go
// to addQueue, the rest are compared in realListing.
struct Queue {
    QString name;
    QString uri;
    // Written into the queue's PPD, and also the expected model of the record, in exactly this
    // spelling.
    QString ppdModel;
    // Expected record; connectType 0: not listed at all.
    int connectType;
    QString port;
    // Whether the PPD model passes the own-models filter. connectType 0 overrules it: Delta has an
    // own model but is expected in neither listing.
    bool ownModel;
};

// Queues of the private server; CUPS lists them sorted by name ignoring case.
const QList<Queue> Queues = {
    {"alpha", "usb://Vexa/QX410?serial=ABC1234567", "Vexa QX410", 1, "Vexa/QX410?serial=ABC1234567",
     true},
    {"Beta", "socket://127.0.0.1:9100", "vexa qx412", 2, "127.0.0.1", true},
    {"Gamma", "usb://Acme/Laser?serial=1", "Acme Laser 100", 1, "Acme/Laser?serial=1", false},
    {"Delta", "ipp://127.0.0.1/ipp/print", "Vexa QM900", 0, "", true},
    // A host without port number is kept whole.
    {"epsilon", "socket://printer-host", "VEXA QM410", 2, "printer-host", true},
    {"打印机", "socket://h", "Vexa QM900", 2, "h", true},
};

// LC_ALL and LC_MESSAGES take precedence over LANG, so either one left set would hide the language
// chosen here.
void setLocale(const QByteArray &lang)
{
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", lang);
}

// Names of the listing files still in the temporary folder after a call. A folder that doesn't
// exist gives an empty list too.
QStringList leftoverListings(const QString &tempDir)
{
    return QDir(tempDir + "/.vexa/VezerIdavaraDevidu/Temp")
        .entryList({"printerlist.*"}, QDir::Files | QDir::Hidden);
}

} // namespace

// All slots share one CUPS server and one temporary folder. A slot that adds queues removes them
// again, because realListing expects exactly the queues of the table, and the environment is put
// back by init before the next test or data row.
class TestQueueList : public QObject
{
    Q_OBJECT
    printtest::PrivateCups cups;
    // Serves as TMPDIR for the whole run, so the leftover checks look only at files made by this
    // test.
    QTemporaryDir temp;
    // PATH as it was at the start; init restores it, and addQueueForUsbUri puts its own folder in
    // front of it.
    QByteArray savedPath;

    // A new manager for each call, so no listing can depend on what an earlier one left in the
    // object. With true, only queues whose PPD model matches are returned, with the model filled
    // in; with false the model stays empty.
    QList<stPrinterInfo> list(bool ownModels)
    {
        TrdDeviceManage manager;
        return manager.GetPrinterInfo(ownModels);
    }

private slots:
    // A failed check here makes Qt Test skip the test functions, so they can rely on the server
    // running and the table's queues existing.
    void initTestCase()
    {
        QVERIFY2(cups.start(), qPrintable(cups.error()));
        for (const Queue &queue : Queues)
            QVERIFY2(cups.addQueue(queue.name, queue.uri, queue.ppdModel),
                     qPrintable(cups.error()));
        QVERIFY(temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        savedPath = qgetenv("PATH");
    }
    // Runs before every test function and every data row. It undoes a changed LANG, PATH or
    // CUPS_SERVER even when the previous row stopped early at a failed check, so those rows need
    // no cleanup of their own.
    void init()
    {
        setLocale("C");
        qputenv("PATH", savedPath);
        qunsetenv("CUPS_SERVER");
    }
    void cleanupTestCase() { cups.stop(); }

    // Rows for a single lpstat line. Where kept is false the remaining columns are only fillers,
    // as parseLine doesn't read them.
    void parseLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("connectType");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("uri");

        const QString usb = "usb://Vexa/QX410?serial=ABC123";
        QTest::newRow("en-usb") << "device for Q: " + usb << true << "Q" << 1
                                << "Vexa/QX410?serial=ABC123" << usb;
        QTest::newRow("en-socket") << "device for Q: socket://H:9100" << true << "Q" << 2 << "H"
                                   << "socket://H:9100";
        QTest::newRow("en-case") << "DEVICE FOR q: SOCKET://10.1.2.3:9100" << true << "q" << 2
                                 << "10.1.2.3"
                                 << "SOCKET://10.1.2.3:9100";
        // The host ends at the port's colon, or with the URI when there is no port.
        QTest::newRow("en-socket-no-port")
            << "device for Q: socket://printerhost" << true << "Q" << 2 << "printerhost"
            << "socket://printerhost";
        // "abcd" is shorter than ":9100" and "abcde" in the next row exactly as long, so cutting a
        // fixed five characters off the end would lose the whole host.
        QTest::newRow("en-socket-short")
            << "device for Q: socket://abcd" << true << "Q" << 2 << "abcd"
            << "socket://abcd";
        QTest::newRow("en-socket-5-chars")
            << "device for Q: socket://abcde" << true << "Q" << 2 << "abcde"
            << "socket://abcde";
        // Port numbers of other lengths: ":631" has four characters and ":19100" in the next row
        // six, so the cut has to follow the colon's position.
        QTest::newRow("en-socket-port-631")
            << "device for Q: socket://h:631" << true << "Q" << 2 << "h"
            << "socket://h:631";
        QTest::newRow("en-socket-port-19100")
            << "device for Q: socket://printer:19100" << true << "Q" << 2 << "printer"
            << "socket://printer:19100";
        // The colons of an IPv6 address are not the port's.
        QTest::newRow("en-socket-ipv6")
            << "device for Q: socket://[fd00::12]:9100" << true << "Q" << 2 << "[fd00::12]"
            << "socket://[fd00::12]:9100";
        // The last colon here lies inside the brackets; cutting at it would leave "[fd00:".
        QTest::newRow("en-socket-ipv6-no-port")
            << "device for Q: socket://[fd00::12]" << true << "Q" << 2 << "[fd00::12]"
            << "socket://[fd00::12]";
        QTest::newRow("en-usb-short") << "device for Q: usb:/" << true << "Q" << 1 << ""
                                      << "usb:/";
        // Runs of spaces between the words and at the end are dropped; neither name nor URI may
        // keep any.
        QTest::newRow("en-extra-spaces") << "device for   Q:   " + usb + "  " << true << "Q" << 1
                                         << "Vexa/QX410?serial=ABC123" << usb;
        // Not "device for": read as the localised form, whose third word holds no URI.
        QTest::newRow("en-split-prefix") << "device  for Q: " + usb << false << "" << 0 << ""
                                         << "";
        // Only usb and socket queues are kept; ipp here and file in the next row are well-formed
        // lines that are still refused.
        QTest::newRow("en-ipp") << "device for Q: ipp://127.0.0.1/ipp/print" << false << "" << 0
                                << ""
                                << "";
        QTest::newRow("en-file") << "device for Q: file:///dev/null" << false << "" << 0 << ""
                                 << "";
        QTest::newRow("en-three-words") << "device for Q:" << false << "" << 0 << ""
                                        << "";
        // A name with a space shifts the URI out of place: the line is skipped.
        QTest::newRow("en-name-with-space") << "device for my q: " + usb << false << "" << 0 << ""
                                            << "";

        // In this form the URI follows a full-width colon without a space, so it is the tail of
        // the third word and must be cut out of it.
        QTest::newRow("zh-usb") << "用于 Q 的设备：" + usb << true << "Q" << 1
                                << "Vexa/QX410?serial=ABC123" << usb;
        QTest::newRow("zh-socket")
            << "用于 打印机 的设备：socket://H:9100" << true << "打印机" << 2 << "H"
            << "socket://H:9100";
        QTest::newRow("zh-socket-short") << "用于 Q 的设备：socket://h" << true << "Q" << 2 << "h"
                                         << "socket://h";
        QTest::newRow("zh-socket-no-port")
            << "用于 Q 的设备：socket://printerhost" << true << "Q" << 2 << "printerhost"
            << "socket://printerhost";
        QTest::newRow("zh-two-words") << "用于 Q" << false << "" << 0 << ""
                                      << "";
        QTest::newRow("zh-ipp") << "用于 Q 的设备：ipp://h/ipp" << false << "" << 0 << ""
                                << "";
        // The space makes "q" the third word, which holds no URI, so the line is refused rather
        // than listed under half a name.
        QTest::newRow("zh-name-with-space") << "用于 my q 的设备：" + usb << false << "" << 0 << ""
                                            << "";
        QTest::newRow("empty") << "" << false << "" << 0 << ""
                               << "";
        // Splits into three words like a localised line, but the third, "added.", contains no URI.
        QTest::newRow("header") << "No destinations added." << false << "" << 0 << ""
                                << "";
    }
    void parseLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, kept);
        stPrinterInfo info;
        // The parser fills name, connectType, port and uri but must leave the model alone; this
        // marker has to survive the call.
        info.model = "untouched";
        QCOMPARE(ParseQueueListLine(line, info), kept);
        // A refused line promises nothing about the record, so its fields are not compared.
        if (!kept)
            return;
        QFETCH(QString, name);
        QFETCH(int, connectType);
        QFETCH(QString, port);
        QFETCH(QString, uri);
        QCOMPARE(info.name, name);
        QCOMPARE(info.connectType, connectType);
        QCOMPARE(info.port, port);
        QCOMPARE(info.uri, uri);
        QCOMPARE(info.model, QString("untouched"));
    }

    void ppdMatch_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QString>("model");
        QTest::newRow("quoted") << printtest::minimalPpd("Vexa QX410") << true << "Vexa QX410";
        // The match ignores case, but the model is returned as the PPD spells it, not as the known
        // model's name is spelled.
        QTest::newRow("other-case") << printtest::minimalPpd("vEXA Qx410") << true << "vEXA Qx410";
        QTest::newRow("unquoted") << QByteArray("*ModelName: Vexa QM900\n") << true << "Vexa QM900";
        // The key matches in any case and without a space after the colon, and the carriage return
        // must not end up in the model.
        QTest::newRow("key-case-no-space")
            << QByteArray("*modelname:\"Vexa QM304\"\r\n") << true << "Vexa QM304";
        // A model name that doesn't match must not end the search; later lines still count.
        QTest::newRow("second-line-matches")
            << QByteArray("*ModelName: \"Acme 1\"\n*ModelName: \"Vexa QX300\"\n") << true
            << "Vexa QX300";
        QTest::newRow("other-maker") << printtest::minimalPpd("Acme QX410") << false << "";
        // The whole name has to match: a known model followed by more words is a different
        // printer.
        QTest::newRow("longer-name") << printtest::minimalPpd("Vexa QX410 Plus") << false << "";
        QTest::newRow("no-colon") << QByteArray("*ModelName \"Vexa QX410\"\n") << false << "";
        QTest::newRow("no-value") << QByteArray("*ModelName:\n*ModelName: \"\"\n") << false << "";
        QTest::newRow("empty") << QByteArray() << false << "";
        QByteArray binary;
        // 7919 is odd, so each run of 256 steps yields every byte value once, and 4096 steps yield
        // each 16 times, NULs and line breaks included. The data is the same on every run.
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 7919) % 256));
        QTest::newRow("binary") << binary << false << "";
        // The leading newline puts the key at the start of a line; the bytes before it must not
        // stop the reading.
        QTest::newRow("binary-then-model") << binary + "\n*ModelName: \"Vexa QM410\"\n"
                                           << true << "Vexa QM410";
    }
    void ppdMatch()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, matches);
        QFETCH(QString, model);
        QTemporaryDir dir;
        QFile ppd(dir.filePath("q.ppd"));
        QVERIFY(ppd.open(QIODevice::WriteOnly));
        ppd.write(content);
        // Flushes the content to disk before the matcher opens the file by its name.
        ppd.close();
        QString found = "untouched";
        QCOMPARE(MatchPpdModelName(ppd.fileName(), found), matches);
        // Without a match the output string must keep its old value, so a caller's model is not
        // cleared.
        QCOMPARE(found, matches ? model : QString("untouched"));
    }

    void unreadablePpd()
    {
        QTemporaryDir dir;
        QString model;
        QVERIFY(!MatchPpdModelName(dir.filePath("missing.ppd"), model));
        // A folder exists under the PPD's name but can't be read as a file, a different failure
        // from the missing one above.
        QVERIFY(QDir(dir.path()).mkdir("folder.ppd"));
        QVERIFY(!MatchPpdModelName(dir.filePath("folder.ppd"), model));
        QVERIFY(model.isEmpty());
    }

    void realListing_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("marker"); // proves which form lpstat printed
        QTest::addColumn<bool>("ownModels");
        QTest::newRow("english-own") << QByteArray("C") << "device for " << true;
        QTest::newRow("english-all") << QByteArray("C") << "device for " << false;
        QTest::newRow("localised-own") << QByteArray("zh_CN.UTF-8") << "的设备：" << true;
        QTest::newRow("localised-all") << QByteArray("zh_CN.UTF-8") << "的设备：" << false;
        // Desktops whose wording puts the queue name elsewhere.
        QTest::newRow("german-own") << QByteArray("de_DE.UTF-8") << "Gerät für " << true;
        QTest::newRow("german-all") << QByteArray("de_DE.UTF-8") << "Gerät für " << false;
        QTest::newRow("japanese-own") << QByteArray("ja_JP.UTF-8") << "のデバイス: " << true;
        QTest::newRow("japanese-all") << QByteArray("ja_JP.UTF-8") << "のデバイス: " << false;
    }
    // Builds the expected list from the server's own order and the table, then compares names,
    // fields and order with what the manager returns.
    void realListing()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, marker);
        QFETCH(bool, ownModels);
        setLocale(lang);
        QByteArray out;
        // lpstat is run directly first: with a locale that isn't installed it would print another
        // form, and the row would pass without testing its own.
        QCOMPARE(vexatest::run("lpstat", {"-v"}, &out), 0);
        QVERIFY2(QString::fromUtf8(out).contains(marker),
                 "lpstat did not print this form; are the locales generated (scripts/setup.d)?");

        QStringList expectedNames;
        QMap<QString, Queue> byName;
        for (const QString &name : cups.listedNames()) {
            for (const Queue &queue : Queues) {
                if (queue.name != name)
                    continue;
                byName.insert(name, queue);
                // Leaves four names for own models, alpha, Beta, epsilon and 打印机; the full listing
                // adds Gamma. Delta is left out of both.
                if (queue.connectType != 0 && (!ownModels || queue.ownModel))
                    expectedNames << name;
            }
        }
        // A table queue the server lists under a different name would silently drop out of the
        // expected names; this catches it.
        QCOMPARE(byName.size(), Queues.size());

        const QList<stPrinterInfo> queues = list(ownModels);
        QStringList names;
        for (const stPrinterInfo &info : queues) {
            names << info.name;
            const Queue &queue = byName.value(info.name);
            QCOMPARE(info.connectType, queue.connectType);
            QCOMPARE(info.port, queue.port);
            QCOMPARE(info.uri, queue.uri);
            // The model comes from the PPD, which only the own-models listing reports; Beta
            // therefore yields "vexa qx412" in lower case.
            QCOMPARE(info.model, ownModels ? queue.ppdModel : QString());
        }
        // Comparing the whole lists also catches missing, extra, repeated or reordered queues,
        // which the loop above can't see.
        QCOMPARE(names, expectedNames);
        QVERIFY(leftoverListings(temp.path()).isEmpty());
    }

    void queueOrderIgnoresCase()
    {
        const QList<stPrinterInfo> queues = list(true);
        QStringList names;
        for (const stPrinterInfo &info : queues)
            names << info.name;
        // "alpha" before "Beta": sorted ignoring case, as CUPS lists them.
        QVERIFY(names.indexOf("alpha") >= 0);
        // Plain byte order would put "Beta" first. A missing name has index -1, so with alpha
        // known to be present these two checks also fail if Beta or epsilon is absent.
        QVERIFY(names.indexOf("alpha") < names.indexOf("Beta"));
        QVERIFY(names.indexOf("Beta") < names.indexOf("epsilon"));
    }

    void lpstatMissingOrFailing_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        // With this PATH lpstat can't be found at all; in the next row it starts but is pointed
        // away from the private server.
        QTest::newRow("missing") << QByteArray("PATH") << QByteArray("/nonexistent");
        QTest::newRow("no-scheduler") << QByteArray("CUPS_SERVER") << QByteArray("127.0.0.1:9");
    }
    void lpstatMissingOrFailing()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        // Shows that queues are listed before the change, so the empty lists below are due to the
        // variable and not to an empty server.
        QVERIFY(!list(true).isEmpty());
        qputenv(variable.constData(), value);
        QVERIFY(list(true).isEmpty());
        QVERIFY(list(false).isEmpty());
        QVERIFY(leftoverListings(temp.path()).isEmpty());
    }

    void badInstalledPpd_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("binary") << "binary";
        QTest::newRow("missing") << "missing";
        QTest::newRow("unreadable") << "folder";
        QTest::newRow("other-maker") << "other";
    }
    // Damages the PPD of an installed queue behind the server's back: the queue must leave the
    // own-models listing but stay in the full one.
    void badInstalledPpd()
    {
        QFETCH(QString, damage);
        const QString name = "zeta";
        QVERIFY2(cups.addQueue(name, "usb://Vexa/QM302?serial=Z000000001", "Vexa QM302"),
                 qPrintable(cups.error()));
        auto listed = [this, &name](bool own) {
            for (const stPrinterInfo &info : list(own)) {
                if (info.name == name)
                    return true;
            }
            return false;
        };
        QVERIFY(listed(true));

        // Joined without a separator, so the folder constant has to end with a slash.
        const QString ppd = QString(c_szCupsPpdFolder) + name + ".ppd";
        // Every row starts from a removed file; "missing" needs no more, and "folder" needs the
        // name free for mkdir.
        QFile::remove(ppd);
        if (damage == "binary") {
            QFile file(ppd);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The length is given because a NUL is the first byte and would otherwise end the
            // string. 30 is the 29 bytes written out plus the literal's closing NUL. The NUL
            // inside the key keeps it from reading as *ModelName.
            file.write(QByteArray("\x00\x01\xff*Model\x00Name: \"Vexa QM302\"\n", 30));
            file.close();
        } else if (damage == "folder") {
            QVERIFY(QDir().mkdir(ppd));
        } else if (damage == "other") {
            QFile file(ppd);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(printtest::minimalPpd("Acme QM302"));
            file.close();
        }
        QVERIFY(!listed(true));
        QVERIFY(listed(false));
        // Takes effect only in the "folder" row; elsewhere the call fails and its result is
        // ignored.
        QDir().rmdir(ppd);
        QVERIFY2(cups.removeQueue(name), qPrintable(cups.error()));
    }

    void newNameSkipsTakenNames()
    {
        QVERIFY2(cups.addQueue("Vexa-QX410", "usb://Vexa/QX410?serial=N000000001", "Vexa QX410"),
                 qPrintable(cups.error()));
        QVERIFY2(cups.addQueue("vexa-qx410-2", "socket://10.0.0.2:9100", "Vexa QX410"),
                 qPrintable(cups.error()));
        TrdDeviceManage manager;
        // The plain name is taken, and "-2" is too, since "vexa-qx410-2" counts regardless of
        // case; the first free number is 3.
        QCOMPARE(manager.GetNewName("Vexa-QX410"), QString("Vexa-QX410-3"));
        // A number already in the requested name is part of it: the suffix is added after it, not
        // counted up to "-3".
        QCOMPARE(manager.GetNewName("VEXA-QX410-2"), QString("VEXA-QX410-2-2"));
        QCOMPARE(manager.GetNewName("Vexa-QM900"), QString("Vexa-QM900"));
        QVERIFY(cups.removeQueue("Vexa-QX410"));
        QVERIFY(cups.removeQueue("vexa-qx410-2"));
    }

    void addQueueForUsbUri()
    {
        // The model folder CUPS resolves "-m Vexa/<ppd>" in, with our own PPD.
        QVERIFY(vexatest::mountTmpfs("/usr/share/cups/model"));
        QVERIFY(QDir().mkpath("/usr/share/cups/model/Vexa"));
        // PPDs for two models only; the QZ999 device used below has none here.
        for (const QString code : {"QX410", "QM900"}) {
            QFile ppd("/usr/share/cups/model/Vexa/Vexa_" + code + ".ppd");
            QVERIFY(ppd.open(QIODevice::WriteOnly));
            ppd.write(printtest::minimalPpd("Vexa " + code));
            ppd.close();
            // Adds read access for group and others whatever the umask, so a CUPS process under
            // another user id can read the model.
            ppd.setPermissions(ppd.permissions() | QFile::ReadOther | QFile::ReadGroup);
        }

        TrdDeviceManage manager;
        const QString first = "usb://Vexa/QX410?serial=NEW0000001";
        // Differs from the first in case and serial. The queue name keeps the URI's "qx410" and
        // still gets "-2", because "Vexa-QX410" is taken regardless of case.
        const QString second = "usb://Vexa/qx410?SERIAL=NEW0000002";
        // The order matters: the first device gets the plain name and the second the numbered one.
        manager.AddPrinterViaURI(first);
        manager.AddPrinterViaURI(second);
        manager.AddPrinterViaURI("usb://Vexa/QZ999?serial=NEW0000003");

        QMap<QString, stPrinterInfo> found;
        for (const stPrinterInfo &info : list(true))
            found.insert(info.name, info);
        QVERIFY2(found.contains("Vexa-QX410"), qPrintable(cups.listedNames().join(',')));
        QCOMPARE(found["Vexa-QX410"].uri, first);
        QCOMPARE(found["Vexa-QX410"].model, QString("Vexa QX410"));
        QVERIFY(found.contains("Vexa-qx410-2"));
        QCOMPARE(found["Vexa-qx410-2"].uri, second);
        for (const QString &name : found.keys())
            QVERIFY2(!name.contains("QZ999"), qPrintable(name));

        // Plugged-in devices as lpinfo reports them: only the unknown Vexa
        // device gets a queue. No USB bus here, so lpinfo is a stand-in.
        QTemporaryDir bin;
        QFile lpinfo(bin.filePath("lpinfo"));
        QVERIFY(lpinfo.open(QIODevice::WriteOnly));
        // Exits with 2 unless called with exactly these arguments. The lines are, in order, a
        // device that already has a queue, another maker's, one without a URI, and the new one,
        // whose "VEXA" must still give the name "Vexa-QM900".
        lpinfo.write("#!/bin/sh\n"
                     "[ \"$*\" = '--include-schemes usb -v' ] || exit 2\n"
                     "echo 'direct usb://Vexa/QX410?serial=NEW0000001'\n"
                     "echo 'direct usb://Acme/Laser?serial=9'\n"
                     "echo 'direct'\n"
                     "echo 'direct usb://VEXA/QM900?serial=NEW0000004'\n");
        // Must come before the script is run: Linux refuses to execute a file that is still open
        // for writing.
        lpinfo.close();
        lpinfo.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's folder goes first so that its lpinfo is found before an installed one,
        // while the other CUPS tools are still found through the old PATH.
        qputenv("PATH", QFile::encodeName(bin.path()) + ":" + savedPath);
        // The current queues are passed in so that the device already served by "Vexa-QX410" can
        // be recognised by its URI.
        manager.CheckNewPNP(list(true));
        qputenv("PATH", savedPath);

        QStringList added = cups.listedNames();
        QVERIFY2(added.contains("Vexa-QM900"), qPrintable(added.join(',')));
        // Vexa-QX410, Vexa-qx410-2 and Vexa-QM900: neither a second queue for the known device nor
        // one for the Acme printer.
        QCOMPARE(added.filter("Vexa-", Qt::CaseInsensitive).size(), 3);
        QVERIFY(
            !QFileInfo::exists(temp.path() + "/.vexa/VezerIdavaraDevidu/Temp/USBdevicelist.tmp"));
        for (const QString &name : added.filter("Vexa-", Qt::CaseInsensitive))
            QVERIFY(cups.removeQueue(name));
    }
};

// The include after this line brings in moc's output, needed there because the Q_OBJECT class is
// defined in a .cpp and not in a header.
VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestQueueList)
#include "tst_printservice_queuelist.moc"
