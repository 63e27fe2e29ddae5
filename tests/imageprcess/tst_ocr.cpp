// OCR operations of the image list against the tesseract stand-in on the
// search path, and tiny fake engines for the failure paths. Pages live in
// /tmp/vexatmp, so the test runs isolated.
#include "imagelist_fixtures.h"
#include "libimageprocess.h"
#include "vexatest.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using fixtures::SearchPath;

class TestOcr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void systemshResult_data();
    void systemshResult();
    void systemshCaptures();

    void enableProbe_data();
    void enableProbe();
    void supportedLanguages();

    void orientationFromOsdFile_data();
    void orientationFromOsdFile();
    void orientationWithRealEngine_data();
    void orientationWithRealEngine();
    void orientationOnTakingIn();

    void recogniseReplaceAndAppend();
    void recogniseChinese();
    void recogniseIntoAwkwardPaths();
    void recogniseFailures_data();
    void recogniseFailures();

    void textOfAllPages();
    void textOfAllPagesNaming();

    void engineFilesInAPrivateFolder_data();
    void engineFilesInAPrivateFolder();

private:
    // A fake engine in its own folder; body is the script after the shebang.
    QString fakeEngine(const QByteArray &body);
    QString readAll(const QString &path);

    // One folder for the whole test object, removed with it. Tests keep apart by using different
    // file names in it.
    QTemporaryDir scratch;
    // Number of the last fake engine. It only grows, so a later script never overwrites an earlier
    // one.
    int fakes = 0;
};

void TestOcr::initTestCase()
{
    QVERIFY(scratch.isValid());
    QVERIFY2(QFileInfo(fixtures::realEngineDir() + "/vexaocr").isExecutable(),
             "the OCR stand-in is not in the build tree");
}

// Each call makes a new folder, fake1, fake2 and so on, holding a script named vexaocr, and
// returns the folder for use in a SearchPath. If the folder or the script cannot be written, the
// result is a null string.
QString TestOcr::fakeEngine(const QByteArray &body)
{
    const QString dir = scratch.filePath(QStringLiteral("fake%1").arg(++fakes));
    if (!QDir().mkpath(dir) || !fixtures::writeScript(dir + "/vexaocr", body))
        return QString();
    return dir;
}

// A file that cannot be opened gives a marker text instead of an empty string, so a comparison can
// tell a missing file from an empty one.
QString TestOcr::readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void TestOcr::systemshResult_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("success");

    QTest::newRow("exit 0") << "sh" << QStringList{"-c", "exit 0"} << true;
    QTest::newRow("exit 3") << "sh" << QStringList{"-c", "exit 3"} << false;
    // The shell kills itself, so there is no normal exit code; systemsh must still return
    // something other than 0.
    QTest::newRow("killed") << "sh" << QStringList{"-c", "kill -9 $$"} << false;
    QTest::newRow("not on the path") << "vexa-no-such-program" << QStringList() << false;
}

void TestOcr::systemshResult()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, success);
    vexa::Libimageprocess list;
    const int result = list.systemsh(program, arguments);
    // Only zero against non-zero is compared, so the exact failure value is not fixed by this
    // test.
    QCOMPARE(result == 0, success);
}

