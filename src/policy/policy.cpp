/*
 * Holds the scan settings as a tree, a profile with one config and a list of scanners that own
 * their policies, and moves it to and from a JSON file. Loading goes from read_settings to
 * load_root, which passes each JSON object to the load method of its part; saving gathers the same
 * tree through the to_value methods. A new setting therefore has to be added to empty, clone,
 * to_value and load alike. Copying makes new scanners and policies, while the lookup methods
 * return handles shared with the tree, so changes made through them are part of the next save.
 */
#include "policy.h"

#include "safefile.h"
#include "utils.h"
#include "valuerules.h"

#include <array>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vexa
{

using namespace valuerules;

namespace
{

// Stands for a null or empty path, and is the file get_policy_index saves to.
const char *const DefaultProfile = "/var/vexa/scanApp.conf";
// Raising this makes load_root delete files of a lower version instead of reading them.
const char *const WrittenVersion = "1.0";

// How many choices each index member has: the lists the form shows them in.
const int SourceCount = 3;      // flatbed, feeder, automatic
const int ColorCount = 3;       // vexa_color_format
// get_default_img has one file extension for each of these formats, in the same order.
const int ImageFormatCount = 6; // vexa_image_format
const int MediumCount = 2;      // vexa_medium_type
const int QualityCount = 6;     // 100 % down to 50 %
const int PaperTypeCount = 3;   // A4, B5, Custom
const int PaperUnitCount = 3;   // vexa_paper_unit

// Up to four dotted components: digits accumulate, a "." moves on, every
// other character is skipped.
std::array<std::uint32_t, 4> version_components(const std::string &text)
{
    // "1.0" gives {1, 0, 0, 0} and "1.10b" gives {1, 10, 0, 0}. Missing components count as 0, so
    // "1" equals "1.0", and an empty text is lower than any version with a digit other than 0.
    std::array<std::uint32_t, 4> parts{};
    std::size_t index = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            parts[index] = parts[index] * 10u + std::uint32_t(c - '0');
        } else if (c == '.') {
            // Leaves before index could pass the end; whatever follows a fourth dot is ignored.
            if (++index == parts.size())
                break;
        }
    }
    return parts;
}

std::string resolve(const char *path)
{
    return path && *path ? std::string(path) : std::string(DefaultProfile);
}

// damaged is kept apart from none because only a damaged file is worth setting aside.
enum class SettingsText { none, damaged, read };

// What the file holds: nothing to go by (missing, unreadable, empty, not a
// regular file of this user or of root), something that is no settings, or
// a JSON object in root.
SettingsText read_settings(const std::string &file, Json::Value &root)
{
    std::string text;
    // /var/vexa is every user's: a FIFO there must not stop the start, and
    // settings someone else left there must not choose where documents go.
    if (!safefile::readRegular(file.c_str(), text, true) || text.empty())
        return SettingsText::none;
    try {
        Json::Reader reader;
        if (!reader.parse(text, root, true))
            return SettingsText::damaged;
    } catch (const std::exception &) {
        return SettingsText::damaged; // the reader gives up on too deep a nesting by throwing
    }
    // Valid JSON that is not an object, such as a list or a number, counts as damaged too.
    return root.isObject() ? SettingsText::read : SettingsText::damaged;
}

