// Settings model: the written form, the value rules of the reader, bad input,
// and the scanner and policy lists. Files live in a private temporary folder;
// the default settings file is covered by tst_policy_defaultfile.
#include "policy.h"
#include "vexatest.h"

#include <QtTest>

#include <csignal>
#include <ctime>
#include <sys/resource.h>

namespace
{

using vexatest::readFile;
using vexatest::writeFile;

// The model takes paths as char pointers in the encoding of the file system. The string is
// returned by value, so a caller may use its c_str() only within the same full expression, as the
// calls below do.
std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The profile as its written text: compares every member that is stored.
QByteArray written(const vexa::profile &profile)
{
    // The profile's version member does not show in this text, since the file always says 1.0; a
    // test that cares about it compares profile.version separately.
    Json::Value root(Json::objectValue);
    profile.to_value(root);
    return QByteArray::fromStdString(Json::StyledWriter().write(root));
}

Json::Value parse(const QByteArray &text)
{
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text.toStdString(), root, true))
        qFatal("test fixture is no JSON: %s", text.constData());
    return root;
}

// Gives a policy with the constructor's values and a name. It belongs to no scanner until the
// caller adds it to a list.
vexa::policy_ptr makePolicy(const char *name)
{
    auto policy = std::make_shared<vexa::policy>();
    policy->name = name;
    return policy;
}

// The profile of data/golden.conf.
vexa::profile goldenProfile()
{
    // Must stay in step with data/golden.conf, which is compared byte for byte: a changed value
    // here needs the same change in that file.
    vexa::profile profile;
    profile.config.paper_type = 2;
    profile.config.paper_width = "8.50";
    profile.config.paper_height = "11.00";
    profile.config.paper_unit = vexa_unit_inch;
    profile.config.use_erase_background = true;
    profile.config.use_detectOrientation = true;
    profile.config.erase_background_value = 5;
    profile.config.light = 7;
    profile.config.contrast = -3;
    profile.config.file_rule = "scan_%datetime%";
    profile.config.save_directory = "/home/u/Documents/VexaScan";
    profile.policy_index = 3;
    profile.version = "0.1"; // never written: the file always says 1.0

    bool existed = true;
    // The returned pointer refers to the scanner held in the profile's list, so what is set
    // through it below is part of the profile. Its "last" policy exists already, because
    // add_scanner() creates one.
    vexa::scanner_ptr first = profile.add_scanner("Vexa QX410", existed);
    first->last->category = 1;
    first->last->color = vexa_color_gray;
    first->last->dpi = 200;
    first->last->image = vexa_image_pdf;
    first->last->quality = 2;
    first->last->muilt_out_stream_gray = true;
    // The name mixes non-ASCII UTF-8 bytes with double quotes, so the golden file covers both the
    // encoding and the escaping of texts.
    auto contract = makePolicy("\xe5\x90\x88\xe5\x90\x8c \"A\"");
    contract->dpi = 600;
    contract->image = vexa_image_ofd;
    contract->medium = vexa_medium_idcard;
    contract->sendto = true;
    contract->style = 1;
    contract->muilt_out_stream_color = true;
    contract->muilt_out_stream_mono = true;
    first->policys.push_back(contract);

    vexa::scanner_ptr second = profile.add_scanner("Vexa NX200", existed);
    // Takes away the policy that add_scanner() made. The golden file thus also has a scanner with
    // neither a last policy nor a policy list.
    second->last.reset();
    return profile;
}

// The members stand in alphabetical order because Json::Value keeps its keys sorted. The
// save_directory depends on the HOME set in initTestCase(), and an empty scanner list is written
// as null, not as [].
const char *const EmptyProfileText = R"({
   "config" : {
      "contrast" : 0,
      "erase_background_value" : 0,
      "file_rule" : "vexa_%datetime%",
      "light" : 0,
      "paper_height" : "297",
      "paper_type" : 0,
      "paper_unit" : 0,
      "paper_width" : "210",
      "save_directory" : "/home/u/Documents/VexaScan",
      "use_deskew" : false,
      "use_detectOrientation" : false,
      "use_erase_background" : false,
      "use_erase_black" : false
   },
   "policy_index" : 0,
   "scanners" : null,
   "version" : "1.0"
}
)";

// A member of a loaded policy or config as text, for one table of cases.
QString memberText(const vexa::policy &p, const vexa::config &c, const QString &key)
{
    // Numbers, flags and texts are all turned into QString, so that one expected column can serve
    // every kind of member.
    const auto number = [](int v) { return QString::number(v); };
    const auto flag = [](bool v) { return QString(v ? "true" : "false"); };
    const auto text = [](const std::string &v) { return QString::fromStdString(v); };
    if (key == "category")
        return number(p.category);
    if (key == "dpi")
        return number(p.dpi);
    if (key == "quality")
        return number(p.quality);
    if (key == "color")
        return number(p.color);
    if (key == "image")
        return number(p.image);
    if (key == "medium")
        return number(p.medium);
    if (key == "style")
        return number(p.style);
    if (key == "sendto")
        return flag(p.sendto);
    if (key == "muilt_out_stream_mono")
        return flag(p.muilt_out_stream_mono);
    if (key == "name")
        return text(p.name);
    if (key == "paper_type")
        return number(c.paper_type);
    if (key == "paper_unit")
        return number(c.paper_unit);
    if (key == "light")
        return number(c.light);
    if (key == "contrast")
        return number(c.contrast);
    if (key == "paper_width")
        return text(c.paper_width);
    if (key == "paper_height")
        return text(c.paper_height);
    if (key == "file_rule")
        return text(c.file_rule);
    if (key == "save_directory")
        return text(c.save_directory);
    if (key == "use_deskew")
        return flag(c.use_deskew);
    if (key == "erase_background_value")
        return number(c.erase_background_value);
    // A key without a branch above ends the run, so a mistyped row cannot pass unnoticed. qFatal()
    // does not return, which is why no value follows.
    qFatal("no such member in the table: %s", qPrintable(key));
}

