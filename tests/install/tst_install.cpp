// `cmake --install` of the build tree into a scratch prefix places the six
// programs where they belong and nothing of the tests or the stand-ins.
#include "vexatest.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// The print side in sbin: the watchdog starts the service from /usr/sbin.
const QStringList Programs{"bin/VexaScan",          "bin/VexaScanDaemon",
                           "bin/vexaScanLogManger", "sbin/VexaPrintCleaner",
                           "sbin/VexaPrintService", "sbin/VexaPrintWatchdog"};

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(prefix.isValid());
        QByteArray out, err;
        const int status =
            vexatest::run(QStringLiteral(VEXA_CMAKE_COMMAND),
                          {"--install", QStringLiteral(VEXA_BINARY_DIR), "--prefix", prefix.path()},
                          &out, &err, 60000);
        QVERIFY2(status == 0, (out + err).constData());
    }

    // Walks the whole prefix, hidden and system entries included, and compares the sorted relative
    // paths with Programs. The sort goes by character code, capitals before small letters, so
    // Programs has to stay in that order: bin/VexaScanDaemon comes before bin/vexaScanLogManger.
    void onlyTheSixPrograms()
    {
        QStringList installed;
        QDirIterator it(prefix.path(),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            // Plain folders are not listed, but a link to a folder is: isDir() follows links, so
            // the second test is needed to catch it.
            if (!entry.isDir() || entry.isSymLink())
                installed << QDir(prefix.path()).relativeFilePath(entry.filePath());
        }
        installed.sort();
        QCOMPARE(installed, Programs);
    }

    void programRunsForEveryone_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString &program : Programs)
            QTest::newRow(qPrintable(program)) << program;
    }
    void programRunsForEveryone()
    {
        QFETCH(QString, program);
        const QFileInfo file(prefix.filePath(program));
        QVERIFY(file.isFile() && !file.isSymLink());
        // These four bits must be set. The mask drops the others, so group read or owner write may
        // be there or not.
        const QFile::Permissions wanted =
            QFile::ReadOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QCOMPARE(file.permissions() & wanted, wanted);
        // The literal is in two pieces because E is a hex digit: joined up, \x7fE would be read as
        // one escape.
        QCOMPARE(vexatest::readFile(file.filePath()).left(4), QByteArray("\x7f"
                                                                         "ELF"));
    }

private:
    QTemporaryDir prefix;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