// Renames the file to file + ".damaged-" + local time, with a number added
// when that name is taken; never over anything. The new name, or empty.
std::string set_aside(const std::string &file)
{
    // Stays empty if the local time cannot be had. Otherwise the names run like
    // scanApp.conf.damaged-20240131-093000, then the same with -1, -2 and so on.
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file + ".damaged-" + stamp;
    for (int n = 0; n < 100; ++n) {
        const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE tests for the name and takes it in one step; a plain rename would
        // replace a file already there.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        // A file system without the exclusive rename: a second name, then
        // the first one goes.
        if (errno != EINVAL && errno != ENOSYS)
            break;
        // link also refuses a name that is taken. The old name goes only after the new one exists,
        // so the content has a name at every moment.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            return aside;
        }
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

// A decimal fraction as C would read it, but with "." in every locale.
double parse_decimal(const std::string &text)
{
    // from_chars accepts neither leading spaces nor a plus sign, so both are skipped first: "
    // +8.5" gives 8.5. Reading stops at the first character that does not fit, so "8,5" gives 8;
    // text without a number, or one out of range, gives 0.
    const char *first = text.c_str();
    const char *last = first + text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    if (first < last && *first == '+')
        ++first;
    double number = 0;
    if (std::from_chars(first, last, number).ec != std::errc())
        return 0;
    return number;
}

// Cuts towards zero, so 215.9 becomes 215. Infinity, NaN and sizes that might not fit a 64-bit
// long (up to about 9.22e18) give 0, because converting them would be undefined.
long whole_mm(double mm)
{
    return std::isfinite(mm) && std::fabs(mm) < 9.0e18 ? long(mm) : 0;
}

} // namespace

// Without HOME the result is the relative path Documents/VexaScan.
std::string get_default_vexa_scan_doucments_directory()
{
    const char *home = std::getenv("HOME");
    std::string folder = home ? home : "";
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "Documents/VexaScan";
}

int pixel_to_mm(int pixels, int dpi)
{
    if (dpi == 0)
        return 0;
    // 25.4 mm per inch as 254 / 10, in 64 bits so that the product cannot overflow. Each division
    // cuts: 2480 pixels at 300 dpi give 629920 / 300 = 2099, then 209.
    return int(std::int64_t(pixels) * 254 / dpi / 10);
}

int mm_to_pixel(int mm, int dpi)
{
    // 210 mm at 300 dpi are 630000 / 254 = 2480 pixels. As both directions cut, turning that back
    // with pixel_to_mm gives 209, not 210. dpi is only multiplied here, so 0 needs no test and
    // gives 0.
    return int(std::int64_t(mm) * dpi * 10 / 254);
}