void TestOcr::systemshCaptures()
{
    vexa::Libimageprocess list;
    const QString out = scratch.filePath("capture.txt");
    const QString err = scratch.filePath("errors.txt");
    // Arguments reach the program unchanged, one by one, without a shell.
    const QStringList tricky{"a b", "$(echo x)", "`id`", "c;d", "'q'\"", "*"};
    QCOMPARE(list.systemsh("printf", {"%s|", "first"}, out), 0);
    // printf reuses its format for each further argument, so every argument comes out followed by
    // a bar. An argument that was split, expanded or dropped would change the joined text checked
    // below.
    QCOMPARE(list.systemsh("printf", QStringList{"%s|"} + tricky, out, QIODevice::Append), 0);
    QCOMPARE(readAll(out), QStringLiteral("first|a b|$(echo x)|`id`|c;d|'q'\"|*|"));
    QCOMPARE(list.systemsh("printf", {"new"}, out, QIODevice::Truncate), 0);
    QCOMPARE(readAll(out), QStringLiteral("new"));

    // The failing cat puts its message in the error file. The next call passes the same error
    // file, and both messages are expected in it: error output is appended even though Truncate is
    // given for the normal output.
    QVERIFY(list.systemsh("cat", {scratch.filePath("none")}, out, QIODevice::Truncate, err) != 0);
    QVERIFY(list.systemsh("sh", {"-c", "echo second >&2"}, QString(), QIODevice::Truncate, err) ==
            0);
    const QString errors = readAll(err);
    QVERIFY2(errors.contains("No such file") && errors.endsWith("second\n"), qPrintable(errors));
}

// The version column holds the expected text after the probe. For the real engine it is only a
// prefix, because the rest of that line is not fixed here.
void TestOcr::enableProbe_data()
{
    QTest::addColumn<QByteArray>("engine"); // empty: the real engine; "-": none at all
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("version");

    QTest::newRow("real engine") << QByteArray() << true << "tesseract 5";
    QTest::newRow("no engine") << QByteArray("-") << false << "untouched";
    // Only the first line is expected, with its line end kept; the second line must not reach the
    // caller.
    QTest::newRow("version line") << QByteArray("echo 4.1.1\necho second line\n") << true
                                  << "4.1.1\n";
    QTest::newRow("no line end") << QByteArray("printf 4.1.1\n") << true << "4.1.1";
    // The shell's printf turns \000 into a NUL byte, and the version is expected to stop there:
    // 4.1 without junk or the line end.
    QTest::newRow("NUL in line") << QByteArray("printf '4.1\\000junk\\n'\n") << true << "4.1";
    QTest::newRow("fails") << QByteArray("echo 4.1.1\nexit 1\n") << false << "untouched";
}

void TestOcr::enableProbe()
{
    QFETCH(QByteArray, engine);
    QFETCH(bool, enabled);
    QFETCH(QString, version);

    QString dir = fixtures::realEngineDir();
    if (engine == "-")
        dir = scratch.filePath("empty");
    else if (!engine.isEmpty())
        dir = fakeEngine(engine);
    const SearchPath path(dir);

    vexa::Libimageprocess list;
    // A value no engine prints, so that the failing rows can show that the probe leaves the
    // caller's string alone.
    QString text = QStringLiteral("untouched");
    QCOMPARE(list.getOCREnable(text), enabled);
    if (engine.isEmpty())
        QVERIFY2(text.startsWith(version) && text.endsWith('\n'), qPrintable(text));
    else
        QCOMPARE(text, version);
}

void TestOcr::supportedLanguages()
{
    vexa::Libimageprocess list;
    {
        const SearchPath path(fakeEngine("case \"$1\" in\n"
                                         "-v) echo 4.1.1 ;;\n"
                                         "--list-langs) printf 'List of languages (3):\\n"
                                         "chi_sim\\neng\\nosd\\n' ;;\n"
                                         "esac\n"));
        // The heading line of the list is dropped, and the three names keep the engine's order.
        QCOMPARE(list.getOCRSupportLang(), (QStringList{"chi_sim", "eng", "osd"}));
    }
    {
        const SearchPath path(fixtures::realEngineDir());
        const QStringList langs = list.getOCRSupportLang();
        QVERIFY2(langs.contains("chi_sim") && langs.contains("osd"), qPrintable(langs.join(',')));
    }
    {
        const SearchPath path(scratch.filePath("empty"));
        QVERIFY(list.getOCRSupportLang().isEmpty());
    }
}

