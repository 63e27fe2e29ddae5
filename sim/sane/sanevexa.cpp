// Simulated scanners behind the maker's backend interface: the 13 sane_vexa_*
// entry points with the SANE standard's signatures, options addressed by the
// fixed numbers the scan application uses:
//   3 mode string "BINARY", "GRAY", "COLOR"      4 resolution, 75..1200 dpi
//   5, 6 picture levels 1..5 (3 is neutral)      8..11 scan area in mm
//   13 source "Flatbed", "Automatic Document Feeder", "Auto Select"
//   1, 2, 7, 12 group titles, no value          0 get: the number of options
//   1000 lamp warm-up, no value                  1001 get: info 9 when the
//   1002 get: info 1 when there is a feeder           last read began a page
// Every page is pixels_per_line x lines x 3 RGB bytes in every mode; a job
// ends with one SANE_STATUS_EOF after its last page.
#include "simconfig.h"
#include "simpicture.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain symbol names that a loader looks up, and default visibility exports
// them even when the library is built with hidden symbols.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

using namespace simsane;

// Lets scripts tell this stand-in apart from a backend the maker installed.
[[gnu::used]] const char Marker[] = "VEXA-SIMULATED-SANE-BACKEND";

constexpr int OptMode = 3;
constexpr int OptResolution = 4;
constexpr int OptLevel5 = 5;
constexpr int OptLevel6 = 6;
constexpr int OptLeft = 8;
constexpr int OptTop = 9;
constexpr int OptRight = 10;
constexpr int OptBottom = 11;
constexpr int OptSource = 13;
// Counts option 0 as well, hence 14. It sizes the descriptor table and is the value that option 0
// reports; the numbers from 1000 up lie outside it.
constexpr int OptionCount = OptSource + 1;
constexpr int OptWarmUp = 1000;
constexpr int OptPageStatus = 1001;
constexpr int OptFeeder = 1002;
constexpr int PageMark = 9;
constexpr int BedWidthMm = 216;
constexpr int BedLengthMm = 356; // longest sheet the feeder takes

const char *const SourceFlatbed = "Flatbed";
const char *const SourceFeeder = "Automatic Document Feeder";
const char *const SourceAuto = "Auto Select";

// Everything behind one open handle: settings that last from job to job, and the job's own state,
// which sane_vexa_start resets. The handle given to the caller is the address of this object. It
// is touched only while the global lock is held.
struct Scanner {
    Device device;
    std::string mode = "COLOR";
    std::string source = SourceFlatbed;
    int dpi = 300;
    int level5 = 3;
    int level6 = 3;
    // Indexed by option number minus OptLeft, so this order must match options 8 to 11.
    int area[4] = {0, 0, 210, 297}; // left, top, right, bottom

    // The job, from sane_vexa_start to its last status.
    Config job;
    // While set, options cannot be changed and a second start is refused as busy.
    bool running = false;
    // Holds the end of file, the failure or the cancel that ended the job, and each later read
    // repeats it until the next successful start.
    SANE_Status ended = SANE_STATUS_INVAL; // what reads return after the job
    // Fixed at the start of the job, so that the sizes reported and the pictures made agree to its
    // end.
    SANE_Parameters parameters{};
    int sheets = 0;
    int sheet = 0; // sheet being read, from 1; 0 before the first
    // Byte position in the current picture; 0 means that the next block begins a page.
    std::size_t offset = 0;
    int blocks = 0; // blocks of the current sheet delivered
    // Bytes of the strip ahead of the first page that are still to be delivered.
    int leadLeft = 0;
    // Lets the configured empty read happen once per job. It does not advance the block count, so
    // without this flag every following read would match again and the job would never get on.
    bool emptyReadDone = false;
    bool marked = false; // the last read began a page
    // Null before the first sheet and after the job; readBlock looks at the sheet number before
    // using it.
    std::unique_ptr<Picture> picture;
};

