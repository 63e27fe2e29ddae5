// The simulated backend on its own, loaded the way the application loads the
// maker's: what it exports, the options it takes and refuses, the shape of its
// data stream and the pages it draws (read back by a real OCR engine); and as
// a standard frontend sees it: Debian's scanimage through libsane's dll loader.
#include "vexatest.h"

#include <QtTest>

#include <sane/sane.h>

#include <dlfcn.h>
#include <map>
#include <set>

namespace
{

// The build supplies this path as a macro. Both dlopen() in Backend and the link made for
// scanimage use it, so the direct tests and the frontend tests exercise the same library file.
const QString SimLibrary = QStringLiteral(VEXA_SIM_SANE);

// Kept in sorted order, because the test sorts what nm prints and compares the two lists element
// by element. A new entry has to go in at its sorted place.
const QStringList EntryPoints = {
    "sane_vexa_cancel",         "sane_vexa_close",         "sane_vexa_control_option",
    "sane_vexa_exit",           "sane_vexa_get_devices",   "sane_vexa_get_option_descriptor",
    "sane_vexa_get_parameters", "sane_vexa_get_select_fd", "sane_vexa_init",
    "sane_vexa_open",           "sane_vexa_read",          "sane_vexa_set_io_mode",
    "sane_vexa_start",
};

// The backend, opened on its first scanner.
struct Backend {
    // Owned by this object and released in the destructor. A copied Backend would close the same
    // handle a second time, so each test keeps a single one on its stack.
    void *library = nullptr;
    // The pointer types are taken from the declarations in sane.h. decltype does not evaluate its
    // operand, so no sane_* symbol has to be linked into the test program.
    decltype(&::sane_init) init = nullptr;
    decltype(&::sane_exit) exit = nullptr;
    decltype(&::sane_get_devices) getDevices = nullptr;
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_control_option) control = nullptr;
    decltype(&::sane_get_parameters) parameters = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_get_option_descriptor) descriptor = nullptr;
    // Stays null until an open succeeds; the destructor closes only what is set here. Tests that
    // open by name pass &b.handle, so that the cleanup covers them too.
    SANE_Handle handle = nullptr;

    // Returns false as soon as the library, one of the symbols or the initialisation fails. Tests
    // set the configuration first and call this afterwards.
    bool load()
    {
        // RTLD_NOW resolves all undefined functions at once, so a backend with a missing
        // dependency fails here and not in the middle of a scan.
        library = dlopen(QFile::encodeName(SimLibrary).constData(), RTLD_NOW);
        if (!library)
            return false;
        // The cast takes its type from the destination: fn points to a function pointer, and
        // removing one pointer level gives the type dlsym's result must have.
        auto get = [&](const char *name, auto *fn) {
            *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(dlsym(library, name));
            return *fn != nullptr;
        };
        // The chain stops at the first name that is missing, so init() runs last and only once
        // every pointer is filled in.
        return get("sane_vexa_init", &init) && get("sane_vexa_exit", &exit) &&
               get("sane_vexa_get_devices", &getDevices) && get("sane_vexa_open", &open) &&
               get("sane_vexa_close", &close) && get("sane_vexa_control_option", &control) &&
               get("sane_vexa_get_parameters", &parameters) && get("sane_vexa_start", &start) &&
               get("sane_vexa_read", &read) && get("sane_vexa_cancel", &cancel) &&
               get("sane_vexa_get_option_descriptor", &descriptor) &&
               init(nullptr, nullptr) == SANE_STATUS_GOOD;
    }
    // An empty name asks for the first device, a convention of the SANE standard. With no scanner
    // configured the result is SANE_STATUS_INVAL.
    SANE_Status openFirst() { return open("", &handle); }
    // The order matters: the handle belongs to the initialised backend, and all these function
    // pointers lead into the library, so it can be unloaded only after the last call.
    ~Backend()
    {
        if (handle)
            close(handle);
        if (exit)
            exit();
        if (library)
            dlclose(library);
    }

    // Drops both the info flags and any value the backend writes back. A test that has to see
    // clamping or SANE_INFO_* flags calls control() itself.
    SANE_Status setInt(int option, SANE_Word value)
    {
        SANE_Int info = 0;
        return control(handle, option, SANE_ACTION_SET_VALUE, &value, &info);
    }
    SANE_Status setText(int option, const char *value)
    {
        // control() takes a pointer to writable memory, hence the copy. qstrncpy cuts at 63
        // characters and always terminates; the longest value used here, "Automatic Document
        // Feeder", has 25.
        char copy[64];
        qstrncpy(copy, value, sizeof copy);
        SANE_Int info = 0;
        return control(handle, option, SANE_ACTION_SET_VALUE, copy, &info);
    }
    // For the backend's own numbers such as 1001 and 1002, where the answer comes back in the info
    // word and no value buffer is passed. A refused query gives -1, and so does an info word left
    // untouched.
    int query(int option)
    {
        SANE_Int info = -1;
        const SANE_Status status = control(handle, option, SANE_ACTION_GET_VALUE, nullptr, &info);
        return status == SANE_STATUS_GOOD ? info : -1;
    }
    // The area is given in millimetres as edges, not as a size. Values are set one by one and the
    // first refusal stops the rest, leaving the earlier ones in force. An empty area such as left
    // 20, right 20 passes here, since only start() refuses it.
    bool setArea(int dpi, int left, int top, int right, int bottom)
    {
        return setInt(4, dpi) == SANE_STATUS_GOOD && setInt(8, left) == SANE_STATUS_GOOD &&
               setInt(9, top) == SANE_STATUS_GOOD && setInt(10, right) == SANE_STATUS_GOOD &&
               setInt(11, bottom) == SANE_STATUS_GOOD;
    }
    // Reads the job to its end; pages split at the page marks.
    SANE_Status readJob(QList<QByteArray> *pages, int maxLength = 0x80000,
                        QList<int> *blockSizes = nullptr)
    {
        // One buffer serves all reads, so each block has to be copied into its page before the
        // next read overwrites it.
        QByteArray block(maxLength, '\0');
        for (;;) {
            SANE_Int length = -1;
            const SANE_Status status =
                read(handle, reinterpret_cast<SANE_Byte *>(block.data()), maxLength, &length);
            // The only way out of the loop. A job that ran to its end returns SANE_STATUS_EOF, so
            // callers compare with that and not with GOOD; after another status the pages
            // collected so far remain in the list.
            if (status != SANE_STATUS_GOOD)
                return status;
            // An answer of 9 means that the block just read begins a new page. The query has to
            // come after the read and before the append, or the first block of a sheet would land
            // on the sheet before it.
            if (query(1001) == 9)
                pages->append(QByteArray());
            // Recorded before the length is tested, so an empty block would show up in the list as
            // well.
            if (blockSizes)
                blockSizes->append(length);
            // Bytes that arrive before any page mark are dropped. A backend that forgot the first
            // mark would therefore show up as missing pages, not as a crash on last().
            if (length > 0 && !pages->isEmpty())
                pages->last().append(block.constData(), length);
        }
    }
};