void TestOcr::orientationFromOsdFile_data()
{
    QTest::addColumn<QByteArray>("osd"); // "-": no .osd file written
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("turn"); // clockwise quarter turns expected

    // The orientation line says 270 while the rows ask for other turns, so a parser that took its
    // number from the wrong line would be caught, most plainly by the row with Rotate: 0.
    const QByteArray real = "Page number: 0\nOrientation in degrees: 270\n";
    QTest::newRow("90") << real + "Rotate: 90\nOrientation confidence: 3.1\n" << 0 << 1;
    QTest::newRow("180") << real + "Rotate: 180\n" << 0 << 2;
    QTest::newRow("270") << real + "Rotate: 270\n" << 0 << 3;
    QTest::newRow("blanks around") << QByteArray("Rotate:   90  \n") << 0 << 1;
    QTest::newRow("first line counts") << QByteArray("Rotate: 180\nRotate: 90\n") << 0 << 2;
    QTest::newRow("0") << real + "Rotate: 0\n" << 0 << 0;
    QTest::newRow("no rotate line") << real + "Script: Latin\n" << 0 << 0;
    QTest::newRow("lower case") << QByteArray("rotate: 90\n") << 0 << 0;
    QTest::newRow("not a number") << QByteArray("Rotate: ninety\n") << 0 << 0;
    QTest::newRow("empty file") << QByteArray("") << 0 << 0;
    QTest::newRow("no file") << QByteArray("-") << 0 << 0;
    // The file holds a valid turn, but the exit code is 1: the answer of a failed engine must not
    // be used.
    QTest::newRow("engine fails") << QByteArray("Rotate: 90\n") << 1 << 0;
}