// Calls come from the application's GUI thread and its read thread; the
// parameter and page-status calls come without the application's own lock.
std::mutex lock;
// Read anew by init, get_devices, open and start, so changed settings take effect without
// restarting the application. A running job works from its own copy.
Config config;
// Owns the open scanners and serves as the register of valid handles.
std::set<Scanner *> scanners;

// The list handed out by get_devices stays valid until the next call.
struct Listed {
    std::string name, vendor, model, type;
    // Points into the four strings above, so a Listed must stay at its address. That is why the
    // list holds them through unique_ptr: growing the vector moves only the pointers.
    SANE_Device record;
};
std::vector<std::unique_ptr<Listed>> listed;
// The array ends with a null pointer, as SANE requires, even when there are no devices.
std::vector<const SANE_Device *> listPointers{nullptr};

// Appends one line to the trace file named in the configuration; an empty name turns tracing off.
// The file is opened and closed for every line, so what was traced survives a crash of the
// application. Callers hold the lock, because the name comes from the shared configuration. The
// attribute lets the compiler check arguments against the format.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...)
{
    if (config.trace.empty())
        return;
    FILE *f = std::fopen(config.trace.c_str(), "a");
    if (!f)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

// The pointer is only compared with the registered ones and not followed until it is found, so a
// null handle or one closed before yields null.
Scanner *scannerOf(SANE_Handle handle)
{
    auto *s = static_cast<Scanner *>(handle);
    return scanners.count(s) ? s : nullptr;
}

// Anything else counts as colour. setOption stores only the three known names, so in practice that
// is "COLOR".
ColourMode colourMode(const std::string &mode)
{
    if (mode == "GRAY")
        return ColourMode::Gray;
    if (mode == "BINARY")
        return ColourMode::Binary;
    return ColourMode::Colour;
}

SANE_Parameters parametersOf(const Scanner &s)
{
    SANE_Parameters p{};
    // Format and depth do not depend on the mode, which only influences the picture. One frame
    // carries all three channels, so it is also the last frame.
    p.format = SANE_FRAME_RGB;
    p.last_frame = SANE_TRUE;
    p.depth = 8;
    p.pixels_per_line = pixelsFor(s.area[0], s.area[2], s.dpi);
    p.lines = pixelsFor(s.area[1], s.area[3], s.dpi);
    // Three bytes per pixel without padding: 2480 pixels make a line of 7440 bytes.
    p.bytes_per_line = p.pixels_per_line * 3;
    return p;
}

// Every regular end of a job passes through here: the last page, a configured failure and a
// cancel. The status is kept for later reads and also returned, so that callers can pass it
// straight on.
SANE_Status endJob(Scanner &s, SANE_Status status)
{
    s.running = false;
    s.ended = status;
    s.picture.reset();
    return status;
}

// Words for the trace only. It reads the value as text or as a number depending on the option, so
// a new text option must be added to the test below.
std::string describeValue(int option, SANE_Action action, const void *value)
{
    if (action == SANE_ACTION_GET_VALUE)
        return "get";
    if (action != SANE_ACTION_SET_VALUE)
        return "action " + std::to_string(action);
    // Tested before the value is read, since the warm-up option is set without one.
    if (!value)
        return "set null";
    if (option == OptMode || option == OptSource)
        return std::string("set \"") + static_cast<const char *>(value) + "\"";
    return "set " + std::to_string(*static_cast<const SANE_Word *>(value));
}

// The caller has already checked the handle, refused changes during a job and cleared *info, so
// flags are only added here. A refused value leaves the setting as it was.
SANE_Status setOption(Scanner &s, int option, const void *value, SANE_Int *info)
{
    // Comes ahead of the null check because this option carries no value; there is nothing to do
    // but report success.
    if (option == OptWarmUp)
        return SANE_STATUS_GOOD;
    if (!value)
        return SANE_STATUS_INVAL;
    if (option == OptMode) {
        const std::string mode = static_cast<const char *>(value);
        if (mode != "BINARY" && mode != "GRAY" && mode != "COLOR")
            return SANE_STATUS_INVAL;
        s.mode = mode;
        return SANE_STATUS_GOOD;
    }
    if (option == OptSource) {
        const std::string source = static_cast<const char *>(value);
        if (source != SourceFlatbed && source != SourceFeeder && source != SourceAuto)
            return SANE_STATUS_INVAL;
        // Only the explicit feeder choice is refused on a scanner without one. "Auto Select" is
        // accepted everywhere and falls back to the flatbed at the start.
        if (source == SourceFeeder && !s.device.feeder)
            return SANE_STATUS_INVAL;
        s.source = source;
        return SANE_STATUS_GOOD;
    }
    // The text options have returned by now; the settable ones left all carry a number.
    const SANE_Word word = *static_cast<const SANE_Word *>(value);
    switch (option) {
    case OptResolution:
        // A resolution out of range is refused and not clamped, unlike the scan area below.
        if (word < 75 || word > 1200)
            return SANE_STATUS_INVAL;
        s.dpi = word;
        if (info)
            *info |= SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    case OptLevel5:
    case OptLevel6:
        // The levels are stored and can be read back, but they are not passed on to the picture.
        if (word < 1 || word > 5)
            return SANE_STATUS_INVAL;
        (option == OptLevel5 ? s.level5 : s.level6) = word;
        return SANE_STATUS_GOOD;
    case OptLeft:
    case OptTop:
    case OptRight:
    case OptBottom: {
        // Only the single edge is checked. Whether right lies beyond left, and bottom beyond top,
        // is tested at the start, so the edges can be set in any order.
        if (word < 0)
            return SANE_STATUS_INVAL;
        // Example: setting the right edge to 300 stores 216 in area[2] and reports both the reload
        // and the inexact flag; 210 is stored as given with the reload flag alone.
        const int limit = option == OptLeft || option == OptRight ? BedWidthMm : BedLengthMm;
        s.area[option - OptLeft] = std::min(word, limit);
        if (info)
            *info |= SANE_INFO_RELOAD_PARAMS | (word > limit ? SANE_INFO_INEXACT : 0);
        return SANE_STATUS_GOOD;
    }
    default:
        return SANE_STATUS_INVAL;
    }
}

SANE_Status getOption(Scanner &s, int option, void *value, SANE_Int *info)
{
    // These two answer through info instead of value, so value may be null but info may not. The
    // page mark describes the most recent read, so it has to be asked for before the next one.
    if (option == OptPageStatus || option == OptFeeder) {
        if (!info)
            return SANE_STATUS_INVAL;
        *info = option == OptFeeder ? (s.device.feeder ? 1 : 0) : (s.marked ? PageMark : 0);
        return SANE_STATUS_GOOD;
    }
    if (!value)
        return SANE_STATUS_INVAL;
    auto *word = static_cast<SANE_Word *>(value);
    switch (option) {
    case 0:
        *word = OptionCount;
        return SANE_STATUS_GOOD;
    case OptMode:
        std::strcpy(static_cast<char *>(value), s.mode.c_str());
        return SANE_STATUS_GOOD;
    case OptSource:
        std::strcpy(static_cast<char *>(value), s.source.c_str());
        return SANE_STATUS_GOOD;
    case OptResolution:
        *word = s.dpi;
        return SANE_STATUS_GOOD;
    case OptLevel5:
        *word = s.level5;
        return SANE_STATUS_GOOD;
    case OptLevel6:
        *word = s.level6;
        return SANE_STATUS_GOOD;
    case OptLeft:
    case OptTop:
    case OptRight:
    case OptBottom:
        *word = s.area[option - OptLeft];
        return SANE_STATUS_GOOD;
    // Group titles and the warm-up option end here, since they have no value to give.
    default:
        return SANE_STATUS_INVAL;
    }
}

// Every option below the count has a descriptor, so that standard frontends
// (scanimage through libsane's dll loader) can list and set them; the
// application itself addresses options by number and never asks. Options 1,
// 2, 7 and 12 are group titles: they hold no value.
const SANE_String_Const ModeList[] = {"BINARY", "GRAY", "COLOR", nullptr};
const SANE_String_Const SourcesWithFeeder[] = {SourceFlatbed, SourceFeeder, SourceAuto, nullptr};
const SANE_String_Const SourcesWithoutFeeder[] = {SourceFlatbed, SourceAuto, nullptr};
// The longest text is "Automatic Document Feeder": 25 characters and the terminator make 26 bytes.
constexpr SANE_Int TextSize = 32; // longest value above with its terminator, rounded up
const SANE_Range ResolutionRange{75, 1200, 1};
const SANE_Range LevelRange{1, 5, 1};
const SANE_Range WidthRange{0, BedWidthMm, 1};
const SANE_Range LengthRange{0, BedLengthMm, 1};

// Size and capabilities stay zero, because a title can be neither read nor set.
SANE_Option_Descriptor group(const char *title)
{
    SANE_Option_Descriptor d{};
    d.name = "";
    d.title = title;
    d.desc = "";
    d.type = SANE_TYPE_GROUP;
    return d;
}

// A value frontends may read and set.
SANE_Option_Descriptor settable(const char *name, const char *title, const char *desc,
                                SANE_Value_Type type, SANE_Int size)
{
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.size = size;
    // The first flag lets software set the option, the second lets it read the value.
    d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    return d;
}

SANE_Option_Descriptor number(const char *name, const char *title, const char *desc, SANE_Unit unit,
                              const SANE_Range *range)
{
    SANE_Option_Descriptor d = settable(name, title, desc, SANE_TYPE_INT, sizeof(SANE_Word));
    d.unit = unit;
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    // Only the address is stored, so the range must outlive the descriptor; the ranges are
    // namespace constants for that reason. The same holds for the string lists in text().
    d.constraint.range = range;
    return d;
}

SANE_Option_Descriptor text(const char *name, const char *title, const char *desc,
                            const SANE_String_Const *list)
{
    SANE_Option_Descriptor d = settable(name, title, desc, SANE_TYPE_STRING, TextSize);
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = list;
    return d;
}

const SANE_Option_Descriptor *descriptorOf(const Scanner &s, int option)
{
    // The position in the table is the option number, so the entries must stay in the order of the
    // constants above. Being static, the table keeps the returned pointers valid after the call
    // and after the handle is closed.
    static const SANE_Option_Descriptor table[OptionCount] = {
        [] {
            SANE_Option_Descriptor d = number(SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS,
                                              SANE_DESC_NUM_OPTIONS, SANE_UNIT_NONE, nullptr);
            // number() marks an option as settable and gives it a range. The option count is
            // read-only and has none, so both are taken back.
            d.cap = SANE_CAP_SOFT_DETECT;
            d.constraint_type = SANE_CONSTRAINT_NONE;
            return d;
        }(),
        group(SANE_TITLE_STANDARD),
        group("Image"),
        text(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE,
             "Black and white, gray or colour; every mode delivers 3 bytes per pixel (RGB).",
             ModeList),
        number(SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION, SANE_DESC_SCAN_RESOLUTION,
               SANE_UNIT_DPI, &ResolutionRange),
        number("level-5", "Picture level 5",
               "Accepted and kept; the simulated sheets look the same at every level.",
               SANE_UNIT_NONE, &LevelRange),
        number("level-6", "Picture level 6",
               "Accepted and kept; the simulated sheets look the same at every level.",
               SANE_UNIT_NONE, &LevelRange),
        group(SANE_TITLE_GEOMETRY),
        number(SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, SANE_UNIT_MM,
               &WidthRange),
        number(SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, SANE_UNIT_MM,
               &LengthRange),
        number(SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, SANE_UNIT_MM,
               &WidthRange),
        number(SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, SANE_UNIT_MM,
               &LengthRange),
        group(SANE_TITLE_SCAN_SOURCE),
        text(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, SANE_DESC_SCAN_SOURCE,
             SourcesWithFeeder),
    };
    // A scanner without a feeder refuses the feeder as its source.
    static const SANE_Option_Descriptor flatbedSource = [] {
        // Copies the finished entry and swaps only the list, so title and text stay the same for
        // both kinds of scanner. The table has to be initialised before this.
        SANE_Option_Descriptor d = table[OptSource];
        d.constraint.string_list = SourcesWithoutFeeder;
        return d;
    }();
    // Null tells a frontend that there are no more options. The special numbers from 1000 up
    // therefore have no descriptor, although control_option accepts them.
    if (option < 0 || option >= OptionCount)
        return nullptr;
    if (option == OptSource && !s.device.feeder)
        return &flatbedSource;
    return &table[option];
}

// One block of the job; `max` is already limited to what may be returned.
SANE_Status readBlock(Scanner &s, SANE_Byte *data, int max, SANE_Int *length)
{
    // The strip comes once per job, ahead of the first page, and never shares a block with page
    // data. With 1000 bytes left and a limit of 400, the reads give 400, 400 and 200. None of them
    // sets the page mark.
    if (s.leadLeft > 0) {
        // A calibration strip that belongs to no page.
        const int n = std::min(max, s.leadLeft);
        std::memset(data, 128, static_cast<std::size_t>(n));
        s.leadLeft -= n;
        *length = n;
        return SANE_STATUS_GOOD;
    }

    // Time for the next sheet: nothing has been read yet, or the current picture is used up. The
    // sheet number is tested first, because there is no picture before the first sheet.
    if (s.sheet == 0 || s.offset == s.picture->size()) {
        // Pages follow each other without any status in between; the end of file comes only after
        // the last. It is tested ahead of the configured failure, so a failure set for after the
        // last sheet does not occur.
        if (s.sheet == s.sheets)
            return endJob(s, SANE_STATUS_EOF);
        if (s.sheet > 0 && s.sheet == s.job.failAfterSheet)
            return endJob(s, s.job.failAfterSheetStatus);
        ++s.sheet;
        s.offset = 0;
        s.blocks = 0;
        Geometry g;
        // Resolution, area and mode are read from the settings, which cannot change during a job,
        // while the pixel counts come from the parameters fixed at its start.
        g.dpi = s.dpi;
        g.xStartMm = s.area[0];
        g.yStartMm = s.area[1];
        g.pixelsPerLine = s.parameters.pixels_per_line;
        g.lines = s.parameters.lines;
        g.mode = colourMode(s.mode);
        s.picture = std::make_unique<Picture>(g, s.sheet);
    }

    // Number of the block about to be delivered, from 1 on each sheet; the configured read faults
    // are matched against it.
    const int block = s.blocks + 1;
    if (!s.emptyReadDone && s.sheet == s.job.emptyReadSheet && block == s.job.emptyReadBlock) {
        // Success with a length of 0, which sane_vexa_read has already stored. Neither offset nor
        // block count moves, so the next read delivers this very block.
        s.emptyReadDone = true;
        return SANE_STATUS_GOOD;
    }
    if (s.sheet == s.job.failReadSheet && block == s.job.failReadBlock)
        return endJob(s, s.job.failReadStatus);

    // Has to be set before the offset advances. For the first block of a page the offset is 0, and
    // option 1001 then reports 9.
    s.marked = s.offset == 0;
    const std::size_t n = s.picture->copy(s.offset, data, static_cast<std::size_t>(max));
    // Advances by the number of bytes actually copied; the page is finished once the offset equals
    // the picture's size.
    s.offset += n;
    s.blocks = block;
    *length = static_cast<SANE_Int>(n);
    return SANE_STATUS_GOOD;
}

} // namespace