// A backend built with AddressSanitizer needs the sanitizer's runtime loaded
// first in a program built without it, such as scanimage; empty otherwise.
QString sanitizerRuntime()
{
    Dl_info info{};
    // Looks through everything loaded into this process, so the symbol turns up only when the test
    // program itself runs with the sanitizer.
    void *symbol = dlsym(RTLD_DEFAULT, "__asan_init");
    if (!symbol || !dladdr(symbol, &info) || !info.dli_fname)
        return {};
    const QString file = QFile::decodeName(info.dli_fname);
    // With a statically linked runtime the symbol lies in the test program itself, which would be
    // no use as a preload. Only a file whose name begins with libasan is returned.
    return QFileInfo(file).fileName().startsWith("libasan") ? file : QString();
}

struct FrontendRun {
    // Remains -1 when the program is not installed, does not start, runs out of time or crashes,
    // so comparing with 0 covers all of these.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList loaded; // the backend libraries the dll loader opened
};

// A binary PPM: "P6", width, height, maximum value, comments anywhere in the
// header, one white space byte, then the pixels.
bool parsePpm(const QByteArray &file, int *width, int *height, QByteArray *pixels)
{
    QList<QByteArray> fields;
    int at = 0;
    // Ends right behind the fourth field, with `at` on the white space that separates the header
    // from the pixels. Reading on could mistake pixel bytes for white space or a comment.
    while (fields.size() < 4 && at < file.size()) {
        const char c = file.at(at);
        // Recognised only where a field could begin. The inner loop stops on the line end, which
        // the next round skips as white space.
        if (c == '#') {
            while (at < file.size() && file.at(at) != '\n')
                ++at;
        } else if (QChar::isSpace(uchar(c))) {
            ++at;
        } else {
            const int start = at;
            while (at < file.size() && !QChar::isSpace(uchar(file.at(at))))
                ++at;
            fields << file.mid(start, at - start);
        }
    }
    // The last condition asks for the separating byte after the maximum value. In "P6\n78
    // 118\n255\n" the loop ends with `at` at 13, and the pixels begin at 14.
    if (fields.size() < 4 || fields[0] != "P6" || fields[3] != "255" || at >= file.size())
        return false;
    *width = fields[1].toInt();
    *height = fields[2].toInt();
    *pixels = file.mid(at + 1);
    // The amount of pixel data is not compared with width and height here; the caller does that.
    return true;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each starts
// with its own directory and the default configuration. A slot ending in _data supplies the rows
// for the slot of the same name.
class TestSimSane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exportsOnlyTheEntryPoints();
    void defaultConfiguration();
    void unreadableConfiguration();
    void optionValues_data();
    void optionValues();
    void dataStream();
    void cancelEndsTheJob_data();
    void cancelEndsTheJob();
    void descriptorsMatchWhatIsAccepted_data();
    void descriptorsMatchWhatIsAccepted();
    void picturesAreDeterministicPerSheet();
    void colourModes();
    void pageShowsItsNumberAndText();

    void frontendListsTheScanners();
    void frontendListsEveryOption();
    void frontendScansOnePage_data();
    void frontendScansOnePage();

private:
    // Call this before Backend::load() or scanimage(): the library in this process and the child
    // process both find the file through the environment.
    void configure(const QByteArray &lines);
    // Debian's scanimage with a private SANE set-up that names only this
    // backend: a dll.d entry, the library under the name the dll loader looks
    // for, and never the machine's /etc/sane.d (no network backend is loaded).
    FrontendRun scanimage(const QStringList &arguments);

    // Holds sim.conf, the private SANE set-up and the scanned files. Replacing the pointer in
    // init() deletes the previous test's directory with all its content.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestSimSane::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The starting point for tests that do not configure anything themselves: one scanner with a
    // feeder holding two sheets.
    configure("device = sim:0, feeder\npages = 2\n");
}