void TestOcr::orientationFromOsdFile()
{
    QFETCH(QByteArray, osd);
    QFETCH(int, exitCode);
    QFETCH(int, turn);

    // The fake checks the argument list and the image it is given, then
    // answers with the prepared orientation file.
    const QString expected = scratch.filePath("osd-answer");
    QFile answer(expected);
    QVERIFY(answer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    answer.write(osd);
    answer.close();
    const QString log = scratch.filePath("osd-args");
    // The rows share this name. Without the removal, a row in which the engine was never started
    // would pass on the log of the row before.
    QFile::remove(log);
    // The -v call is answered first and leaves before the log is written, so a version probe
    // cannot disturb it. For the real call, $1 is the image, $2 the output base and $3 to $6 the
    // options. The log gets the argument count and options, then the file type of the image. The
    // answer is copied to the base plus .osd, unless it is just a dash.
    const QByteArray script = "[ \"$1\" = -v ] && { echo 4.1.1; exit 0; }\n"
                              "echo \"$#|$3|$4|$5|$6\" > '" +
                              log.toUtf8() + "'\nfile -b \"$1\" >> '" + log.toUtf8() +
                              "'\n"
                              "[ \"$(cat '" +
                              expected.toUtf8() + "')\" = - ] || cp '" + expected.toUtf8() +
                              "' \"$2.osd\"\nexit " + QByteArray::number(exitCode) + "\n";
    const SearchPath path(fakeEngine(script));

    // 100 x 200 with a red top-left corner to follow the turn.
    QImage image(100, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    const QImage before = image;

    vexa::Libimageprocess list;
    list.correctOrientation(&image);

    const QString args = readAll(log);
    QVERIFY2(args.startsWith("6|--psm|0|-l|osd\nJPEG image data"), qPrintable(args));
    QTransform clockwise;
    clockwise.rotate(90 * turn);
    // The engine is given a JPEG, yet the page must match pixel for pixel: the turn has to be
    // applied to the original image, not to a decoded copy of the lossy file.
    QCOMPARE(image, before.transformed(clockwise));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // Where the red corner of the 100 x 200 page lands after 0 to 3 clockwise quarter turns. After
    // one turn the page is 200 x 100 and its old top-left corner is the top-right one, (199, 0).
    const QPoint red[] = {{0, 0}, {199, 0}, {99, 199}, {0, 99}};
    QCOMPARE(image.pixel(red[turn]), qRgb(255, 0, 0));

    list.correctOrientation(nullptr); // must not crash
}

void TestOcr::orientationWithRealEngine_data()
{
    QTest::addColumn<int>("degrees");
    QTest::newRow("turned 90 clockwise") << 90;
    QTest::newRow("upside down") << 180;
}

// The page is turned first and the engine has to find the way back: one turned by 90 degrees needs
// another 270 clockwise.
void TestOcr::orientationWithRealEngine()
{
    QFETCH(int, degrees);
    const SearchPath path(fixtures::realEngineDir());

    const QImage upright = fixtures::textPage(QSize(1240, 1754), fixtures::englishParagraphs(), 30);
    QTransform turn;
    turn.rotate(degrees);
    QImage image = upright.transformed(turn);

    vexa::Libimageprocess list;
    list.correctOrientation(&image);
    // Right-angle turns are lossless, so the page comes back exactly.
    QCOMPARE(image.size(), upright.size());
    QVERIFY(image == upright);
}

// The fake asks for a quarter turn every time. The first page is added before detection is
// switched on and stays 100 x 200; the second becomes 200 x 100. The first also shows that
// detection is off by default.
void TestOcr::orientationOnTakingIn()
{
    const SearchPath path(fakeEngine("[ \"$1\" = -v ] && { echo 4.1.1; exit 0; }\n"
                                     "echo 'Rotate: 90' > \"$2.osd\"\n"));
    QImage image(100, 200, QImage::Format_RGB32);
    image.fill(Qt::white);

    vexa::Libimageprocess list;
    list.appendImage(&image);
    QCOMPARE(list.getImageSize(0), QSize(100, 200));
    list.setDetectOrientation(true);
    list.appendImage(&image);
    QCOMPARE(list.getImageSize(1), QSize(200, 100));
}

void TestOcr::recogniseReplaceAndAppend()
{
    const SearchPath path(fixtures::realEngineDir());
    vexa::Libimageprocess list;
    QImage page = fixtures::textPage(QSize(1200, 300), {"HELLO SCANNER"}, 80);
    list.appendImage(&page);

    const QString target = scratch.filePath("ocr.txt");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("OLD CONTENT\n");
    old.close();

    // The last argument selects append mode. With false the old content must be gone; with true,
    // below, the new text follows the earlier text, which stays unchanged at the start.
    QVERIFY(list.ocr(0, target, "eng", false));
    const QString replaced = readAll(target);
    QVERIFY2(replaced.trimmed() == "HELLO SCANNER", qPrintable(replaced));

    QVERIFY(list.ocr(0, target, "eng", true));
    const QString appended = readAll(target);
    QVERIFY2(appended.startsWith(replaced) &&
                 appended.mid(replaced.size()).trimmed() == "HELLO SCANNER",
             qPrintable(appended));

    // The engine's own result files do not stay behind.
    const QStringList left = QDir::temp().entryList({"*.txt", "*.osd"}, QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(',')));
}

void TestOcr::recogniseChinese()
{
    const SearchPath path(fixtures::realEngineDir());
    vexa::Libimageprocess list;
    QImage page = fixtures::textPage(QSize(1400, 400), {QStringLiteral("中文识别")}, 60,
                                     QStringLiteral("WenQuanYi Micro Hei"));
    list.appendImage(&page);
    const QString target = scratch.filePath("chinese.txt");
    QVERIFY(list.ocr(0, target, "chi_sim", false));
    // All white space is removed first, so blanks between the characters and line ends do not
    // matter to the comparison.
    const QString text = readAll(target).remove(QRegularExpression("\\s"));
    QCOMPARE(text, QStringLiteral("中文识别"));
}

void TestOcr::recogniseIntoAwkwardPaths()
{
    // Blanks and shell characters in the target and in the temporary folder
    // that holds the page image and the output base.
    const QString awkward = scratch.filePath("tmp dir $(touch pwned);`touch pwned2`'\"&");
    QVERIFY(QDir().mkpath(awkward));
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(awkward));
    const SearchPath path(fixtures::realEngineDir());

    vexa::Libimageprocess list;
    QImage page = fixtures::textPage(QSize(1200, 300), {"QUIET PAGE"}, 80);
    list.appendImage(&page);
    const QString target = awkward + "/out put;rm -rf x|&.txt";
    const bool ok = list.ocr(0, target, "eng", false);
    // Restored before the checks, because a failing QVERIFY leaves the function at once and later
    // tests would then run with the awkward folder.
    qputenv("TMPDIR", savedTmp);

    QVERIFY(ok);
    QCOMPARE(readAll(target).trimmed(), QStringLiteral("QUIET PAGE"));
    // The target is the only file left, so the page image and the engine's result file are gone
    // from the temporary folder too.
    QCOMPARE(QDir(awkward).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{"out put;rm -rf x|&.txt"});
    // Had a shell expanded the folder name, its touch commands would have created these files in
    // the current folder.
    QVERIFY(!QFile::exists("pwned") && !QFile::exists("pwned2"));
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

void TestOcr::recogniseFailures_data()
{
    QTest::addColumn<QByteArray>("engine"); // "-": no engine
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("target");

    // A working engine: it answers the version call and writes text for any page. The rows that
    // use it must therefore fail because of the index or the target, not the engine.
    const QByteArray writes =
        "[ \"$1\" = -v ] && { echo 4.1.1; exit 0; }\necho text > \"$2.txt\"\n";
    // The list holds a single page, so 0 is the only valid index and 1 is the first one past the
    // end.
    QTest::newRow("bad index") << writes << 1 << "t.txt";
    QTest::newRow("negative index") << writes << -1 << "t.txt";
    QTest::newRow("no engine") << QByteArray("-") << 0 << "t.txt";
    QTest::newRow("engine fails") << QByteArray("echo broken >&2\nexit 2\n") << 0 << "t.txt";
    // The engine reports success but writes nothing; the exit code alone must not count as
    // recognised text.
    QTest::newRow("no text file") << QByteArray("exit 0\n") << 0 << "t.txt";
    QTest::newRow("target folder missing") << writes << 0 << "missing/t.txt";
}

void TestOcr::recogniseFailures()
{
    QFETCH(QByteArray, engine);
    QFETCH(int, index);
    QFETCH(QString, target);

    const SearchPath path(engine == "-" ? scratch.filePath("empty") : fakeEngine(engine));
    vexa::Libimageprocess list;
    QImage page(64, 64, QImage::Format_RGB32);
    page.fill(Qt::white);
    list.appendImage(&page);

    const QString file = scratch.filePath(target);
    QFile::remove(file);
    QVERIFY(!list.ocr(index, file, "eng", false));
}

void TestOcr::textOfAllPages()
{
    const SearchPath path(fixtures::realEngineDir());
    vexa::Libimageprocess list;
    for (const char *word : {"ALPHA", "BRAVO", "CHARLIE"}) {
        QImage page = fixtures::textPage(QSize(1000, 300), {word}, 60);
        list.appendImage(&page);
    }
    // An existing file keeps its content; the name keeps its upper-case extension.
    const QString target = scratch.filePath("pages.TXT");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("EARLIER\n");
    old.close();

    QVERIFY(list.saveImagesToTxt(target, 100, "eng"));
    // Splitting at white space ignores the engine's line layout but still checks that the earlier
    // content comes first and the pages follow in list order.
    const QStringList words = readAll(target).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    QVERIFY2(words == (QStringList{"EARLIER", "ALPHA", "BRAVO", "CHARLIE"}),
             qPrintable(words.join(' ')));
    QVERIFY(!QFile::exists(target + ".txt"));
}

void TestOcr::textOfAllPagesNaming()
{
    vexa::Libimageprocess list;
    const QString base = scratch.filePath("named");
    {
        const SearchPath path(fixtures::realEngineDir());
        // The engine is available here, so the failure comes from the empty list alone.
        QVERIFY(!list.saveImagesToTxt(base, 100, "eng")); // no page
    }
    QImage page(64, 64, QImage::Format_RGB32);
    page.fill(Qt::white);
    list.appendImage(&page);
    list.appendImage(&page);

    // Each page's text is appended; a page that fails is only logged.
    const SearchPath path(fakeEngine("[ \"$1\" = -v ] && { echo 4.1.1; exit 0; }\n"
                                     "n=$(cat '" +
                                     scratch.filePath("count").toUtf8() +
                                     "' 2>/dev/null || echo 0)\n"
                                     "echo $((n + 1)) > '" +
                                     scratch.filePath("count").toUtf8() +
                                     "'\n"
                                     "[ $n = 0 ] && exit 1\n"
                                     "echo page$n > \"$2.txt\"\n"));
    // One page of two failed, yet the call succeeds and the file holds the other page's text. The
    // base has no extension, so .txt is added and no file of the bare name appears.
    QVERIFY(list.saveImagesToTxt(base, 100, "eng"));
    QCOMPARE(readAll(base + ".txt"), QStringLiteral("page1\n"));
    QVERIFY(!QFile::exists(base));

    const SearchPath none(scratch.filePath("empty"));
    // With no engine at all the whole call fails, unlike the single failed page above.
    QVERIFY(!list.saveImagesToTxt(base, 100, "eng"));
}

void TestOcr::engineFilesInAPrivateFolder_data()
{
    QTest::addColumn<bool>("orientation");
    QTest::newRow("recognition") << false;
    QTest::newRow("orientation") << true;
}

void TestOcr::engineFilesInAPrivateFolder()
{
    // In the shared temporary folder another user could plant a link at the
    // name the engine writes its result to: the base it is given must lie
    // in a folder of the user's own, gone after the call.
    QFETCH(bool, orientation);
    const QString log = scratch.filePath("engine-folder");
    QFile::remove(log);
    // The script logs the folder of its output base, then that folder's mode and owner, while the
    // folder still exists. It writes both a text and an orientation result, so the same script
    // serves both rows; Rotate: 0 leaves the page as it is.
    const QByteArray script = "[ \"$1\" = -v ] && { echo 4.1.1; exit 0; }\n"
                              "d=$(dirname \"$2\")\n"
                              "{ echo \"$d\"; stat -c '%a %u' \"$d\"; } > '" +
                              log.toUtf8() +
                              "'\n"
                              "echo text > \"$2.txt\"\necho 'Rotate: 0' > \"$2.osd\"\n";
    const SearchPath path(fakeEngine(script));

    vexa::Libimageprocess list;
    QImage page(64, 64, QImage::Format_RGB32);
    page.fill(Qt::white);
    if (orientation) {
        list.correctOrientation(&page);
    } else {
        list.appendImage(&page);
        QVERIFY(list.ocr(0, scratch.filePath("private.txt"), "eng", false));
    }

    const QStringList seen = readAll(log).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(seen.size(), 2);
    const QString folder = seen[0];
    // The folder must lie directly below the temporary folder and not be that folder itself.
    QVERIFY2(QFileInfo(folder).path() == QDir::tempPath() && folder != QDir::tempPath(),
             qPrintable(folder));
    // Mode 700 gives access to the owner only, and the owner must be the effective user of this
    // process.
    QCOMPARE(seen[1], QStringLiteral("700 %1").arg(::geteuid()));
    QVERIFY(!QFileInfo::exists(folder));
}

// Pages with text are drawn with fonts, which in Qt need a QGuiApplication.
VEXA_TEST_MAIN_WITH(QGuiApplication, TestOcr, vexatest::isolate())

#include "tst_ocr.moc"