SIM_EXPORT SANE_Status sane_vexa_init(SANE_Int *version, SANE_Auth_Callback)
{
    std::lock_guard<std::mutex> hold(lock);
    // Loaded before the first trace line, because the name of the trace file is part of the
    // configuration.
    config = loadConfig();
    if (version)
        *version = SANE_VERSION_CODE(1, 0, 0);
    trace("init -> GOOD");
    return SANE_STATUS_GOOD;
}

// Deletes scanners that were left open and drops the device list, so handles and list pointers
// obtained earlier become invalid.
SIM_EXPORT void sane_vexa_exit()
{
    std::lock_guard<std::mutex> hold(lock);
    trace("exit");
    for (Scanner *s : scanners)
        delete s;
    scanners.clear();
    listed.clear();
    // One null entry remains, so the array is still a properly ended, empty list.
    listPointers.assign(1, nullptr);
}

// Builds a new list from the freshly read configuration. The local-only flag is traced but does
// not filter anything.
SIM_EXPORT SANE_Status sane_vexa_get_devices(const SANE_Device ***list, SANE_Bool localOnly)
{
    std::lock_guard<std::mutex> hold(lock);
    config = loadConfig();
    if (!list) {
        trace("get_devices local_only=%d -> INVAL", localOnly);
        return SANE_STATUS_INVAL;
    }
    if (config.failGetDevices != SANE_STATUS_GOOD) {
        trace("get_devices local_only=%d -> %s", localOnly, statusName(config.failGetDevices));
        return config.failGetDevices;
    }
    // Reached only after the failure checks, so a failing call leaves the previous list intact.
    // From here on the pointers handed out earlier are invalid.
    listed.clear();
    listPointers.clear();
    for (const Device &d : config.devices) {
        auto entry = std::make_unique<Listed>();
        entry->name = d.name;
        entry->vendor = "Vexa";
        entry->model = d.model;
        entry->type = d.feeder ? "multi-function peripheral" : "flatbed scanner";
        entry->record = {entry->name.c_str(), entry->vendor.c_str(), entry->model.c_str(),
                         entry->type.c_str()};
        // Taken before the move below, which leaves entry empty. The object itself stays where it
        // is on the heap, so the address remains good.
        listPointers.push_back(&entry->record);
        listed.push_back(std::move(entry));
    }
    // data() is read only after this last addition, since a growing vector may move its array.
    listPointers.push_back(nullptr);
    *list = listPointers.data();
    trace("get_devices local_only=%d -> GOOD %zu", localOnly, listed.size());
    return SANE_STATUS_GOOD;
}

