// The settings model with its default file /var/vexa/scanApp.conf: the
// version check that deletes an outdated file, saving into a missing
// /var/vexa, and the policy counter. Runs isolated (private /var/vexa).
#include "policy.h"
#include "vexatest.h"

#include <QDateTime>

#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

namespace
{

// The tests pass a null path to load() and save() and then look at this file, so it must equal the
// path that get_default_profile() gives; defaultPath() checks that.
const QString DefaultFile = "/var/vexa/scanApp.conf";

using vexatest::readFile;
using vexatest::writeFile;

// A settings file with one scanner and a changed config, and the given
// "version" member (none when versionJson is empty).
QByteArray settingsText(const QByteArray &versionJson)
{
    // The object is left open after the scanners so that a version member can still be appended.
    // The policy_index of 6 differs from the default 0 and from the 42 of busyProfile(), which
    // tells a real load from a reset and from no load.
    QByteArray text = R"({
   "config" : { "paper_type" : 1, "file_rule" : "r_%datetime%" },
   "policy_index" : 6,
   "scanners" : [ { "name" : "Vexa QX410", "policys" : [ { "name" : "p" } ] } ])";
    // The bytes go in as raw JSON, so a version text brings its own quotes: "\"0.9\"" gives a
    // string, "0.9" a number and "null" a member that is present but null.
    if (!versionJson.isEmpty())
        text += ",\n   \"version\" : " + versionJson;
    return text + "\n}\n";
}

Json::Value parse(const QByteArray &text)
{
    Json::Value root;
    Json::Reader reader;
    // A fixture that does not parse ends the whole run through qFatal(), so a typing error here
    // cannot pass for a result of the model.
    if (!reader.parse(text.toStdString(), root, true))
        qFatal("test fixture is no JSON: %s", text.constData());
    return root;
}

// A profile that holds something, so that a load must replace it.
vexa::profile busyProfile()
{
    vexa::profile profile;
    bool existed = false;
    profile.add_scanner("old", existed);
    profile.policy_index = 42;
    profile.config.light = 9;
    return profile;
}

} // namespace