void TestSimSane::cleanup()
{
    // The variable belongs to the whole process and names a file in this test's directory, which
    // the next init() deletes.
    qunsetenv("VEXA_SANE_SIM_CONFIG");
}

void TestSimSane::configure(const QByteArray &lines)
{
    const QString path = dir->filePath("sim.conf");
    QFile file(path);
    // Truncating lets a test replace the default lines written by init(); nothing of the old
    // content remains behind a shorter one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines);
    // Closing writes out the buffered text, so the file is complete before its path is published.
    file.close();
    qputenv("VEXA_SANE_SIM_CONFIG", QFile::encodeName(path));
}

void TestSimSane::exportsOnlyTheEntryPoints()
{
    QByteArray out;
    QCOMPARE(vexatest::run("nm", {"-D", "--defined-only", SimLibrary}, &out), 0);
    QStringList symbols;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line of nm for a defined symbol has address, type and name. The empty piece after the
        // last line end gives a single field and is passed over.
        if (fields.size() == 3)
            symbols << QString::fromLatin1(fields[2]);
    }
    symbols.sort();
    // Comparing the whole list catches an extra export as well as a missing one.
    QCOMPARE(symbols, EntryPoints);

    // No SANE library of the system behind it.
    QCOMPARE(vexatest::run("readelf", {"-d", SimLibrary}, &out), 0);
    // On failure the whole readelf output is shown, so the offending entry can be read from the
    // test log.
    QVERIFY2(!out.contains("libsane"), out.constData());
}