SIM_EXPORT SANE_Status sane_vexa_open(SANE_String_Const name, SANE_Handle *handle)
{
    std::lock_guard<std::mutex> hold(lock);
    config = loadConfig();
    const std::string wanted = name ? name : "";
    // A configured failure takes precedence over every check of the arguments.
    SANE_Status status = config.failOpen;
    if (status == SANE_STATUS_GOOD && !handle)
        status = SANE_STATUS_INVAL;
    if (status == SANE_STATUS_GOOD) {
        // An empty name means the first scanner, as in every SANE backend.
        auto found =
            std::find_if(config.devices.begin(), config.devices.end(),
                         [&](const Device &d) { return wanted.empty() || d.name == wanted; });
        if (found == config.devices.end()) {
            // Covers an unknown name as well as a configuration without devices.
            status = SANE_STATUS_INVAL;
        } else {
            auto *s = new Scanner;
            // A copy, so reloading the configuration later does not change a scanner that is
            // already open. Each open creates a separate object, even for the same device.
            s->device = *found;
            scanners.insert(s);
            *handle = s;
        }
    }
    trace("open \"%s\" -> %s", wanted.c_str(), statusName(status));
    return status;
}

// An unknown handle is ignored. A job still running is dropped together with its scanner.
SIM_EXPORT void sane_vexa_close(SANE_Handle handle)
{
    std::lock_guard<std::mutex> hold(lock);
    trace("close");
    if (Scanner *s = scannerOf(handle)) {
        scanners.erase(s);
        delete s;
    }
}