// Each slot works on the real default path inside the isolated /var/vexa. Qt Test runs the slots
// in the order of declaration, which matters for the last one: it takes the folder away for good.
class TestPolicyDefaultFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so none of them sees a
    // default file left by the one before.
    void init()
    {
        QFile::remove(DefaultFile);
        // The default save_directory is built from HOME; with this value it is
        // /home/u/Documents/VexaScan, as versionCheck() expects.
        qputenv("HOME", "/home/u");
    }

    void defaultPath()
    {
        QCOMPARE(vexa::profile::get_default_profile(), DefaultFile.toStdString());
    }

    void versionCheck_data()
    {
        QTest::addColumn<QByteArray>("version"); // JSON of the member; empty: absent
        QTest::addColumn<bool>("outdated");
        QTest::addColumn<QString>("kept"); // the version member after a normal load

        QTest::newRow("0.9") << QByteArray("\"0.9\"") << true << "";
        QTest::newRow("empty text") << QByteArray("\"\"") << true << "";
        QTest::newRow("no digits") << QByteArray("\"new\"") << true << "";
        QTest::newRow("absent") << QByteArray() << true << "";
        QTest::newRow("null") << QByteArray("null") << true << "";
        // The parts count as numbers from the left: the 0 before the dot is already below the 1 of
        // "1.0", however large the part after it.
        QTest::newRow("0.99999") << QByteArray("\"0.99999\"") << true << "";
        QTest::newRow("number 0.9") << QByteArray("0.9") << true << "";
        QTest::newRow("1.0") << QByteArray("\"1.0\"") << false << "1.0";
        QTest::newRow("1") << QByteArray("\"1\"") << false << "1";
        QTest::newRow("1.0.0.5") << QByteArray("\"1.0.0.5\"") << false << "1.0.0.5";
        QTest::newRow("fifth part ignored") << QByteArray("\"1.0.0.0.9\"") << false << "1.0.0.0.9";
        QTest::newRow("2") << QByteArray("\"2\"") << false << "2";
        QTest::newRow("10.0") << QByteArray("\"10.0\"") << false << "10.0";
        QTest::newRow("leading letter") << QByteArray("\"v1.0\"") << false << "v1.0";
        // A JSON number is turned into text with six decimals before it is kept, hence "2.000000"
        // and not "2".
        QTest::newRow("number 2") << QByteArray("2") << false << "2.000000";
    }
    void versionCheck()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, outdated);
        QFETCH(QString, kept);

        // The application's way: the default file, by a null or an empty path.
        for (const char *path : {static_cast<const char *>(nullptr), ""}) {
            // Written anew for each path, because the load of an outdated file deletes it.
            QVERIFY(writeFile(DefaultFile, settingsText(version)));
            vexa::profile profile = busyProfile();
            // An outdated file is no failure: load() still returns true, and the profile then
            // holds the defaults instead of its earlier contents.
            QVERIFY(profile.load(path));
            if (outdated) {
                QVERIFY(!QFileInfo::exists(DefaultFile));
                // The reset profile carries the current version, not the outdated one from the
                // file.
                QCOMPARE(profile.version, std::string("1.0"));
                QVERIFY(profile.scanners.empty());
                QCOMPARE(profile.policy_index, 0);
                QCOMPARE(profile.config.file_rule, std::string("vexa_%datetime%"));
                QCOMPARE(profile.config.save_directory, std::string("/home/u/Documents/VexaScan"));
                QCOMPARE(profile.config.light, 0);
            } else {
                QVERIFY(QFileInfo::exists(DefaultFile));
                QCOMPARE(QString::fromStdString(profile.version), kept);
                QCOMPARE(int(profile.scanners.size()), 1);
                QCOMPARE(profile.scanners[0]->name, std::string("Vexa QX410"));
                QCOMPARE(profile.policy_index, 6);
                QCOMPARE(profile.config.paper_type, 1);
            }
        }

        // Loading a parsed root checks the same and deletes the default file.
        QVERIFY(writeFile(DefaultFile, settingsText(version)));
        // This overload gets a value and no path, yet an outdated version in that value still
        // removes the default file from the disk.
        vexa::profile profile = busyProfile();
        QVERIFY(profile.load(parse(settingsText(version))));
        QCOMPARE(QFileInfo::exists(DefaultFile), !outdated);
        QCOMPARE(profile.scanners.empty(), outdated);
    }

    void absentVersionKeepsTheMember()
    {
        // Without a "version" key the member decides: one already at 1.0 loads.
        vexa::profile profile;
        // A new profile has an empty version, which counts as outdated when the key is absent too;
        // setting it to 1.0 first is what lets this load through.
        profile.version = "1.0";
        QVERIFY(profile.load(parse(settingsText(QByteArray()))));
        QCOMPARE(int(profile.scanners.size()), 1);
    }

    void outdatedOtherFileDeletesOnlyItself()
    {
        const QString other = "/tmp/other.conf";
        // The default file is current and the other one outdated, so a check that removed the
        // wrong path would show in the comparison at the end.
        QVERIFY(writeFile(DefaultFile, settingsText("\"1.0\"")));
        QVERIFY(writeFile(other, settingsText("\"0.9\"")));
        vexa::profile profile;
        QVERIFY(profile.load(qPrintable(other)));
        QVERIFY(!QFileInfo::exists(other));
        QCOMPARE(readFile(DefaultFile), settingsText("\"1.0\""));
    }

    void missingDefaultFile()
    {
        vexa::profile profile = busyProfile();
        // With no file to read, load() returns false and leaves the profile alone: the index stays
        // 42 and the version stays empty rather than becoming 1.0.
        QVERIFY(!profile.load(nullptr));
        QCOMPARE(profile.policy_index, 42);
        QCOMPARE(int(profile.scanners.size()), 1);
        QVERIFY(profile.version.empty());
    }

    void savedFileLoadsBack()
    {
        vexa::profile profile = busyProfile();
        // An old version in the member must not reach the file. If save() wrote 0.1, the next load
        // would take the file for outdated, delete it and return defaults.
        profile.version = "0.1";
        QVERIFY(profile.save(nullptr));
        vexa::profile loaded;
        QVERIFY(loaded.load(nullptr));
        QCOMPARE(loaded.version, std::string("1.0"));
        QCOMPARE(loaded.policy_index, 42);
        QCOMPARE(loaded.config.light, 9);
        QCOMPARE(int(loaded.scanners.size()), 1);
        QVERIFY(loaded.scanners[0]->last); // add_scanner gave it one
        QVERIFY(QFileInfo::exists(DefaultFile));
    }

    void policyCounterSavesTheDefaultFile_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("from 0") << 0 << 1;
        QTest::newRow("from 4") << 4 << 5;
        // The counter restarts at 1 instead of counting up through negative numbers, so -5 gives 1
        // and not -4; the largest int also goes to 1 instead of overflowing.
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("at the top") << int(INT32_MAX) << 1;
    }
    void policyCounterSavesTheDefaultFile()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        vexa::profile profile;
        profile.policy_index = before;
        // The call does more than read: it advances the member and writes the profile to the
        // default file, which is why the load below succeeds without any save() here.
        QCOMPARE(profile.get_policy_index(), after);
        QCOMPARE(profile.policy_index, after);
        vexa::profile loaded;
        QVERIFY(loaded.load(nullptr));
        QCOMPARE(loaded.policy_index, after);
    }

    void failedSaveKeepsThePreviousFile()
    {
        // A full disk: /var/vexa on a small file system of its own.
        QCOMPARE(::mount("tmpfs", "/var/vexa", "tmpfs", 0, "size=64k,mode=1777"), 0);
        vexa::profile first = busyProfile();
        QVERIFY(first.save(nullptr));
        // This sets mode 0640, which the save at the end has to carry over to the new contents.
        QVERIFY(QFile::setPermissions(DefaultFile,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QByteArray before = readFile(DefaultFile);
        QFile filler("/var/vexa/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // The flush is needed because QFile buffers: write() alone could report success for a
        // block that no longer fits on the disk.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();

        // More than the one page of data the old file frees when emptied.
        vexa::profile bigger = busyProfile();
        for (int i = 0; i < 100; ++i) {
            bool existed = false;
            bigger.add_scanner(("scanner " + std::to_string(i)).c_str(), existed);
        }
        // Hidden entries are listed as well, so a temporary file left behind by the failed save
        // would change the list.
        const QStringList entries =
            QDir("/var/vexa").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY(!bigger.save(nullptr));
        QCOMPARE(readFile(DefaultFile), before);
        QCOMPARE(
            QDir("/var/vexa").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            entries);

        // With room again the save goes through and keeps the file's mode.
        QVERIFY(QFile::remove("/var/vexa/filler"));
        QVERIFY(bigger.save(nullptr));
        struct stat info;
        QCOMPARE(::stat("/var/vexa/scanApp.conf", &info), 0);
        // The mask drops the file type bits and leaves the permission bits for the comparison.
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        vexa::profile loaded;
        QVERIFY(loaded.load(nullptr));
        // The 100 scanners added in the loop and the "old" one from busyProfile().
        QCOMPARE(int(loaded.scanners.size()), 101);
        // Uncovers the folder that was there before the mount, which the later tests go on using.
        QCOMPARE(::umount("/var/vexa"), 0);
    }

    // A file that holds no settings is kept whole beside, under a name no
    // one else holds: another user's files at the names of the next seconds
    // stay as they are.
    void damagedFileSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("damaged");
        // The first 60 bytes end inside the file_rule text, so neither the string nor the object
        // is closed.
        QTest::newRow("cut in half") << settingsText("\"1.0\"").left(60) << true;
        QTest::newRow("not an object") << QByteArray("[1, 2]\n") << true;
        QTest::newRow("settings") << settingsText("\"1.0\"") << false;
        // An empty file is a case of its own: load() returns false, but the file is not set aside.
        QTest::newRow("empty") << QByteArray() << false;
    }
    void damagedFileSetAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, damaged);
        // init() removes just the default file, so the files set aside or planted by an earlier
        // row are cleared here.
        for (const QString &name : QDir("/var/vexa").entryList({"scanApp.conf.damaged-*"}))
            QFile::remove("/var/vexa/" + name);
        QVERIFY(writeFile(DefaultFile, content));
        QStringList planted;
        const QDateTime now = QDateTime::currentDateTime();
        // Takes the names for the current second and the next four. A load within that time finds
        // its plain time stamp in use and has to pick another name.
        for (int s = 0; s < 5; ++s) {
            planted << DefaultFile + ".damaged-" + now.addSecs(s).toString("yyyyMMdd-HHmmss");
            QVERIFY(vexatest::writeAsOtherUser(planted.last(), "someone else's\n"));
        }

        vexa::profile loaded = busyProfile();
        std::string aside;
        // Of the four rows only "settings" loads; the damaged ones and the empty one return false.
        QCOMPARE(loaded.load(nullptr, aside), !damaged && !content.isEmpty());
        for (const QString &name : planted)
            QCOMPARE(readFile(name), QByteArray("someone else's\n"));
        if (!damaged) {
            QVERIFY(aside.empty());
            QCOMPARE(readFile(DefaultFile), content);
            return;
        }
        const QString moved = QString::fromStdString(aside);
        // The new name keeps the common prefix but must differ from the planted ones, whose
        // contents were checked above.
        QVERIFY2(moved.startsWith(DefaultFile + ".damaged-") && !planted.contains(moved),
                 qPrintable(moved));
        QCOMPARE(readFile(moved), content);
        QVERIFY(!QFileInfo::exists(DefaultFile));
        QCOMPARE(loaded.policy_index, 42); // unchanged, as with any file that is no settings
    }

    // Last: hides the private /var/vexa for the rest of this process.
    void saveCreatesMissingVarVexa()
    {
        QVERIFY(vexatest::hide("/var/vexa"));
        QVERIFY(!QFileInfo::exists("/var/vexa"));
        vexa::profile profile = busyProfile();
        // save() has to make the folder itself here, as the check above has just shown that it is
        // gone.
        QVERIFY(profile.save(nullptr));
        QVERIFY(QFileInfo("/var/vexa").isDir());
        vexa::profile loaded;
        QVERIFY(loaded.load(nullptr));
        QCOMPARE(loaded.policy_index, 42);
        QCOMPARE(int(loaded.scanners.size()), 1);
        QCOMPARE(loaded.scanners[0]->name, std::string("old"));
    }
};

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestPolicyDefaultFile)
#include "tst_policy_defaultfile.moc"