void TestSimSane::defaultConfiguration()
{
    // Takes back what init() set. Without the variable the backend falls back to one scanner with
    // two sheets in its feeder, which the rest of this test establishes.
    qunsetenv("VEXA_SANE_SIM_CONFIG");
    Backend b;
    QVERIFY(b.load());
    const SANE_Device **list = nullptr;
    QCOMPARE(b.getDevices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    // SANE ends its device list with a null pointer, so this means exactly one device.
    QVERIFY(list[0] && !list[1]);
    QCOMPARE(b.open(list[0]->name, &b.handle), SANE_STATUS_GOOD);
    QCOMPARE(b.query(1002), 1);
    QVERIFY(b.setArea(75, 0, 0, 20, 20));
    // The source decides the number of pages: a job from the default source, the flatbed, gives
    // one page, and the feeder gives its whole stack.
    QCOMPARE(b.setText(13, "Automatic Document Feeder"), SANE_STATUS_GOOD);
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    QList<QByteArray> pages;
    QCOMPARE(b.readJob(&pages), SANE_STATUS_EOF);
    QCOMPARE(pages.size(), 2);
}

void TestSimSane::unreadableConfiguration()
{
    // A variable naming a file that does not exist is a different case from no variable: the
    // built-in scanner does not step in, and the backend still loads but offers no device.
    qputenv("VEXA_SANE_SIM_CONFIG", QFile::encodeName(dir->filePath("missing.conf")));
    Backend b;
    QVERIFY(b.load());
    const SANE_Device **list = nullptr;
    QCOMPARE(b.getDevices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    // The list itself has to exist even when empty, because frontends walk it up to the null
    // entry.
    QVERIFY(list && !list[0]);
    QCOMPARE(b.openFirst(), SANE_STATUS_INVAL);
}

void TestSimSane::optionValues_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("text"); // string options; empty: `number`
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("status");

    const QByteArray feeder = "device = sim:0, feeder\n";
    const QByteArray flatbed = "device = sim:0, flatbed\n";
    const int good = SANE_STATUS_GOOD;
    const int inval = SANE_STATUS_INVAL;
    QTest::newRow("mode COLOR") << feeder << 3 << "COLOR" << 0 << good;
    QTest::newRow("mode GRAY") << feeder << 3 << "GRAY" << 0 << good;
    QTest::newRow("mode BINARY") << feeder << 3 << "BINARY" << 0 << good;
    QTest::newRow("mode lower case") << feeder << 3 << "color" << 0 << inval;
    QTest::newRow("source feeder") << feeder << 13 << "Automatic Document Feeder" << 0 << good;
    QTest::newRow("source automatic") << flatbed << 13 << "Auto Select" << 0 << good;
    QTest::newRow("source unknown") << feeder << 13 << "Tray" << 0 << inval;
    // The same text is accepted for the feeder device above, so the verdict depends on the
    // configured hardware and not on the spelling alone.
    QTest::newRow("feeder without one")
        << flatbed << 13 << "Automatic Document Feeder" << 0 << inval;
    // The four resolution rows sit on both sides of each limit: 74 and 1201 are refused, 75 and
    // 1200 accepted.
    QTest::newRow("dpi 74") << feeder << 4 << "" << 74 << inval;
    QTest::newRow("dpi 75") << feeder << 4 << "" << 75 << good;
    QTest::newRow("dpi 1200") << feeder << 4 << "" << 1200 << good;
    QTest::newRow("dpi 1201") << feeder << 4 << "" << 1201 << inval;
    QTest::newRow("level 5") << feeder << 5 << "" << 3 << good;
    QTest::newRow("level 6") << feeder << 6 << "" << 3 << good;
    QTest::newRow("area negative") << feeder << 8 << "" << -1 << inval;
    // Numbers 7 and 12 are group titles, which hold no value; 1003 lies beyond the options the
    // backend describes.
    QTest::newRow("unknown 7") << feeder << 7 << "" << 1 << inval;
    QTest::newRow("unknown 12") << feeder << 12 << "" << 1 << inval;
    QTest::newRow("unknown 1003") << feeder << 1003 << "" << 1 << inval;
}

void TestSimSane::optionValues()
{
    QFETCH(QByteArray, device);
    QFETCH(int, option);
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(int, status);

    configure(device);
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    // The text column selects the setter, so an empty string can never be tested as a value: such
    // a row would send the number instead.
    const SANE_Status got =
        text.isEmpty() ? b.setInt(option, number) : b.setText(option, text.toLatin1().constData());
    QCOMPARE(int(got), status);
}

void TestSimSane::dataStream()
{
    // read_bytes sets the backend's own largest block. It is put above the 7000 requested below,
    // so that the caller's limit is the one that takes effect.
    configure("device = sim:0, feeder\npages = 2\nread_bytes = 10000\n");
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    // An empty area is refused when the job starts.
    QVERIFY(b.setArea(100, 20, 0, 20, 30));
    // The refusal leaves the handle usable: the same handle gets a proper area next and starts
    // normally.
    QCOMPARE(b.start(b.handle), SANE_STATUS_INVAL);

    QVERIFY(b.setArea(100, 0, 0, 20, 30));
    QCOMPARE(b.setText(13, "Automatic Document Feeder"), SANE_STATUS_GOOD);
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    QCOMPARE(b.parameters(b.handle, &p), SANE_STATUS_GOOD);
    // Sizes are cut, not rounded: 20 mm at 100 dpi is 20 * 100 / 25.4 = 78.74, giving 78 pixels,
    // and 30 mm is 118.11, giving 118 lines.
    QCOMPARE(p.pixels_per_line, 78);
    QCOMPARE(p.lines, 118);
    // Three bytes for each pixel and no padding at the line end, which the page sizes below rely
    // on.
    QCOMPARE(p.bytes_per_line, 78 * 3);
    QCOMPARE(p.depth, 8);
    QCOMPARE(p.format, SANE_FRAME_RGB);

    // The caller's maximum (7000) is below the backend's own (10000): four
    // blocks per sheet, none across the boundary, one mark for each sheet.
    QList<QByteArray> pages;
    QList<int> blocks;
    QCOMPARE(b.readJob(&pages, 7000, &blocks), SANE_STATUS_EOF);
    // A sheet has 78 * 118 * 3 = 27612 bytes, that is three blocks of 7000 and a rest of 6612. The
    // short fourth block shows that the backend does not fill it up from the next sheet.
    QCOMPARE(blocks, (QList<int>{7000, 7000, 7000, 6612, 7000, 7000, 7000, 6612}));
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages[0].size(), 78 * 118 * 3);
    QCOMPARE(pages[1].size(), 78 * 118 * 3);
    // One EOF per job: it stays the answer until the next start.
    SANE_Byte byte;
    // Starts at -1 so that the comparison with 0 proves the backend wrote the length even though
    // it delivered nothing.
    SANE_Int length = -1;
    QCOMPARE(b.read(b.handle, &byte, 1, &length), SANE_STATUS_EOF);
    QCOMPARE(length, 0);
}

void TestSimSane::cancelEndsTheJob_data()
{
    QTest::addColumn<int>("readsBefore"); // -1: the whole job
    QTest::addColumn<bool>("readAfter");
    QTest::addColumn<int>("readStatus"); // of the read after the cancel

    // Without a read after it, the cancel alone must end the job: the
    // application cancels after an error of its own and starts again.
    QTest::newRow("at once, then options and start") << 0 << false << 0;
    QTest::newRow("within the page, then options and start") << 1 << false << 0;
    // After a cancel the next read reports it once more with no data, in contrast to the rows
    // above, where the job must be over without that read.
    QTest::newRow("at once, then a read") << 0 << true << int(SANE_STATUS_CANCELLED);
    QTest::newRow("within the page, then a read") << 1 << true << int(SANE_STATUS_CANCELLED);
    // One EOF per job: a cancel after it does not touch the next job.
    QTest::newRow("after the end") << -1 << true << int(SANE_STATUS_EOF);
}