SIM_EXPORT const SANE_Option_Descriptor *sane_vexa_get_option_descriptor(SANE_Handle handle,
                                                                         SANE_Int option)
{
    std::lock_guard<std::mutex> hold(lock);
    trace("get_option_descriptor %d", option);
    const Scanner *s = scannerOf(handle);
    return s ? descriptorOf(*s, option) : nullptr;
}

SIM_EXPORT SANE_Status sane_vexa_control_option(SANE_Handle handle, SANE_Int option,
                                                SANE_Action action, void *value, SANE_Int *info)
{
    std::lock_guard<std::mutex> hold(lock);
    const std::string what = describeValue(option, action, value);
    Scanner *s = scannerOf(handle);
    SANE_Status status = SANE_STATUS_INVAL;
    // A configured failure hits both reading and setting of that option, even during a job; only
    // an invalid handle comes first.
    if (s && option == config.failOption) {
        status = config.failOptionStatus;
    } else if (s && s->running && action == SANE_ACTION_SET_VALUE) {
        // Only setting is refused during a job. Reading stays possible, so the page status can be
        // asked for between two reads.
        status = SANE_STATUS_DEVICE_BUSY;
    } else if (s && action == SANE_ACTION_SET_VALUE) {
        // Cleared here because setOption only adds flags to it.
        if (info)
            *info = 0;
        status = setOption(*s, option, value, info);
    } else if (s && action == SANE_ACTION_GET_VALUE) {
        status = getOption(*s, option, value, info);
    }
    if (action == SANE_ACTION_GET_VALUE && info && status == SANE_STATUS_GOOD)
        trace("control_option %d %s -> GOOD info=%d", option, what.c_str(), *info);
    else
        trace("control_option %d %s -> %s", option, what.c_str(), statusName(status));
    return status;
}