// Tells valueRules() which of the two objects to load. A policy member added to memberText() has
// to be listed here too, or its rows would load the config and compare a policy that was never
// read.
bool isPolicyKey(const QString &key)
{
    static const QStringList keys{"category", "color",  "image",
                                  "medium",   "dpi",    "quality",
                                  "style",    "sendto", "muilt_out_stream_mono",
                                  "name"};
    return keys.contains(key);
}

// Limits the size of the files this process can write for as long as the object lives. The limit
// holds for the whole process, not for one file, so keep the scope small.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // A write past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored the write fails with an error instead, and that error is what save() must
        // report.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit goes down. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the signal handler. In the other order there would be a moment
    // with the low limit still in force and the signal no longer ignored.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    // Both limits as they were before, soft and hard; the constructor copies them and changes the
    // copy.
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// The slots share one temporary folder, removed together with this object, and each uses file
// names of its own. Expected texts come from goldenProfile() and data/golden.conf, which describe
// the same settings.
class TestPolicyModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString at(const QString &name) const { return m_dir.path() + "/" + name; }
    // The path is put together at compile time from the source folder, so the test does not depend
    // on the directory it is started in.
    static QString golden() { return QStringLiteral(VEXA_TEST_SOURCE_DIR "/data/golden.conf"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Has to come before the first config is made, because its constructor derives
        // save_directory from HOME.
        qputenv("HOME", "/home/u");
    }

    void writtenFormIsGolden()
    {
        const vexa::profile profile = goldenProfile();
        // Here the model is the input and the stored text the measure, so a change in key order,
        // indentation or number format fails even if the file would still load.
        QVERIFY(profile.save(local(at("golden.conf")).c_str()));
        QCOMPARE(readFile(at("golden.conf")), readFile(golden()));
        // Saving again rewrites the same file in place.
        QVERIFY(profile.save(local(at("golden.conf")).c_str()));
        // An exact match after the second save also rules out text appended to the old contents or
        // left over from them.
        QCOMPARE(readFile(at("golden.conf")), readFile(golden()));
    }

    void emptyProfileIsWrittenWithNullScanners()
    {
        vexa::profile profile;
        QVERIFY(profile.save(local(at("empty.conf")).c_str()));
        QCOMPARE(readFile(at("empty.conf")), QByteArray(EmptyProfileText));
    }

    void goldenFileReadsBack()
    {
        vexa::profile profile;
        // Loads the file in the source tree itself. That does not remove it, because its version
        // is 1.0; a load deletes a file with an outdated version.
        QVERIFY(profile.load(local(golden()).c_str()));
        QCOMPARE(profile.version, std::string("1.0"));
        QCOMPARE(profile.policy_index, 3);
        QCOMPARE(profile.config.paper_width, std::string("8.50"));
        QCOMPARE(profile.config.contrast, -3);
        QCOMPARE(int(profile.scanners.size()), 2);
        const vexa::scanner_ptr first = profile.scanners[0];
        QCOMPARE(first->name, std::string("Vexa QX410"));
        QVERIFY(first->last);
        QCOMPARE(first->last->image, int(vexa_image_pdf));
        QCOMPARE(int(first->policys.size()), 1);
        // The same bytes that goldenProfile() puts in, so the quotes have lost their escapes again
        // and the UTF-8 text is intact.
        QCOMPARE(first->policys[0]->name, std::string("\xe5\x90\x88\xe5\x90\x8c \"A\""));
        QCOMPARE(first->policys[0]->dpi, 600);
        // A null policy list reads back as an empty one, and no "last" as none.
        QCOMPARE(profile.scanners[1]->name, std::string("Vexa NX200"));
        QVERIFY(profile.scanners[1]->policys.empty());
        QVERIFY(!profile.scanners[1]->last);

        // Loading and saving again must give the same bytes, which covers the members not checked
        // one by one above.
        QVERIFY(profile.save(local(at("again.conf")).c_str()));
        QCOMPARE(readFile(at("again.conf")), readFile(golden()));
    }

    void valueRules_data()
    {
        QTest::addColumn<QString>("key");
        // The column holds raw JSON, so a text value carries its own quotes: "\"1x\"" is a string
        // and "7" a number.
        QTest::addColumn<QString>("json"); // empty: the key is missing
        QTest::addColumn<QString>("expected");

        // Integer members.
        QTest::newRow("int: text with digits first") << "category"
                                                     << "\"1x\""
                                                     << "1";
        // Leading blanks and a sign are accepted, and reading stops at the first character that is
        // no digit: "  -12abc" gives -12.
        QTest::newRow("int: text with blanks and sign") << "style"
                                                        << "\"  -12abc\""
                                                        << "-12";
        QTest::newRow("int: text without digits") << "category"
                                                  << "\"abc\""
                                                  << "0";
        QTest::newRow("int: empty text") << "category"
                                         << "\"\""
                                         << "0";
        QTest::newRow("int: number") << "light"
                                     << "7"
                                     << "7";
        QTest::newRow("int: fraction dropped") << "style"
                                               << "7.9"
                                               << "7";
        // Fractions are cut toward zero, not rounded down: -7.9 becomes -7, where rounding down
        // would give -8.
        QTest::newRow("int: negative fraction dropped") << "contrast"
                                                        << "-7.9"
                                                        << "-7";
        // 4294967297 is 2^32 + 1, so its low 32 bits hold 1.
        QTest::newRow("int: low 32 bits") << "category"
                                          << "4294967297"
                                          << "1";
        // 2^31 sets just the top bit of 32, which read as a signed int is -2147483648.
        QTest::newRow("int: 2^31 wraps") << "style"
                                         << "2147483648"
                                         << "-2147483648";
        // The low 32 bits of the largest 64-bit integer are all set, which is -1 as an int.
        QTest::newRow("int: int64 max") << "light"
                                        << "9223372036854775807"
                                        << "-1";
        // 2^64 - 1 does not fit a signed 64-bit integer, so it is not cut to its low bits, which
        // would give -1; the member gets its default of 200.
        QTest::newRow("int: past int64") << "dpi"
                                         << "18446744073709551615"
                                         << "200";
        QTest::newRow("int: real past int64") << "dpi"
                                              << "1e30"
                                              << "200";
        QTest::newRow("int: true") << "category"
                                   << "true"
                                   << "1";
        // A boolean is a value and not a missing one: false gives 0 here, while the null in a
        // later row gives the default 200.
        QTest::newRow("int: false") << "dpi"
                                    << "false"
                                    << "0";
        QTest::newRow("int: null") << "dpi"
                                   << "null"
                                   << "200";
        QTest::newRow("int: empty array") << "category"
                                          << "[]"
                                          << "0";
        // A container is not searched for a number: neither the 600 in this array nor the one in
        // the object of the next row is taken.
        QTest::newRow("int: array") << "dpi"
                                    << "[600]"
                                    << "200";
        QTest::newRow("int: object") << "dpi"
                                     << "{\"dpi\": 600}"
                                     << "200";
        // What a missing key gives depends on the member: 0 for category, 200 for dpi in the row
        // below.
        QTest::newRow("int: missing") << "category"
                                      << ""
                                      << "0";
        QTest::newRow("dpi missing") << "dpi"
                                     << ""
                                     << "200";
        QTest::newRow("dpi text") << "dpi"
                                  << "\"300dpi\""
                                  << "300";
        QTest::newRow("config int: text") << "erase_background_value"
                                          << "\"12\""
                                          << "12";

        // Index members: a value outside the list they choose from is read
        // as the default, the last item of each list as itself.
        const struct {
            // Also raw JSON: 9 is a number and "\"9\"" a text. Both are turned into an integer
            // first and checked against the list afterwards.
            const char *key;
            const char *json;
            const char *expected;
        } indexes[] = {
            {"image", "9", "0"},      {"image", "6", "0"},         {"image", "-1", "0"},
            {"image", "\"9\"", "0"},  {"image", "5", "5"},         {"category", "3", "0"},
            {"category", "-1", "0"},  {"category", "2", "2"},      {"color", "3", "0"},
            {"color", "2", "2"},      {"medium", "2", "0"},        {"medium", "1", "1"},
            {"quality", "6", "0"},    {"quality", "\"-12\"", "0"}, {"quality", "5", "5"},
            {"paper_type", "3", "0"}, {"paper_type", "7.5", "0"},  {"paper_type", "2", "2"},
            {"paper_unit", "3", "0"}, {"paper_unit", "-2", "0"},   {"paper_unit", "2", "2"},
        };
        // For image the list runs from 0 to 5, so 5 stays and 6, 9 and -1 give 0. With paper_type,
        // 7.5 first drops to 7 and then falls outside 0 to 2. The key and the value both go into
        // the row name, since a value such as -1 occurs with more than one key.
        for (const auto &row : indexes)
            QTest::addRow("index: %s %s", row.key, row.json) << row.key << row.json << row.expected;

        // Boolean members.
        QTest::newRow("bool: TRUE") << "sendto"
                                    << "\"TRUE\""
                                    << "true";
        QTest::newRow("bool: true text") << "sendto"
                                         << "\"true\""
                                         << "true";
        QTest::newRow("bool: yes") << "sendto"
                                   << "\"yes\""
                                   << "false";
        QTest::newRow("bool: true and a blank") << "sendto"
                                                << "\"true \""
                                                << "false";
        QTest::newRow("bool: text 1") << "sendto"
                                      << "\"1\""
                                      << "false";
        QTest::newRow("bool: 2") << "sendto"
                                 << "2"
                                 << "true";
        QTest::newRow("bool: 0") << "sendto"
                                 << "0"
                                 << "false";
        QTest::newRow("bool: -1") << "sendto"
                                  << "-1"
                                  << "true";
        // The fraction is dropped before the test for zero, so 0.5 counts as 0 and gives false,
        // while 3.7 counts as 3 and gives true.
        QTest::newRow("bool: 0.5 drops to 0") << "sendto"
                                              << "0.5"
                                              << "false";
        QTest::newRow("bool: 3.7") << "sendto"
                                   << "3.7"
                                   << "true";
        // 4294967296 is 2^32; although it is not zero, it reads as false.
        QTest::newRow("bool: past 32 bits") << "sendto"
                                            << "4294967296"
                                            << "false";
        // Flags and integers part here: 2147483648 wraps to -2147483648 in an integer member such
        // as style, but a flag reads it as false and not as a nonzero number.
        QTest::newRow("bool: 2^31") << "muilt_out_stream_mono"
                                    << "2147483648"
                                    << "false";
        QTest::newRow("bool: true") << "muilt_out_stream_mono"
                                    << "true"
                                    << "true";
        QTest::newRow("bool: false") << "sendto"
                                     << "false"
                                     << "false";
        QTest::newRow("bool: null") << "sendto"
                                    << "null"
                                    << "false";
        // As with integers, the element inside the array is not looked at.
        QTest::newRow("bool: array") << "sendto"
                                     << "[true]"
                                     << "false";
        QTest::newRow("bool: object") << "use_deskew"
                                      << "{}"
                                      << "false";
        // valueRules() sets use_deskew to true beforehand, so false shows that a missing key
        // resets the flag instead of leaving it.
        QTest::newRow("bool: missing") << "use_deskew"
                                       << ""
                                       << "false";

        // Text members.
        QTest::newRow("text: string") << "name"
                                      << "\"Receipts\""
                                      << "Receipts";
        QTest::newRow("text: escapes") << "name"
                                       << "\"\\u5408\\u540c\""
                                       << "合同";
        // A number in a text member is written out with six decimals, even a whole one: 210 gives
        // "210.000000", not "210".
        QTest::newRow("text: integer") << "paper_width"
                                       << "210"
                                       << "210.000000";
        QTest::newRow("text: fraction") << "paper_height"
                                        << "8.5"
                                        << "8.500000";
        QTest::newRow("text: negative") << "name"
                                        << "-1"
                                        << "-1.000000";
        // No exponent is used, however large the number: 1e20 becomes all of its 21 digits
        // followed by six decimals.
        QTest::newRow("text: huge") << "name"
                                    << "1e20"
                                    << "100000000000000000000.000000";
        // Unlike a number, a boolean has no text form here and gives an empty text, not "true".
        QTest::newRow("text: boolean") << "paper_width"
                                       << "true"
                                       << "";
        // A null clears the text. The default "210" is used only when the key is missing, as in
        // the "paper_width missing" row.
        QTest::newRow("text: null") << "paper_width"
                                    << "null"
                                    << "";
        QTest::newRow("text: array") << "file_rule"
                                     << "[\"x\"]"
                                     << "";
        QTest::newRow("text: object") << "save_directory"
                                      << "{}"
                                      << "";
        QTest::newRow("paper_width missing") << "paper_width"
                                             << ""
                                             << "210";
        QTest::newRow("paper_height missing") << "paper_height"
                                              << ""
                                              << "297";
        // A new config holds the pattern "vexa_%datetime%", but loading an object without the key
        // empties it. The paper sizes behave differently and fall back to 210 and 297.
        QTest::newRow("file_rule missing") << "file_rule"
                                           << ""
                                           << "";
        QTest::newRow("save_directory missing") << "save_directory"
                                                << ""
                                                << "";
        QTest::newRow("name missing") << "name"
                                      << ""
                                      << "";
    }
    void valueRules()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(QString, expected);
        // Builds an object with a single member: dpi and "\"300dpi\"" give {"dpi": "300dpi"}. An
        // empty json column gives {}, which makes the key missing.
        const QByteArray text =
            json.isEmpty() ? QByteArray("{}") : "{\"" + key.toUtf8() + "\": " + json.toUtf8() + "}";
        const Json::Value object = parse(text);
        vexa::policy policy;
        vexa::config config;
        // Start from values that no rule gives, so every member must be set.
        policy.dpi = 1234;
        policy.sendto = policy.muilt_out_stream_mono = true;
        policy.name = "stale";
        config.use_deskew = true;
        config.file_rule = config.save_directory = "stale";
        // Just one of the two objects is loaded; the other keeps its starting values. load() must
        // return true for every row, since a value of the wrong kind is replaced and does not make
        // the load fail.
        if (isPolicyKey(key))
            QVERIFY(policy.load(object));
        else
            QVERIFY(config.load(object));
        QCOMPARE(memberText(policy, config, key), expected);
    }

    void commentsAreAccepted()
    {
        // Line and block comments stand before, between and after the members, and an unknown
        // member has an object of its own. None of this may disturb the known values around it.
        QVERIFY(writeFile(at("comments.conf"), R"(// settings of the scan application
{
   /* common settings */
   "config" : { "paper_type" : 1, // B5
                "file_rule" : "a_%datetime%" },
   "policy_index" : 4, // counter
   "scanners" : [ { "name" : "S" /* the only one */ } ],
   "unknown" : { "ignored" : [ 1, 2 ] },
   "version" : "1.0"
}
// end
)"));
        vexa::profile profile;
        QVERIFY(profile.load(local(at("comments.conf")).c_str()));
        QCOMPARE(profile.config.paper_type, 1);
        QCOMPARE(profile.config.file_rule, std::string("a_%datetime%"));
        QCOMPARE(profile.policy_index, 4);
        QCOMPARE(int(profile.scanners.size()), 1);
        QCOMPARE(profile.scanners[0]->name, std::string("S"));
    }

    void wrongNestedKinds_data()
    {
        QTest::addColumn<QByteArray>("body"); // members besides "version"
        QTest::addColumn<QStringList>("scanners");
        QTest::addColumn<QStringList>("policies"); // of the first scanner
        QTest::addColumn<bool>("hasLast");
        QTest::addColumn<QString>("fileRule");

        const QString pattern = "vexa_%datetime%";
        // A config that is no object is passed over and leaves the defaults in place, so the file
        // rule is the built-in pattern.
        QTest::newRow("config is an array") << QByteArray(R"("config": [ {"file_rule": "x"} ])")
                                            << QStringList{} << QStringList{} << false << pattern;
        QTest::newRow("config is a text")
            << QByteArray(R"("config": "x")") << QStringList{} << QStringList{} << false << pattern;
        // An empty object is a config, however, and its missing file_rule is read as an empty
        // text. This is the difference from the two rows above.
        QTest::newRow("config without keys")
            << QByteArray(R"("config": {})") << QStringList{} << QStringList{} << false << "";
        QTest::newRow("scanners is an object")
            << QByteArray(R"("scanners": {"name": "A"})") << QStringList{} << QStringList{} << false
            << pattern;
        // Elements that are no objects are dropped, not turned into empty scanners: of the six
        // here only "A" is left.
        QTest::newRow("scanner elements of other kinds")
            << QByteArray(R"("scanners": [1, "B", null, [], {"name": "A"}, true])")
            << QStringList{"A"} << QStringList{} << false << pattern;
        // A single policy written without its array is not accepted as a list of one; the scanner
        // stays and its policy list is empty.
        QTest::newRow("policys is an object")
            << QByteArray(R"("scanners": [{"name": "A", "policys": {"name": "p"}}])")
            << QStringList{"A"} << QStringList{} << false << pattern;
        QTest::newRow("policy elements of other kinds")
            << QByteArray(
                   R"("scanners": [{"name": "A", "policys": [3, {"name": "p"}, "q", null]}])")
            << QStringList{"A"} << QStringList{"p"} << false << pattern;
        QTest::newRow("last is an array")
            << QByteArray(R"("scanners": [{"name": "A", "last": [{"dpi": 600}]}])")
            << QStringList{"A"} << QStringList{} << false << pattern;
        QTest::newRow("last is a number") << QByteArray(R"("scanners": [{"name": "A", "last": 5}])")
                                          << QStringList{"A"} << QStringList{} << false << pattern;
        // Any object will do as the last policy, even an empty one, whose members then get the
        // values for missing keys.
        QTest::newRow("last is an object")
            << QByteArray(R"("scanners": [{"name": "A", "last": {}}])") << QStringList{"A"}
            << QStringList{} << true << pattern;
    }
    void wrongNestedKinds()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, scanners);
        QFETCH(QStringList, policies);
        QFETCH(bool, hasLast);
        QFETCH(QString, fileRule);
        // The version has to be there, or the load would treat the file as outdated, delete it and
        // give plain defaults whatever the body says.
        QVERIFY(writeFile(at("nested.conf"), "{ " + body + ", \"version\": \"1.0\" }"));
        // Starts with two scanners and the rule "scan_%datetime%", so anything the load fails to
        // replace shows up in the comparisons.
        vexa::profile profile = goldenProfile();
        QVERIFY(profile.load(local(at("nested.conf")).c_str()));
        QStringList names;
        for (const vexa::scanner_ptr &scanner : profile.scanners)
            names << QString::fromStdString(scanner->name);
        QCOMPARE(names, scanners);
        QCOMPARE(QString::fromStdString(profile.config.file_rule), fileRule);
        // Rows without scanners have no first element to look at, so their policies and hasLast
        // columns are not used.
        if (!profile.scanners.empty()) {
            QStringList policyNames;
            for (const vexa::policy_ptr &policy : profile.scanners[0]->policys)
                policyNames << QString::fromStdString(policy->name);
            QCOMPARE(policyNames, policies);
            QCOMPARE(bool(profile.scanners[0]->last), hasLast);
            if (hasLast)
                QCOMPARE(profile.scanners[0]->last->dpi, 200); // read, not empty()
        }
    }

    void badInputLeavesProfileUnchanged_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray good = readFile(golden());
        QByteArray binary;
        // A fixed formula instead of random data, so a failure can be repeated: the bytes start
        // with 7, 138 and 13, the last being 269 cut to eight bits.
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 131 + 7) & 0xff));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() / 2);
        // Cuts right after "Vexa" in the first scanner's name, so the file ends inside a quoted
        // text.
        QTest::newRow("truncated in a text") << good.left(good.indexOf("Vexa QX") + 4);
        QTest::newRow("binary") << binary;
        // The size is given, so this is a file of 64 zero bytes and not an empty one.
        QTest::newRow("only NULs") << QByteArray(64, '\0');
        QTest::newRow("array root") << QByteArray(R"([{"version": "1.0"}])");
        QTest::newRow("text root") << QByteArray(R"("1.0")");
        QTest::newRow("number root") << QByteArray("42");
        QTest::newRow("null root") << QByteArray("null");
        QTest::newRow("missing value") << QByteArray(R"({"config": })");
        QTest::newRow("unclosed comment") << QByteArray(R"({"version": /* "1.0"})");
        // Nesting this deep must come back as a plain false, without exhausting the stack and
        // without an exception leaving load().
        QTest::newRow("deep arrays") << QByteArray(100000, '[');
        QTest::newRow("deep objects") << QByteArray("{\"a\":").repeated(5000);
        // 1e999 is beyond the range of a double. The whole file is refused here, unlike the 1e30
        // of valueRules, which parses and only makes the member fall back to its default.
        QTest::newRow("number too large") << QByteArray(R"({"version": 1e999})");
    }
    void badInputLeavesProfileUnchanged()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(at("bad.conf"), content));
        vexa::profile profile = goldenProfile();
        // Neither the golden profile's 0.1 nor the 1.0 a load would bring, and checked on its own
        // below because written() does not show it.
        profile.version = "7.7";
        const QByteArray before = written(profile);
        QVERIFY(!profile.load(local(at("bad.conf")).c_str()));
        QCOMPARE(written(profile), before);
        QCOMPARE(profile.version, std::string("7.7"));
        // A file that cannot be read as settings stays in place; deleting is for files that parse
        // but have an outdated version.
        QVERIFY(QFileInfo::exists(at("bad.conf")));
    }

    void unreadableFiles()
    {
        vexa::profile profile = goldenProfile();
        const QByteArray before = written(profile);
        QVERIFY(!profile.load(local(at("missing.conf")).c_str()));
        QVERIFY(!profile.load(local(m_dir.path()).c_str())); // a folder
        // The overload for a parsed value also refuses a root that is no object, and it must leave
        // the profile alone in the same way.
        QVERIFY(!profile.load(parse("[1]")));
        QCOMPARE(written(profile), before);
    }

    void saveFailures()
    {
        const vexa::profile profile = goldenProfile();
        // "plain" is a regular file, so the folder needed for plain/scanApp.conf cannot be made
        // and save() has to return false.
        QVERIFY(writeFile(at("plain"), "x"));
        QVERIFY(!profile.save(local(at("plain/scanApp.conf")).c_str()));

        // The settings text is longer than 100 bytes, so the write fails part way with the file
        // already open. The limit ends with this slot, also when the check below fails and returns
        // early.
        FileSizeLimit limit(100);
        QVERIFY(!profile.save(local(at("limited.conf")).c_str()));
    }

    void saveCreatesMissingFolders()
    {
        const vexa::profile profile = goldenProfile();
        // None of a, a/b and a/b/c exists yet, so save() has to create the whole chain of folders.
        QVERIFY(profile.save(local(at("a/b/c/scanApp.conf")).c_str()));
        QCOMPARE(readFile(at("a/b/c/scanApp.conf")), readFile(golden()));
    }

    void addScanner()
    {
        vexa::profile profile;
        // Starts as true, so the false checked below must have been set by the call.
        bool existed = true;
        const vexa::scanner_ptr first = profile.add_scanner("Vexa QX410", existed);
        QVERIFY(first && !existed);
        QCOMPARE(first->name, std::string("Vexa QX410"));
        QVERIFY(first->driver.empty() && first->uuid.empty() && first->policys.empty());
        QVERIFY(first->last);
        vexa::policy fresh;
        // The last policy of a new scanner has the constructor's values, which are taken from a
        // fresh policy here instead of being repeated as numbers.
        QCOMPARE(first->last->dpi, fresh.dpi);
        QCOMPARE(first->last->image, fresh.image);
        // Marks the stored scanner: if the second add_scanner() made a new one or reset the old
        // one, this policy would be gone.
        first->policys.push_back(makePolicy("kept"));

        const vexa::scanner_ptr again = profile.add_scanner("Vexa QX410", existed);
        QVERIFY(existed);
        QCOMPARE(again.get(), first.get());
        QCOMPARE(int(again->policys.size()), 1);

        // Names match byte for byte only.
        const vexa::scanner_ptr other = profile.add_scanner("vexa qx410", existed);
        QVERIFY(!existed);
        // Each scanner has a last policy of its own; a shared one would let a change on one
        // scanner show on another.
        QVERIFY(other != first && other->last != first->last);
        // An empty name is a name like any other: it makes a scanner that can be found again with
        // "".
        const vexa::scanner_ptr blank = profile.add_scanner("", existed);
        QVERIFY(!existed);
        QCOMPARE(int(profile.scanners.size()), 3);
        QCOMPARE(profile.get_scanner("").get(), blank.get());
        QCOMPARE(profile.get_scanner("Vexa QX410 ").get(), nullptr);
        // Null is not the same as an empty name: nothing is found, although a scanner named "" is
        // in the list.
        QCOMPARE(profile.get_scanner(nullptr).get(), nullptr);
    }

    void removeScanner()
    {
        vexa::profile profile;
        // Pushed straight into the list, because add_scanner() would return the first "A" instead
        // of adding a second one.
        for (const char *name : {"A", "B", "A", "C"}) {
            profile.scanners.push_back(std::make_shared<vexa::scanner>());
            profile.scanners.back()->name = name;
        }
        // Both scanners are called "A", so only the pointer can tell which of them is left after
        // the removal.
        const vexa::scanner_ptr secondA = profile.scanners[2];
        QCOMPARE(profile.get_scanner("A").get(), profile.scanners[0].get());

        // Removes the first match only. The unknown name and the null in the next two calls change
        // nothing, so four scanners become three and keep their order.
        profile.remove_scanner("A");
        profile.remove_scanner("missing");
        profile.remove_scanner(nullptr);
        QCOMPARE(int(profile.scanners.size()), 3);
        QCOMPARE(profile.scanners[0]->name, std::string("B"));
        QCOMPARE(profile.scanners[1].get(), secondA.get());
        QCOMPARE(profile.scanners[2]->name, std::string("C"));
    }

    void removePolicy_data()
    {
        // Chooses between the two overloads of remove_policy(); the index column has no effect on
        // rows by name, nor the name column on rows by index.
        QTest::addColumn<bool>("byName");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("left"); // policy names after the call

        QTest::newRow("first") << false << 0 << "" << true << "b a c";
        QTest::newRow("middle") << false << 2 << "" << true << "a b c";
        QTest::newRow("last") << false << 3 << "" << true << "a b a";
        QTest::newRow("-1") << false << -1 << "" << false << "a b a c";
        // The list has four policies, so 3 is the last valid index and 4 the first one past the
        // end.
        QTest::newRow("size") << false << 4 << "" << false << "a b a c";
        QTest::newRow("past size") << false << 5 << "" << false << "a b a c";
        QTest::newRow("most negative") << false << int(INT32_MIN) << "" << false << "a b a c";
        QTest::newRow("name, first of two") << true << 0 << "a" << true << "b a c";
        QTest::newRow("name") << true << 0 << "c" << true << "a b a";
        QTest::newRow("unknown name") << true << 0 << "d" << false << "a b a c";
        QTest::newRow("name in other case") << true << 0 << "A" << false << "a b a c";
        // None of the four policies has an empty name, so nothing matches and nothing is removed.
        QTest::newRow("empty name") << true << 0 << "" << false << "a b a c";
    }
    void removePolicy()
    {
        QFETCH(bool, byName);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QFETCH(QString, left);
        vexa::scanner scanner;
        for (const char *policyName : {"a", "b", "a", "c"})
            scanner.policys.push_back(makePolicy(policyName));
        // The second of the two policies named "a", kept so that the last check can tell them
        // apart.
        const vexa::policy_ptr secondA = scanner.policys[2];
        const std::string text = name.toStdString();
        QCOMPARE(byName ? scanner.remove_policy(text.c_str()) : scanner.remove_policy(index),
                 removed);
        QStringList names;
        for (const vexa::policy_ptr &policy : scanner.policys)
            names << QString::fromStdString(policy->name);
        QCOMPARE(names.join(' '), left);
        // After the first "a" is gone, the same name must lead to the second one, as the very
        // object that was in the list before.
        if (byName && name == "a")
            QCOMPARE(scanner.get_policy("a").get(), secondA.get());
    }

    void policyLookupAndLast()
    {
        vexa::scanner scanner;
        // An empty list gives -1 for the index and a null pointer for the policy, the same as an
        // unknown name.
        QCOMPARE(scanner.get_policy_index("a"), -1);
        QVERIFY(!scanner.get_policy("a"));
        // nullptr does not convert to int, so this picks the overload that takes a name.
        QVERIFY(!scanner.remove_policy(nullptr));
        scanner.policys.push_back(makePolicy("a"));
        scanner.policys.push_back(makePolicy("b"));
        QCOMPARE(scanner.get_policy_index("b"), 1);
        QCOMPARE(scanner.get_policy("b").get(), scanner.policys[1].get());
        QCOMPARE(scanner.get_policy_index(nullptr), -1);

        const vexa::policy_ptr first = makePolicy("first");
        // set_lastpolicy() hands back the policy it replaces. A scanner made directly has none,
        // unlike one from add_scanner(), so the first call returns null and the second returns
        // "first" itself.
        QVERIFY(!scanner.set_lastpolicy(first));
        QCOMPARE(scanner.set_lastpolicy(makePolicy("second")).get(), first.get());
        QCOMPARE(scanner.last->name, std::string("second"));
    }

    void builtInPolicies()
    {
        const vexa::policy_ptr picture = vexa::scanner::get_def_policy(vexa_policy_picture);
        QVERIFY(picture);
        // The resolution differs from the 200 of a default policy, so this shows that the built-in
        // values were really applied.
        QCOMPARE(picture->dpi, 300);
        QCOMPARE(picture->color, int(vexa_color_rgb));
        QCOMPARE(picture->image, int(vexa_image_jpg));
        QVERIFY(picture->is_flatbed() && picture->name.empty());
        QCOMPARE(picture->quality, 0);

        const vexa::policy_ptr document = vexa::scanner::get_def_policy(vexa_policy_document);
        QVERIFY(document);
        QCOMPARE(document->dpi, 200);
        QCOMPARE(document->color, int(vexa_color_gray));
        QCOMPARE(document->image, int(vexa_image_pdf));
        QVERIFY(document->is_flatbed() && document->is_mulitdocument());

        // A new object every time, never one of the scanner's.
        QVERIFY(vexa::scanner::get_def_policy(vexa_policy_picture) != picture);
        // The casts make values outside the two built-in kinds, one above and one below; both give
        // a null pointer, so a caller has to check the result.
        QVERIFY(!vexa::scanner::get_def_policy(vexa_policy_type(2)));
        QVERIFY(!vexa::scanner::get_def_policy(vexa_policy_type(-1)));
    }

    void defaultSaveFolder_data()
    {
        // Needed because an unset HOME and an empty one are different states of the environment,
        // which the home column alone cannot express.
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << true << QByteArray("/home/u") << "/home/u/Documents/VexaScan";
        // A slash at the end of HOME must not lead to a double slash; the same holds for "/" in
        // the next row.
        QTest::newRow("with slash")
            << true << QByteArray("/home/u/") << "/home/u/Documents/VexaScan";
        QTest::newRow("root") << true << QByteArray("/") << "/Documents/VexaScan";
        // Without a home folder the result is a relative path and does not start with a slash; an
        // unset HOME gives the same.
        QTest::newRow("empty") << true << QByteArray() << "Documents/VexaScan";
        QTest::newRow("unset") << false << QByteArray() << "Documents/VexaScan";
    }
    void defaultSaveFolder()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        const QByteArray saved = qgetenv("HOME");
        if (set)
            ::setenv("HOME", home.constData(), 1);
        else
            ::unsetenv("HOME");
        const std::string found = vexa::get_default_vexa_scan_doucments_directory();
        // Made while the changed HOME is in force, because the constructor fills in save_directory
        // at this point.
        const vexa::config config;
        ::setenv("HOME", saved.constData(), 1);
        // The comparisons wait until HOME is restored: a failed one returns at once and would
        // leave the changed value to the tests that follow.
        QCOMPARE(QString::fromStdString(found), folder);
        QCOMPARE(QString::fromStdString(config.save_directory), folder);
        QCOMPARE(config.file_rule, std::string("vexa_%datetime%"));
    }

    void defaultImagePath_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("extension");
        QTest::newRow("jpg") << 0 << "/data/out"
                             << "/data/out/"
                             << ".jpg";
        QTest::newRow("png") << 1 << "/data/out/"
                             << "/data/out/"
                             << ".png";
        // An empty save folder is replaced by the default one under HOME, while the relative "rel"
        // in the next row is used as it is.
        QTest::newRow("bmp") << 2 << ""
                             << "/home/u/Documents/VexaScan/"
                             << ".bmp";
        QTest::newRow("tif") << 3 << "rel"
                             << "rel/"
                             << ".tif";
        // A slash is added only where the folder does not end in one, so the root gives "/" and
        // not "//".
        QTest::newRow("pdf") << 4 << "/"
                             << "/"
                             << ".pdf";
        QTest::newRow("ofd") << 5 << "/x"
                             << "/x/"
                             << ".ofd";
    }
    void defaultImagePath()
    {
        QFETCH(int, format);
        QFETCH(QString, folder);
        QFETCH(QString, prefix);
        QFETCH(QString, extension);
        vexa::profile profile;
        profile.config.save_directory = folder.toStdString();
        // Whole seconds: the name's clock, time(), may lag the finer one by a
        // tick, across a second's boundary.
        const QDateTime before =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1, Qt::UTC);
        const QString path =
            QString::fromStdString(profile.get_default_img(vexa_image_format(format)));
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QVERIFY2(path.startsWith(prefix + "Vexa_") && path.endsWith(extension), qPrintable(path));
        // "Vexa_" has 5 characters and the time stamp 14 digits. With the folder /data/out/ of 10
        // characters, the stamp starts at position 15.
        const QString stamp = path.mid(prefix.size() + 5, 14);
        // The exact length leaves no room for anything between the stamp and the extension: the
        // jpg row gives 10 + 5 + 14 + 4 = 33.
        QCOMPARE(path.size(), prefix.size() + 5 + 14 + extension.size());
        QDateTime when = QDateTime::fromString(stamp, "yyyyMMddHHmmss");
        // fromString() takes the digits as local time. This keeps the digits and only declares
        // them to be UTC, the clock that the name is expected to use.
        when.setTimeSpec(Qt::UTC);
        QVERIFY2(when.isValid() && when >= before && when <= after, qPrintable(stamp));
    }

    void unitConversions_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("mm");     // pixel_to_mm(value, dpi)
        QTest::addColumn<int>("pixels"); // mm_to_pixel(value, dpi)
        // Results are cut, not rounded: 2480 * 25.4 / 300 is 209.97 and gives 209, while 2480 *
        // 300 / 25.4 is 29291.3 and gives 29291.
        QTest::newRow("A4 width at 300") << 2480 << 300 << 209 << 29291;
        QTest::newRow("210 at 300") << 210 << 300 << 17 << 2480;
        // 20000000 * 1200 is 24000000000, far more than 32 bits hold, although both results fit an
        // int.
        QTest::newRow("needs 64 bits") << 20000000 << 1200 << 423333 << 944881889;
        // -5 * 25.4 / 300 is about -0.42, which is cut to 0 and not to -1; in the other direction
        // -59.06 gives -59.
        QTest::newRow("negative truncates to zero") << -5 << 300 << 0 << -59;
        // A resolution of 0 gives 0 both ways instead of a division by zero. A negative one is not
        // refused and only turns the sign, as the next row shows.
        QTest::newRow("dpi 0") << 100 << 0 << 0 << 0;
        QTest::newRow("negative dpi") << 100 << -300 << -8 << -1181;
    }
    void unitConversions()
    {
        QFETCH(int, value);
        QFETCH(int, dpi);
        QFETCH(int, mm);
        QFETCH(int, pixels);
        QCOMPARE(vexa::pixel_to_mm(value, dpi), mm);
        QCOMPARE(vexa::mm_to_pixel(value, dpi), pixels);
    }

    void bytesToString_data()
    {
        QTest::addColumn<qlonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0LL << "0Byte";
        QTest::newRow("1023") << 1023LL << "1023Byte";
        QTest::newRow("1024") << 1024LL << "1.00KB";
        QTest::newRow("1536") << 1536LL << "1.50KB";
        // 1048575 bytes are 1023.999 KB. The decimals are cut after the second, since rounding
        // would show 1024.00KB for a size still below 1 MB.
        QTest::newRow("just below a MB") << (1LL << 20) - 1 << "1023.99KB";
        QTest::newRow("1 MB") << (1LL << 20) << "1.00MB";
        // 11 * 2^29 is 5.5 * 2^30, that is 5.5 GB.
        QTest::newRow("5.5 GB") << (11LL << 29) << "5.50GB";
        QTest::newRow("1 TB") << (1LL << 40) << "1.00TB";
        // 2^51 is 2048 times 2^40. TB is the largest unit, so the number in front simply goes on
        // growing.
        QTest::newRow("2048 TB") << (1LL << 51) << "2048.00TB";
    }
    void bytesToString()
    {
        QFETCH(qlonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(vexa::bytes_to_string(bytes)), text);
    }

    void paperInMillimetres_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<int>("widthMm");
        QTest::addColumn<int>("heightMm");
        QTest::newRow("mm") << 0 << "210"
                            << "297" << 210 << 297;
        // Whole millimetres come out and the fraction is dropped: 215.90 gives 215, not 216.
        QTest::newRow("mm with decimals") << 0 << "215.90"
                                          << "279.40" << 215 << 279;
        QTest::newRow("cm") << 1 << "21.0"
                            << "29.7" << 210 << 297;
        // 8.50 * 25.4 is 215.9 and 11.00 * 25.4 is 279.4, which are cut to 215 and 279.
        QTest::newRow("inch") << 2 << "8.50"
                              << "11.00" << 215 << 279;
        QTest::newRow("not a number") << 1 << "abc"
                                      << "" << 0 << 0;
        // For a unit outside the three known ones get_paper_mm() writes nothing, so the -1 that
        // the test put into both variables is still there.
        QTest::newRow("unknown unit") << 3 << "1"
                                      << "2" << -1 << -1;
    }
    void paperInMillimetres()
    {
        QFETCH(int, unit);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(int, widthMm);
        QFETCH(int, heightMm);
        vexa::config config;
        config.paper_unit = unit;
        config.paper_width = width.toStdString();
        config.paper_height = height.toStdString();
        // No valid row gives -1, so this value shows whether the call wrote to its outputs; with
        // an unknown unit it does not.
        long w = -1;
        long h = -1;
        config.get_paper_mm(w, h);
        QCOMPARE(int(w), widthMm);
        QCOMPARE(int(h), heightMm);
    }

    void copiesAreIndependent()
    {
        const vexa::profile original = goldenProfile();
        // Scanners and policies are held by shared pointers, so copying the members alone would
        // leave both profiles with the same objects. The copy has to make new ones at every level.
        vexa::profile copy(original);
        QCOMPARE(written(copy), written(original));
        QCOMPARE(copy.version, original.version);
        // Changes are made at three depths: in a policy of the list, in the last policy and in the
        // config. None of them may show in the original, which is compared with the golden file as
        // a whole.
        copy.scanners[0]->policys[0]->name = "changed";
        copy.scanners[0]->last->dpi = 75;
        copy.config.light = 99;
        QCOMPARE(written(original), readFile(golden()));
    }
};

QTEST_GUILESS_MAIN(TestPolicyModel)
#include "tst_policy_model.moc"
