// The run command's step that gives a machine without the maker's backend the
// simulated one: it installs into an empty place and never replaces a backend
// it did not put there. Runs against the fixed path, on a private /usr/local.
#include "vexascansdk.h"
#include "vexatest.h"

#include <QtTest>

namespace
{

const QString Backend = QStringLiteral("/usr/local/vexa/lib/sane-vexa.so");
const QString Script = QStringLiteral(VEXA_TEST_SOURCE_DIR "/../../scripts/install-sim-backend.sh");
const QString SimLibrary = QStringLiteral(VEXA_SIM_SANE);

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

class TestSimSaneInstall : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(vexatest::mountTmpfs("/usr/local")); }

    void install_data()
    {
        QTest::addColumn<QString>("present"); // what lies at the fixed path before
        QTest::addColumn<bool>("simulatedAfter");

        QTest::newRow("nothing") << "" << true;
        QTest::newRow("an older simulated copy") << "old-simulated" << true;
        QTest::newRow("the maker's backend") << "maker" << false;
        QTest::newRow("a link to the maker's backend") << "link" << false;
        QTest::newRow("a dangling link") << "dangling" << false;
    }

    void install()
    {
        QFETCH(QString, present);
        QFETCH(bool, simulatedAfter);

        const QByteArray maker = "\x7f"
                                 "ELF the maker's own backend";
        const QString makerFile = "/usr/local/vexa/lib/maker/sane-vexa.so";
        if (present == "old-simulated")
            QVERIFY(write(Backend, "VEXA-SIMULATED-SANE-BACKEND of an earlier build"));
        if (present == "maker")
            QVERIFY(write(Backend, maker));
        if (present == "link") {
            QVERIFY(write(makerFile, maker));
            QVERIFY(QFile::link(makerFile, Backend));
        }
        if (present == "dangling") {
            QDir().mkpath(QFileInfo(Backend).path());
            QVERIFY(QFile::link("/nowhere/sane-vexa.so", Backend));
        }

        QByteArray out, err;
        QCOMPARE(vexatest::run("sh", {Script, SimLibrary}, &out, &err), 0);
        if (simulatedAfter) {
            QCOMPARE(contents(Backend), contents(SimLibrary));
            QVERIFY(!QFileInfo(Backend).isSymLink());
        } else {
            QVERIFY2(out.contains("Using the scanner backend installed"), out.constData());
            if (present == "maker")
                QCOMPARE(contents(Backend), maker);
            if (present == "link") {
                QCOMPARE(QFileInfo(Backend).symLinkTarget(), makerFile);
                QCOMPARE(contents(makerFile), maker);
            }
            if (present == "dangling")
                QCOMPARE(QFileInfo(Backend).symLinkTarget(), QString("/nowhere/sane-vexa.so"));
        }
    }

    // What the run command gives a machine without hardware: the session at
    // its default path finds the simulated scanner with its feeder.
    void sessionFindsTheInstalledSimulator()
    {
        qunsetenv("VEXA_SANE_SIM_CONFIG");
        QCOMPARE(vexatest::run("sh", {Script, SimLibrary}), 0);
        VexaScanSDK sdk;
        QCOMPARE(sdk.InitContext(), int(SANE_STATUS_GOOD));
        std::vector<SANE_Device> devices;
        QCOMPARE(sdk.GetAllDevice(devices), int(SANE_STATUS_GOOD));
        QCOMPARE(devices.size(), size_t(1));
        QCOMPARE(sdk.OpenDev(devices[0]), int(SANE_STATUS_GOOD));
        QVERIFY(sdk.IsDevHasADF());
        sdk.CloseDev();
    }
};

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestSimSaneInstall)
#include "tst_simsane_install.moc"