SIM_EXPORT SANE_Status sane_vexa_get_parameters(SANE_Handle handle, SANE_Parameters *parameters)
{
    std::lock_guard<std::mutex> hold(lock);
    Scanner *s = scannerOf(handle);
    SANE_Status status = SANE_STATUS_INVAL;
    if (s && parameters) {
        // During a job the answer comes from the job's own copies. Otherwise it is worked out from
        // the current settings and shows what a start would use.
        status = s->running ? s->job.failParameters : config.failParameters;
        if (status == SANE_STATUS_GOOD)
            *parameters = s->running ? s->parameters : parametersOf(*s);
    }
    // Success implies that parameters is not null, as the status starts out as invalid and changes
    // only inside the check above.
    if (status == SANE_STATUS_GOOD)
        trace("get_parameters -> GOOD %dx%d", parameters->pixels_per_line, parameters->lines);
    else
        trace("get_parameters -> %s", statusName(status));
    return status;
}

SIM_EXPORT SANE_Status sane_vexa_start(SANE_Handle handle)
{
    std::lock_guard<std::mutex> hold(lock);
    config = loadConfig();
    Scanner *s = scannerOf(handle);
    SANE_Status status = SANE_STATUS_GOOD;
    // The flatbed gives one sheet, whatever page count is configured.
    int sheets = 1;
    if (!s) {
        status = SANE_STATUS_INVAL;
    } else if (config.failStart != SANE_STATUS_GOOD) {
        status = config.failStart;
    } else if (s->running) {
        status = SANE_STATUS_DEVICE_BUSY;
    } else if (s->area[2] <= s->area[0] || s->area[3] <= s->area[1]) {
        // An area without width or height is refused here, since the edges are set one at a time.
        status = SANE_STATUS_INVAL;
    } else if (s->source == SourceFeeder ||
               (s->source == SourceAuto && s->device.feeder && config.pages > 0)) {
        // With 3 pages configured, a scanner with a feeder delivers 3 sheets from the feeder or
        // the automatic source. With 0 pages the feeder source reports that there are no
        // documents, whereas the automatic one does not enter this branch and scans a single
        // flatbed sheet.
        if (!s->device.feeder)
            status = SANE_STATUS_INVAL;
        else if (config.pages == 0)
            status = SANE_STATUS_NO_DOCS;
        sheets = config.pages;
    }
    if (status == SANE_STATUS_GOOD) {
        // The job keeps this copy to its end, so a reload by another call cannot change its
        // faults, delays or block size midway.
        s->job = config;
        s->running = true;
        s->ended = SANE_STATUS_INVAL;
        s->parameters = parametersOf(*s);
        s->sheets = sheets;
        s->sheet = 0;
        s->offset = 0;
        s->blocks = 0;
        s->leadLeft = config.leadBytes;
        s->emptyReadDone = false;
        s->marked = false;
        s->picture.reset();
    }
    trace("start -> %s", statusName(status));
    return status;
}