std::string bytes_to_string(long long bytes)
{
    struct Unit {
        long long size;
        const char *name;
    };
    static const Unit units[] = {
        {1LL << 40, "TB"}, {1LL << 30, "GB"}, {1LL << 20, "MB"}, {1LL << 10, "KB"}};
    char text[64];
    // The largest unit that fits wins, so the order of the table matters. 1536 bytes give 1536 /
    // 1024 = 1 and 512 * 100 / 1024 = 50, printed as 1.50KB; further digits are cut, not rounded.
    // Anything below 1024 is printed in bytes.
    for (const Unit &unit : units) {
        if (bytes >= unit.size) {
            std::snprintf(text, sizeof text, "%lld.%02lld%s", bytes / unit.size,
                          bytes % unit.size * 100 / unit.size, unit.name);
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%lldByte", bytes);
    return text;
}

// ---------------------------------------------------------------- config

config::config()
{
    empty();
}

config::config(const config &other)
{
    clone(other);
}

config &config::operator=(const config &other)
{
    clone(other);
    return *this;
}

void config::empty()
{
    paper_type = 0;
    // Sizes are text in the unit named by paper_unit; get_paper_mm turns them into numbers. These
    // defaults are A4 in millimetres.
    paper_width = "210";
    paper_height = "297";
    paper_unit = vexa_unit_mm;
    use_erase_background = false;
    use_detectOrientation = false;
    use_erase_black = false;
    use_deskew = false;
    erase_background_value = 0;
    light = 0;
    contrast = 0;
    file_rule = "vexa_%datetime%";
    save_directory = get_default_vexa_scan_doucments_directory();
}

// Copying an object onto itself only assigns each member to itself, so no test for that is needed
// here.
void config::clone(const config &other)
{
    paper_type = other.paper_type;
    paper_width = other.paper_width;
    paper_height = other.paper_height;
    paper_unit = other.paper_unit;
    use_erase_background = other.use_erase_background;
    use_detectOrientation = other.use_detectOrientation;
    use_erase_black = other.use_erase_black;
    use_deskew = other.use_deskew;
    erase_background_value = other.erase_background_value;
    light = other.light;
    contrast = other.contrast;
    file_rule = other.file_rule;
    save_directory = other.save_directory;
}

// The keys have to be the ones load() reads; renaming one on either side loses that setting from
// files already written.
void config::to_value(Json::Value &object) const
{
    object["paper_type"] = paper_type;
    object["paper_width"] = paper_width;
    object["paper_height"] = paper_height;
    object["paper_unit"] = paper_unit;
    object["use_erase_background"] = use_erase_background;
    object["use_detectOrientation"] = use_detectOrientation;
    object["use_erase_black"] = use_erase_black;
    object["use_deskew"] = use_deskew;
    object["erase_background_value"] = erase_background_value;
    object["light"] = light;
    object["contrast"] = contrast;
    object["file_rule"] = file_rule;
    object["save_directory"] = save_directory;
}

bool config::load(const Json::Value &object)
{
    empty();
    paper_type = read_index(object, "paper_type", PaperTypeCount, 0);
    paper_width = read_text(object, "paper_width", "210");
    paper_height = read_text(object, "paper_height", "297");
    paper_unit = read_index(object, "paper_unit", PaperUnitCount, vexa_unit_mm);
    use_erase_background = read_bool(object, "use_erase_background");
    use_detectOrientation = read_bool(object, "use_detectOrientation");
    use_erase_black = read_bool(object, "use_erase_black");
    use_deskew = read_bool(object, "use_deskew");
    erase_background_value = read_int(object, "erase_background_value", 0);
    light = read_int(object, "light", 0);
    contrast = read_int(object, "contrast", 0);
    // These two fall back to an empty text, not to the values of empty(). get_default_img puts the
    // default folder in place of an empty save_directory.
    file_rule = read_text(object, "file_rule", "");
    save_directory = read_text(object, "save_directory", "");
    return true;
}

void config::get_paper_mm(long &width, long &height) const
{
    // Results are whole millimetres: "210.5" in mm gives 210, "21" in cm gives 210, and "8.5" in
    // inches is 215.9 and gives 215.
    switch (paper_unit) {
    case vexa_unit_mm:
        width = std::strtol(paper_width.c_str(), nullptr, 10);
        height = std::strtol(paper_height.c_str(), nullptr, 10);
        break;
    case vexa_unit_cm:
        width = whole_mm(parse_decimal(paper_width) * 10);
        height = whole_mm(parse_decimal(paper_height) * 10);
        break;
    case vexa_unit_inch:
        width = whole_mm(parse_decimal(paper_width) * 25.4);
        height = whole_mm(parse_decimal(paper_height) * 25.4);
        break;
    // An unknown unit leaves width and height untouched, so callers should set them beforehand.
    default:
        break;
    }
}

// Either the switch or a value above 0 is enough to turn it on.
bool config::is_erase_background() const
{
    return use_erase_background || erase_background_value > 0;
}

// ---------------------------------------------------------------- policy

policy::policy()
{
    empty();
}

policy::policy(const policy &other)
{
    clone(other);
}

policy &policy::operator=(const policy &other)
{
    clone(other);
    return *this;
}

void policy::empty()
{
    name.clear();
    category = 0;
    color = vexa_color_rgb;
    image = vexa_image_jpg;
    medium = vexa_medium_paper;
    dpi = 300;
    sendto = false;
    style = 0;
    // An index into the list of choices, not a percentage: 0 is the first choice, 100 %.
    quality = 0;
    muilt_out_stream_color = false;
    muilt_out_stream_gray = false;
    muilt_out_stream_mono = false;
}

void policy::clone(const policy &other)
{
    name = other.name;
    category = other.category;
    color = other.color;
    image = other.image;
    medium = other.medium;
    dpi = other.dpi;
    sendto = other.sendto;
    style = other.style;
    quality = other.quality;
    muilt_out_stream_color = other.muilt_out_stream_color;
    muilt_out_stream_gray = other.muilt_out_stream_gray;
    muilt_out_stream_mono = other.muilt_out_stream_mono;
}

void policy::to_value(Json::Value &object) const
{
    object["name"] = name;
    object["category"] = category;
    object["color"] = color;
    object["image"] = image;
    object["medium"] = medium;
    object["dpi"] = dpi;
    object["sendto"] = sendto;
    object["style"] = style;
    object["quality"] = quality;
    object["muilt_out_stream_color"] = muilt_out_stream_color;
    object["muilt_out_stream_gray"] = muilt_out_stream_gray;
    object["muilt_out_stream_mono"] = muilt_out_stream_mono;
}

// Assigns each member that empty() sets, so nothing from before the call remains and empty() need
// not run first.
bool policy::load(const Json::Value &object)
{
    name = read_text(object, "name", "");
    category = read_index(object, "category", SourceCount, 0);
    color = read_index(object, "color", ColorCount, vexa_color_rgb);
    image = read_index(object, "image", ImageFormatCount, vexa_image_jpg);
    medium = read_index(object, "medium", MediumCount, vexa_medium_paper);
    // A policy without a resolution is read at 200 dpi, not the 300 of empty().
    dpi = read_int(object, "dpi", 200);
    sendto = read_bool(object, "sendto");
    style = read_int(object, "style", 0);
    quality = read_index(object, "quality", QualityCount, 0);
    muilt_out_stream_color = read_bool(object, "muilt_out_stream_color");
    muilt_out_stream_gray = read_bool(object, "muilt_out_stream_gray");
    muilt_out_stream_mono = read_bool(object, "muilt_out_stream_mono");
    return true;
}

// ---------------------------------------------------------------- scanner

scanner::scanner(const scanner &other)
{
    clone(other);
}

scanner &scanner::operator=(const scanner &other)
{
    clone(other);
    return *this;
}

void scanner::empty()
{
    name.clear();
    driver.clear();
    uuid.clear();
    policys.clear();
    last.reset();
}

void scanner::clone(const scanner &other)
{
    // Without this, clearing policys below would destroy the very policies that are to be copied.
    if (this == &other)
        return;
    name = other.name;
    driver = other.driver;
    uuid = other.uuid;
    // Each policy is made anew, so editing the copy leaves the original alone. Null entries are
    // copied as null, which keeps the positions, and with them the indexes, the same.
    policys.clear();
    for (const policy_ptr &item : other.policys)
        policys.push_back(item ? std::make_shared<policy>(*item) : policy_ptr());
    last = other.last ? std::make_shared<policy>(*other.last) : policy_ptr();
}

void scanner::to_value(Json::Value &object) const
{
    object["name"] = name;
    object["driver"] = driver;
    object["uuid"] = uuid;
    Json::Value list; // stays null when there is no policy
    for (const policy_ptr &item : policys) {
        // Null entries are not written, so policies after one have a lower index once the file is
        // loaded again.
        if (!item)
            continue;
        Json::Value one(Json::objectValue);
        item->to_value(one);
        list.append(one);
    }
    object["policys"] = list;
    // The key is left out when there is no last policy, and load() then leaves last null.
    if (last) {
        Json::Value one(Json::objectValue);
        last->to_value(one);
        object["last"] = one;
    }
}

bool scanner::load(const Json::Value &object)
{
    // Needed because the policies below are appended to the list.
    empty();
    name = read_text(object, "name", "");
    driver = read_text(object, "driver", "");
    uuid = read_text(object, "uuid", "");
    const Json::Value *list = member(object, "policys");
    if (list && list->isArray()) {
        for (const Json::Value &element : *list) {
            // An element of the wrong kind is passed over; the remaining policies still load.
            if (!element.isObject())
                continue;
            auto item = std::make_shared<policy>();
            item->load(element);
            policys.push_back(item);
        }
    }
    const Json::Value *recent = member(object, "last");
    if (recent && recent->isObject()) {
        last = std::make_shared<policy>();
        last->load(*recent);
    }
    return true;
}

// The comparison is exact, case included. With several policies of one name the first is found; -1
// means null or unknown.
int scanner::get_policy_index(const char *policy_name) const
{
    if (!policy_name)
        return -1;
    for (std::size_t i = 0; i < policys.size(); ++i) {
        if (policys[i] && policys[i]->name == policy_name)
            return int(i);
    }
    return -1;
}

policy_ptr scanner::get_policy(const char *policy_name) const
{
    const int index = get_policy_index(policy_name);
    return index < 0 ? policy_ptr() : policys[std::size_t(index)];
}

bool scanner::remove_policy(int index)
{
    if (index < 0 || std::size_t(index) >= policys.size())
        return false;
    policys.erase(policys.begin() + index);
    return true;
}

bool scanner::remove_policy(const char *policy_name)
{
    // An unknown name gives -1, which the overload by index refuses with false.
    return remove_policy(get_policy_index(policy_name));
}

// Takes over the given handle, where null clears the entry, and returns the one it replaces, so
// the caller can put it back.
policy_ptr scanner::set_lastpolicy(policy_ptr last_policy)
{
    policy_ptr previous = std::move(last);
    last = std::move(last_policy);
    return previous;
}

// Makes a new object on each call, without a name and not yet in policys; storing it is up to the
// caller. The picture kind is what empty() sets, 300 dpi in colour as JPEG. A value outside the
// enum gives null.
policy_ptr scanner::get_def_policy(vexa_policy_type type)
{
    switch (type) {
    case vexa_policy_picture:
        return std::make_shared<policy>();
    case vexa_policy_document: {
        auto document = std::make_shared<policy>();
        document->dpi = 200;
        document->color = vexa_color_gray;
        document->quality = 0;
        document->image = vexa_image_pdf;
        return document;
    }
    }
    return policy_ptr();
}

// ---------------------------------------------------------------- profile

profile::profile() : policy_index(0) {}

profile::profile(const profile &other) : policy_index(0)
{
    clone(other);
}

profile &profile::operator=(const profile &other)
{
    clone(other);
    return *this;
}

std::string profile::get_default_profile()
{
    return DefaultProfile;
}

// version is not reset here, which load_root relies on for a root that has none.
void profile::empty()
{
    policy_index = 0;
    config.empty();
    scanners.clear();
}

void profile::clone(const profile &other)
{
    // As in scanner::clone, clearing the list first would lose the items if both were the same
    // object.
    if (this == &other)
        return;
    config = other.config;
    scanners.clear();
    for (const scanner_ptr &item : other.scanners)
        scanners.push_back(item ? std::make_shared<scanner>(*item) : scanner_ptr());
    policy_index = other.policy_index;
    version = other.version;
}

void profile::to_value(Json::Value &root) const
{
    Json::Value common(Json::objectValue);
    config.to_value(common);
    root["config"] = common;
    Json::Value list; // stays null when there is no scanner
    for (const scanner_ptr &item : scanners) {
        if (!item)
            continue;
        Json::Value one(Json::objectValue);
        item->to_value(one);
        list.append(one);
    }
    root["scanners"] = list;
    root["policy_index"] = policy_index;
    // The current format's version is written, whatever the version member holds.
    root["version"] = WrittenVersion;
}

bool profile::load(const char *path)
{
    const std::string file = resolve(path);
    Json::Value root;
    // Unless settings were read, load_root does not run and this profile keeps its present
    // content.
    return read_settings(file, root) == SettingsText::read && load_root(root, file);
}

bool profile::load(const char *path, std::string &aside)
{
    aside.clear();
    const std::string file = resolve(path);
    Json::Value root;
    switch (read_settings(file, root)) {
    case SettingsText::read:
        return load_root(root, file);
    case SettingsText::damaged:
        // Kept whole beside: the next save would otherwise replace it.
        aside = set_aside(file);
        return false;
    case SettingsText::none:
        break;
    }
    return false;
}

bool profile::load(const Json::Value &root)
{
    if (!root.isObject())
        return false;
    // No path comes with a ready JSON value, so the default profile is the file removed if root is
    // outdated.
    return load_root(root, DefaultProfile);
}

// An outdated file is deleted: it is the one just read (the default file
// when loading by path, which is how the application loads).
bool profile::load_root(const Json::Value &root, const std::string &file)
{
    empty();
    // Without a version member, the version this object already holds decides.
    if (member(root, "version"))
        version = read_text(root, "version", "");
    // Components are compared from the left as numbers: 0.9 is below 1.0 and outdated, while 1.0
    // and 1.1 are read.
    if (version_components(version) < version_components(WrittenVersion)) {
        ::unlink(file.c_str());
        // Counts as a successful load: the profile now holds the defaults of empty() and no
        // scanners.
        version = WrittenVersion;
        return true;
    }

    const Json::Value *common = member(root, "config");
    // If config is missing or of the wrong kind, the defaults set by empty() stay in force.
    if (common && common->isObject())
        config.load(*common);
    const Json::Value *list = member(root, "scanners");
    if (list && list->isArray()) {
        for (const Json::Value &element : *list) {
            if (!element.isObject())
                continue;
            auto item = std::make_shared<scanner>();
            item->load(element);
            scanners.push_back(item);
        }
    }
    policy_index = read_int(root, "policy_index", 0);
    return true;
}

bool profile::save(const char *path) const
{
    const std::string file = resolve(path);
    // The folder has to be there before the file can be written, which matters for the very first
    // save.
    helper::create_file_directory(file.c_str());
    Json::Value root(Json::objectValue);
    to_value(root);
    Json::StyledWriter writer;
    const std::string text = writer.write(root);
    // A save that fails half way (a full disk) keeps the previous file.
    return safefile::replaceFile(file.c_str(), text.data(), text.size());
}

// Returns the profile's own object, not a copy; the first match counts, and null means unknown.
scanner_ptr profile::get_scanner(const char *name) const
{
    if (!name)
        return scanner_ptr();
    for (const scanner_ptr &item : scanners) {
        if (item && item->name == name)
            return item;
    }
    return scanner_ptr();
}

scanner_ptr profile::add_scanner(const char *name, bool &existed)
{
    assert(name && "policy.h: vexa::profile::add_scanner: name is null");
    if (scanner_ptr known = get_scanner(name)) {
        existed = true;
        return known;
    }
    auto item = std::make_shared<scanner>();
    item->name = name;
    // Scanners made here start with a default last policy, while one loaded from a file may have
    // none. A scanner already known is returned unchanged.
    item->last = std::make_shared<policy>();
    scanners.push_back(item);
    existed = false;
    return item;
}

void profile::remove_scanner(const char *name)
{
    if (!name)
        return;
    for (auto item = scanners.begin(); item != scanners.end(); ++item) {
        if (*item && (*item)->name == name) {
            // erase makes the iterator invalid, so the loop must end here; only the first match is
            // removed.
            scanners.erase(item);
            return;
        }
    }
}

// Advances the counter and returns it, 0 giving 1 and 41 giving 42. Each call writes the whole
// profile to the default file, whatever path it was loaded from, so that numbering goes on after a
// restart; the number is returned even if that save fails.
int profile::get_policy_index()
{
    // Past the top the counter starts again at 1, as after a negative value.
    policy_index = policy_index < 0 || policy_index == INT32_MAX ? 1 : policy_index + 1;
    save(nullptr);
    return policy_index;
}

std::string profile::get_default_img(vexa_image_format format) const
{
    // Indexed directly by the format, so the order must follow the enum; the assertion guards the
    // range.
    static const char *const extensions[] = {".jpg", ".png", ".bmp", ".tif", ".pdf", ".ofd"};
    assert(format >= vexa_image_jpg && format <= vexa_image_ofd &&
           "policy.h: vexa::profile::get_default_img: unknown format");
    std::string folder = config.save_directory.empty() ? get_default_vexa_scan_doucments_directory()
                                                       : config.save_directory;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char name[64];
    // Gives names such as Vexa_20240131093000.jpg, in UTC and to the second. Only the path is
    // composed; neither the folder nor the file is created.
    std::snprintf(name, sizeof name, "Vexa_%04d%02d%02d%02d%02d%02d%s", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  extensions[format]);
    return folder + name;
}

} // namespace vexa