void TestSimSane::cancelEndsTheJob()
{
    QFETCH(int, readsBefore);
    QFETCH(bool, readAfter);
    QFETCH(int, readStatus);

    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    // 50 mm at 100 dpi gives 196 by 196 pixels or 115248 bytes, so one read of 1000 bytes ends
    // well within the page.
    QVERIFY(b.setArea(100, 0, 0, 50, 50));
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    SANE_Byte block[1000];
    SANE_Int length = -1;
    if (readsBefore < 0) {
        QList<QByteArray> pages;
        QCOMPARE(b.readJob(&pages), SANE_STATUS_EOF);
    }
    // Does not run for -1, where readJob() has already consumed the job.
    for (int i = 0; i < readsBefore; ++i) {
        QCOMPARE(b.read(b.handle, block, sizeof block, &length), SANE_STATUS_GOOD);
        QCOMPARE(length, SANE_Int(sizeof block));
    }
    b.cancel(b.handle);
    if (readAfter) {
        // Reports the cancel if the job was still running; if the job had ended, the earlier EOF
        // remains the answer.
        QCOMPARE(int(b.read(b.handle, block, sizeof block, &length)), readStatus);
        QCOMPARE(length, 0);
    }

    // Options must be accepted again straight after the cancel, also in the rows where no read
    // came between.
    QCOMPARE(b.setText(3, "GRAY"), SANE_STATUS_GOOD);
    QVERIFY(b.setArea(75, 0, 0, 40, 40));
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    // A cancel left over from the old job would show here as SANE_STATUS_CANCELLED instead of a
    // full block.
    QCOMPARE(b.read(b.handle, block, sizeof block, &length), SANE_STATUS_GOOD);
    QCOMPARE(length, SANE_Int(sizeof block));
    SANE_Parameters p{};
    QCOMPARE(b.parameters(b.handle, &p), SANE_STATUS_GOOD);
    // 40 mm at 75 dpi is 118.11, cut to 118. The cancelled job had 196, so old parameters cannot
    // pass for new ones.
    QCOMPARE(p.pixels_per_line, 118); // the new job's area
}

void TestSimSane::descriptorsMatchWhatIsAccepted_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QStringList>("sources");
    QTest::newRow("with a feeder")
        << QByteArray("device = sim:0, feeder\n")
        << QStringList{"Flatbed", "Automatic Document Feeder", "Auto Select"};
    QTest::newRow("flatbed only") << QByteArray("device = sim:0, flatbed\n")
                                  << QStringList{"Flatbed", "Auto Select"};
}