SIM_EXPORT SANE_Status sane_vexa_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max,
                                      SANE_Int *length)
{
    int delay = 0;
    {
        // The delay is looked up under the lock but slept without it, so that a cancel or a
        // parameter query from another thread gets through meanwhile.
        std::lock_guard<std::mutex> hold(lock);
        if (Scanner *s = scannerOf(handle); s && s->running)
            delay = s->job.readDelayMs;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));

    std::lock_guard<std::mutex> hold(lock);
    // Looked up again, because the scanner may have been closed, or its job cancelled, during the
    // sleep.
    Scanner *s = scannerOf(handle);
    // Zeroed before anything else, so end of file, failures and the empty read all report no data.
    if (length)
        *length = 0;
    SANE_Status status;
    if (!s || !data || !length || max <= 0) {
        status = SANE_STATUS_INVAL;
    } else if (!s->running) {
        // Repeats how the last job ended, for example as cancelled; before the first job this is
        // the invalid status.
        status = s->ended;
    } else {
        // Cleared on each read, so that the mark belongs to the latest one and does not linger
        // from an earlier block.
        s->marked = false;
        // The smaller limit wins: a buffer of 32768 bytes with a configured 10000 gets at most
        // 10000 per read.
        status = readBlock(*s, data, std::min(max, s->job.readBytes), length);
    }
    trace("read max=%d -> %s len=%d", max, statusName(status), length ? *length : 0);
    return status;
}