void TestSimSane::descriptorsMatchWhatIsAccepted()
{
    QFETCH(QByteArray, device);
    QFETCH(QStringList, sources);

    configure(device);
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    SANE_Word count = 0;
    // Option 0 holds the number of options, itself included, so valid numbers run from 0 to 13.
    // The null info pointer checks that the backend does without one.
    QCOMPARE(b.control(b.handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
    QCOMPARE(count, 14);
    const SANE_Option_Descriptor *first = b.descriptor(b.handle, 0);
    QVERIFY(first);
    QCOMPARE(first->type, SANE_TYPE_INT);
    QCOMPARE(first->cap, SANE_Int(SANE_CAP_SOFT_DETECT)); // read only
    // The first number past the end and a negative one both give null; frontends may use that to
    // find the end of the list.
    QVERIFY(!b.descriptor(b.handle, count));
    QVERIFY(!b.descriptor(b.handle, -1));

    // What frontends find options by, and the numbers the application uses;
    // whether a new value changes the scan parameters frontends show.
    const std::map<int, std::tuple<QByteArray, SANE_Value_Type, SANE_Unit, bool>> known = {
        {3, {"mode", SANE_TYPE_STRING, SANE_UNIT_NONE, false}},
        {4, {"resolution", SANE_TYPE_INT, SANE_UNIT_DPI, true}},
        {5, {"level-5", SANE_TYPE_INT, SANE_UNIT_NONE, false}},
        {6, {"level-6", SANE_TYPE_INT, SANE_UNIT_NONE, false}},
        {8, {"tl-x", SANE_TYPE_INT, SANE_UNIT_MM, true}},
        {9, {"tl-y", SANE_TYPE_INT, SANE_UNIT_MM, true}},
        {10, {"br-x", SANE_TYPE_INT, SANE_UNIT_MM, true}},
        {11, {"br-y", SANE_TYPE_INT, SANE_UNIT_MM, true}},
        {13, {"source", SANE_TYPE_STRING, SANE_UNIT_NONE, false}},
    };
    const QRegularExpression validName("^[a-z][a-z0-9-]*$");
    // Starts at 1 because option 0 was checked above. The numbers absent from the map, 1, 2, 7 and
    // 12, have to be groups.
    for (int option = 1; option < count; ++option) {
        const QByteArray where = "option " + QByteArray::number(option);
        const SANE_Option_Descriptor *d = b.descriptor(b.handle, option);
        QVERIFY2(d, where);
        QVERIFY2(d->title && *d->title, where);
        const auto entry = known.find(option);
        if (entry == known.end()) {
            // A group title: it holds no value.
            QCOMPARE(d->type, SANE_TYPE_GROUP);
            SANE_Word word = 1;
            // Setting and reading are both refused, so a group cannot be taken for an option that
            // happens to hold a number.
            QCOMPARE(b.control(b.handle, option, SANE_ACTION_SET_VALUE, &word, nullptr),
                     SANE_STATUS_INVAL);
            QCOMPARE(b.control(b.handle, option, SANE_ACTION_GET_VALUE, &word, nullptr),
                     SANE_STATUS_INVAL);
            continue;
        }
        QCOMPARE(QByteArray(d->name), std::get<0>(entry->second));
        QCOMPARE(d->type, std::get<1>(entry->second));
        QCOMPARE(d->unit, std::get<2>(entry->second));
        QVERIFY2(validName.match(QString::fromLatin1(d->name)).hasMatch(), where);
        QVERIFY2(d->desc && *d->desc, where);
        // Compared for equality, so a further flag such as SANE_CAP_INACTIVE would fail too.
        QCOMPARE(d->cap, SANE_Int(SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT));

        if (d->type == SANE_TYPE_STRING) {
            // Every listed value is taken and read back; nothing else is.
            QCOMPARE(d->constraint_type, SANE_CONSTRAINT_STRING_LIST);
            QStringList listed;
            for (const SANE_String_Const *v = d->constraint.string_list; *v; ++v) {
                listed << QString::fromLatin1(*v);
                // The size counts the terminating zero, so the longest listed value must be
                // shorter than it. Frontends allocate their buffers from this number.
                QVERIFY2(int(qstrlen(*v)) < d->size, *v);
                QCOMPARE(b.setText(option, *v), SANE_STATUS_GOOD);
                // Filled with 0xff, so a terminator found inside comes from the backend.
                // QByteArray keeps a zero behind its last byte, which bounds the comparison below
                // even if none was written.
                QByteArray value(d->size, '\xff');
                QCOMPARE(b.control(b.handle, option, SANE_ACTION_GET_VALUE, value.data(), nullptr),
                         SANE_STATUS_GOOD);
                QCOMPARE(QByteArray(value.constData()), QByteArray(*v));
            }
            // Only the source list depends on the device, so it alone is compared with the data
            // row.
            if (option == 13)
                QCOMPARE(listed, sources);
            QCOMPARE(b.setText(option, "Tray"), SANE_STATUS_INVAL);
            continue;
        }

        // Numbers: both ends of the range are taken exactly; past them a value
        // is refused, or clamped to the end and reported inexact.
        QCOMPARE(d->size, SANE_Int(sizeof(SANE_Word)));
        QCOMPARE(d->constraint_type, SANE_CONSTRAINT_RANGE);
        const SANE_Range range = *d->constraint.range;
        QVERIFY2(range.min < range.max && range.quant == 1, where);
        // For example, the resolution must take 75 and 1200 and give back exactly these.
        for (const SANE_Word end : {range.min, range.max}) {
            SANE_Word value = end;
            SANE_Int info = -1;
            QCOMPARE(b.control(b.handle, option, SANE_ACTION_SET_VALUE, &value, &info),
                     SANE_STATUS_GOOD);
            // Compared for equality, so SANE_INFO_INEXACT must not be set at the ends. Only
            // options that alter the picture's size ask the frontend to fetch the parameters
            // again.
            QCOMPARE(info, std::get<3>(entry->second) ? SANE_INFO_RELOAD_PARAMS : 0);
            // Lies outside the ranges in use, so a read that leaves the variable alone cannot
            // pass.
            value = -12345;
            QCOMPARE(b.control(b.handle, option, SANE_ACTION_GET_VALUE, &value, nullptr),
                     SANE_STATUS_GOOD);
            QCOMPARE(value, end);
        }
        for (const SANE_Word beyond : {range.min - 1, range.max + 1}) {
            SANE_Word value = beyond;
            SANE_Int info = 0;
            const SANE_Status status =
                b.control(b.handle, option, SANE_ACTION_SET_VALUE, &value, &info);
            // A refusal is enough for this value. Only an accepted one has to be flagged as
            // inexact and read back as the nearest end, such as 217 becoming 216 for an edge with
            // that maximum.
            if (status != SANE_STATUS_GOOD)
                continue;
            QVERIFY2(info & SANE_INFO_INEXACT, where);
            QCOMPARE(b.control(b.handle, option, SANE_ACTION_GET_VALUE, &value, nullptr),
                     SANE_STATUS_GOOD);
            QCOMPARE(value, beyond < range.min ? range.min : range.max);
        }
    }
}

void TestSimSane::picturesAreDeterministicPerSheet()
{
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    QVERIFY(b.setArea(100, 0, 0, 100, 60));
    QCOMPARE(b.setText(13, "Automatic Document Feeder"), SANE_STATUS_GOOD);
    QList<QByteArray> first, second;
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    // A sheet here is 393 * 236 * 3 = 278244 bytes. The first job takes it in pieces of at most
    // 4096, while the second allows more than a whole sheet at a time.
    QCOMPARE(b.readJob(&first, 4096), SANE_STATUS_EOF);
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    QCOMPARE(b.readJob(&second), SANE_STATUS_EOF);
    QCOMPARE(first.size(), 2);
    // Also shows that a new start begins again with sheet 1 and does not continue the stack.
    QCOMPARE(second, first); // whatever the block size
    // Without this, a backend that drew the same picture for every sheet would pass.
    QVERIFY(first[0] != first[1]);
}

void TestSimSane::colourModes()
{
    // The area holds the blue page number, the red rule and black text.
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    QVERIFY(b.setArea(100, 0, 10, 100, 60));
    // The modes run one after another on one open scanner, so each also has to replace the mode
    // before it.
    for (const char *mode : {"COLOR", "GRAY", "BINARY"}) {
        QCOMPARE(b.setText(3, mode), SANE_STATUS_GOOD);
        QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
        QList<QByteArray> pages;
        QCOMPARE(b.readJob(&pages), SANE_STATUS_EOF);
        QCOMPARE(pages.size(), 1);
        std::set<int> values;
        bool gray = true;
        // All three modes deliver three bytes per pixel, so the same walk serves them all.
        for (int i = 0; i + 2 < pages[0].size(); i += 3) {
            const auto *px = reinterpret_cast<const uchar *>(pages[0].constData() + i);
            // Once a pixel has unequal channels the flag stays false, so one coloured pixel is
            // enough to mark the page as coloured.
            gray = gray && px[0] == px[1] && px[1] == px[2];
            // The red channel stands for the pixel: in the gray modes the other two are equal to
            // it.
            values.insert(px[0]);
        }
        QCOMPARE(gray, qstrcmp(mode, "COLOR") != 0);
        // Black and white must both occur and nothing between them; the other modes need at least
        // one further level.
        if (qstrcmp(mode, "BINARY") == 0)
            QCOMPARE(values, (std::set<int>{0, 255}));
        else
            QVERIFY(values.size() > 2);
    }
}

void TestSimSane::pageShowsItsNumberAndText()
{
    // A missing OCR program fails the test instead of skipping it.
    QVERIFY2(!QStandardPaths::findExecutable("tesseract").isEmpty(), "tesseract is not installed");
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    QVERIFY(b.setArea(200, 0, 0, 210, 80));
    QCOMPARE(b.setText(13, "Automatic Document Feeder"), SANE_STATUS_GOOD);
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    QCOMPARE(b.parameters(b.handle, &p), SANE_STATUS_GOOD);
    QList<QByteArray> pages;
    QCOMPARE(b.readJob(&pages), SANE_STATUS_EOF);
    QCOMPARE(pages.size(), 2);

    // QImage uses the page's memory without copying it, so pages must outlive the image. The line
    // length is passed because QImage otherwise assumes lines padded to four bytes, and 1653
    // pixels of three bytes make 4959.
    const QImage image(reinterpret_cast<const uchar *>(pages[1].constData()), p.pixels_per_line,
                       p.lines, p.bytes_per_line, QImage::Format_RGB888);
    const QString file = dir->filePath("sheet2.png");
    QVERIFY(image.save(file));
    QByteArray text;
    // Page segmentation mode 6 treats the picture as one block of text; "stdout" sends the result
    // to the output that is captured here.
    QCOMPARE(vexatest::run("tesseract", {file, "stdout", "--psm", "6"}, &text), 0);
    // pages[1] is the second sheet, so the printed number counts from 1.
    QVERIFY2(text.contains("SHEET 2"), text.constData());
    QVERIFY2(text.contains("JUMP"), text.constData());
}

FrontendRun TestSimSane::scanimage(const QStringList &arguments)
{
    FrontendRun run;
    // The reason goes into err and the exit code remains -1, so the caller's check fails and
    // prints this message.
    if (QStandardPaths::findExecutable("scanimage").isEmpty()) {
        run.err = "scanimage is not installed (package sane-utils)";
        return run;
    }
    const QString config = dir->filePath("sane.d");
    const QString libraries = dir->filePath("lib");
    const QString library = libraries + "/libsane-vexa.so.1";
    // The link is made last, so its presence means the whole set-up is complete and a further call
    // in the same test can reuse it.
    if (!QFileInfo::exists(library)) {
        // An empty dll.conf: the loader reads it too, and it names no backend.
        if (!QDir().mkpath(config + "/dll.d") || !QDir().mkpath(libraries) ||
            !vexatest::writeFile(config + "/dll.conf", "") ||
            !vexatest::writeFile(config + "/dll.d/vexa", "vexa\n") ||
            !QFile::link(SimLibrary, library))
            return run;
    }
    // Taken from this process, so it carries the VEXA_SANE_SIM_CONFIG that configure() set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SANE_CONFIG_DIR", config); // no ':' at the end: nothing else is read
    environment.insert("LD_LIBRARY_PATH", libraries);
    // At this level the dll loader reports each library it opens on the error output, which is
    // what the pattern below reads.
    environment.insert("SANE_DEBUG_DLL", "3");
    if (const QString runtime = sanitizerRuntime(); !runtime.isEmpty())
        environment.insert("LD_PRELOAD", runtime);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start("scanimage", arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000)) {
        // Killing is followed by a wait, so that the process is gone before QProcess is destroyed.
        // The caller sees exit code -1 and empty output.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // After a crash the exit code stays -1, but the output is kept to explain the failure.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Matches text such as dlopen()ing `/path/libsane-vexa.so.1' and captures what stands between
    // the quotes.
    const QRegularExpression opened("dlopen\\(\\)ing `([^']*)'");
    for (auto m = opened.globalMatch(QString::fromLocal8Bit(run.err)); m.hasNext();)
        run.loaded << m.next().captured(1);
    return run;
}

void TestSimSane::frontendListsTheScanners()
{
    configure("device = usb:1, feeder, MX-1\ndevice = usb:2, flatbed\n");
    const FrontendRun run = scanimage({"-L"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // One entry exactly: a second backend drawn in from the machine's own set-up would make the
    // list longer.
    QCOMPARE(run.loaded, QStringList(dir->filePath("lib/libsane-vexa.so.1")));
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // The loader puts the backend's name before the device, so usb:1 becomes vexa:usb:1. The type
    // text follows the feeder: with one it is a multi-function peripheral, without one a flatbed
    // scanner.
    QCOMPARE(lines,
             (QList<QByteArray>{"device `vexa:usb:1' is a Vexa MX-1 multi-function peripheral",
                                "device `vexa:usb:2' is a Vexa simulated scanner flatbed "
                                "scanner"}));
}

void TestSimSane::frontendListsEveryOption()
{
    const FrontendRun run = scanimage({"-A"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.loaded, QStringList(dir->filePath("lib/libsane-vexa.so.1")));
    QStringList shown;
    for (const QByteArray &line : run.out.split('\n')) {
        // Keeps option lines, four spaces and a dash, and group titles, which end in a colon.
        // Other lines, such as the descriptions, are dropped.
        if (line.startsWith("    -") || (line.startsWith("  ") && line.endsWith(':')))
            shown << QString::fromLatin1(line).simplified();
    }
    // The brackets hold the current values, here the defaults. scanimage turns the right and
    // bottom edges into a width and a height, so -x and -y show 210 and 297 for an area that
    // begins at 0.
    QCOMPARE(shown, (QStringList{
                        "Standard:",
                        "Image:",
                        "--mode BINARY|GRAY|COLOR [COLOR]",
                        "--resolution 75..1200dpi (in steps of 1) [300]",
                        "--level-5 1..5 (in steps of 1) [3]",
                        "--level-6 1..5 (in steps of 1) [3]",
                        "Geometry:",
                        "-l 0..216mm (in steps of 1) [0]",
                        "-t 0..356mm (in steps of 1) [0]",
                        "-x 0..216mm (in steps of 1) [210]",
                        "-y 0..356mm (in steps of 1) [297]",
                        "Scan source:",
                        "--source Flatbed|Automatic Document Feeder|Auto Select [Flatbed]",
                    }));
}

void TestSimSane::frontendScansOnePage_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QList<int>>("area"); // left, top, width, height in mm
    QTest::addColumn<QString>("size");    // as identify reports it

    // The expected sizes are cut like the backend's own: 50 mm at 100 dpi is 196.85, giving 196,
    // and 40 mm is 157.48, giving 157.
    QTest::newRow("colour, part of the bed")
        << "COLOR" << 100 << QList<int>{10, 5, 50, 40} << "196x157";
    QTest::newRow("gray, whole sheet") << "GRAY" << 75 << QList<int>{0, 0, 210, 297} << "620x876";
    // 30 mm at 150 dpi is 177.17, giving 177, and 20 mm is 118.11, giving 118.
    QTest::newRow("black and white") << "BINARY" << 150 << QList<int>{0, 60, 30, 20} << "177x118";
}

void TestSimSane::frontendScansOnePage()
{
    QFETCH(QString, mode);
    QFETCH(int, dpi);
    QFETCH(QList<int>, area);
    QFETCH(QString, size);

    const QString file = dir->filePath("page.pnm");
    const FrontendRun run = scanimage(
        {"--format=pnm", "--output-file", file, "--mode", mode, "--resolution",
         QString::number(dpi), "-l", QString::number(area[0]), "-t", QString::number(area[1]), "-x",
         QString::number(area[2]), "-y", QString::number(area[3])});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.loaded, QStringList(dir->filePath("lib/libsane-vexa.so.1")));

    QByteArray identified;
    QCOMPARE(vexatest::run("/usr/bin/identify", {"-format", "%m %wx%h %z", file}, &identified), 0);
    // Gray and black-and-white pages are PPM files of depth 8 as well, since the backend sends RGB
    // frames in all modes.
    QCOMPARE(QString::fromLatin1(identified), "PPM " + size + " 8");

    // The pixels are the page the backend gives for the same settings.
    int width = 0, height = 0;
    QByteArray pixels;
    QVERIFY(parsePpm(vexatest::readFile(file), &width, &height, &pixels));
    QCOMPARE(QStringLiteral("%1x%2").arg(width).arg(height), size);
    // Makes up for parsePpm(), which does not check how much data follows the header.
    QCOMPARE(pixels.size(), width * height * 3);
    Backend b;
    QVERIFY(b.load());
    QCOMPARE(b.openFirst(), SANE_STATUS_GOOD);
    QCOMPARE(b.setText(3, mode.toLatin1().constData()), SANE_STATUS_GOOD);
    // scanimage was given a width and a height, while setArea() wants edges: left 10 and width 50
    // become right 60, top 5 and height 40 become bottom 45.
    QVERIFY(b.setArea(dpi, area[0], area[1], area[0] + area[2], area[1] + area[3]));
    QCOMPARE(b.start(b.handle), SANE_STATUS_GOOD);
    QList<QByteArray> pages;
    QCOMPARE(b.readJob(&pages), SANE_STATUS_EOF);
    QCOMPARE(pages.size(), 1);
    // Byte for byte, so a shift by one pixel or swapped colour channels on the way through the
    // frontend would fail.
    QVERIFY(pixels == pages[0]);
}

// Runs without a GUI application object, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestSimSane)
#include "tst_simsane.moc"