// Without a running job nothing changes, so a cancel after the end of file leaves that status in
// place for later reads.
SIM_EXPORT void sane_vexa_cancel(SANE_Handle handle)
{
    std::lock_guard<std::mutex> hold(lock);
    trace("cancel");
    // Ends the job at once: a read still to come reports the cancel, and the
    // options and the next start are free again whether or not one comes.
    if (Scanner *s = scannerOf(handle); s && s->running)
        endJob(*s, SANE_STATUS_CANCELLED);
}

// Reads always block, so only the blocking mode is accepted; that answer does not depend on
// whether a job is running.
SIM_EXPORT SANE_Status sane_vexa_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking)
{
    std::lock_guard<std::mutex> hold(lock);
    SANE_Status status = SANE_STATUS_INVAL;
    if (scannerOf(handle))
        status = nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
    trace("set_io_mode non_blocking=%d -> %s", nonBlocking, statusName(status));
    return status;
}

// There is no descriptor to wait on, so a valid handle gets the unsupported status and an unknown
// one the invalid status. The output argument is left untouched.
SIM_EXPORT SANE_Status sane_vexa_get_select_fd(SANE_Handle handle, SANE_Int *)
{
    std::lock_guard<std::mutex> hold(lock);
    const SANE_Status status = scannerOf(handle) ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_INVAL;
    trace("get_select_fd -> %s", statusName(status));
    return status;
}
