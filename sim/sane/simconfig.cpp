/*
 * Turns "key = value" text into a Config for the simulated scanner and maps SANE status names to
 * numbers and back. loadConfig picks the text, parseConfig cuts it into lines, and parseLine hands
 * each value to the small converters that check it and store it. A line that fails is reported and
 * parsing goes on, so one bad line doesn't discard the others. Nothing is cached: each load reads
 * the environment and the file afresh.
 */
#include "simconfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simsane
{

namespace
{

// What a user who just runs the application sees: one multi-function
// scanner with two sheets in its feeder, scanning at a visible pace.
const char *const DefaultConfig = "device = vexa:sim:usb:001, feeder, MX-400 (simulated)\n"
                                  "pages = 2\n"
                                  "read_delay_ms = 15\n";

// The position in this table is the numeric SANE_Status value, so the order must follow the enum:
// JAMMED is at index 6 and equals 6.
const char *const StatusNames[] = {"GOOD",       "UNSUPPORTED", "CANCELLED", "DEVICE_BUSY",
                                   "INVAL",      "EOF",         "JAMMED",    "NO_DOCS",
                                   "COVER_OPEN", "IO_ERROR",    "NO_MEM",    "ACCESS_DENIED"};
constexpr int StatusCount = sizeof StatusNames / sizeof StatusNames[0];

std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Splits and trims each part. An empty string gives no parts at all, not one empty part.
std::vector<std::string> split(const std::string &s, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator))
        parts.push_back(trimmed(part));
    // getline yields nothing after a final separator, so the empty last part is added by hand:
    // "3:" gives "3" and "", which lets callers see a missing field.
    if (!s.empty() && s.back() == separator)
        parts.emplace_back();
    return parts;
}

bool toInt(const std::string &s, int minimum, int *out)
{
    if (s.empty())
        return false;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(s.c_str(), &end, 10);
    // The check on *end refuses trailing text such as "12x". INT_MAX matters where long is wider
    // than int.
    if (errno != 0 || *end != '\0' || value < minimum || value > INT_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

// Accepts the short name, the full name or a number, so "JAMMED", "SANE_STATUS_JAMMED" and "6"
// give the same status. Numbers beyond the table are accepted too, and statusName shows those as
// "?".
bool toStatus(const std::string &s, SANE_Status *out)
{
    std::string name = s;
    if (name.rfind("SANE_STATUS_", 0) == 0)
        name = name.substr(12);
    for (int i = 0; i < StatusCount; ++i) {
        if (name == StatusNames[i]) {
            *out = static_cast<SANE_Status>(i);
            return true;
        }
    }
    int number = 0;
    if (!toInt(s, 0, &number))
        return false;
    *out = static_cast<SANE_Status>(number);
    return true;
}

// "A:B:STATUS" or "A:STATUS" into numbers and a status.
bool toPositionStatus(const std::string &value, int numbers, int *first, int *second,
                      SANE_Status *status)
{
    const auto parts = split(value, ':');
    if (static_cast<int>(parts.size()) != numbers + 1)
        return false;
    if (!toInt(parts[0], 0, first))
        return false;
    // With one number, second may be null; the test on numbers comes first so that it is never
    // dereferenced.
    if (numbers == 2 && !toInt(parts[1], 1, second))
        return false;
    return toStatus(parts.back(), status);
}

bool parseLine(const std::string &key, const std::string &value, Config &c)
{
    if (key == "device") {
        // Device names contain colons, so the fields are separated by commas. A model name
        // therefore can't hold a comma: it would make a fourth part and the line would be refused.
        const auto parts = split(value, ',');
        if (parts.size() < 2 || parts.size() > 3 || parts[0].empty())
            return false;
        Device d;
        d.name = parts[0];
        if (parts[1] == "feeder")
            d.feeder = true;
        else if (parts[1] != "flatbed")
            return false;
        d.model = parts.size() == 3 && !parts[2].empty() ? parts[2] : "simulated scanner";
        // Repeated device lines add scanners, whereas repeating another key overwrites its earlier
        // value.
        c.devices.push_back(d);
        return true;
    }
    if (key == "pages")
        return toInt(value, 0, &c.pages);
    if (key == "read_bytes")
        return toInt(value, 1, &c.readBytes);
    if (key == "read_delay_ms")
        return toInt(value, 0, &c.readDelayMs);
    if (key == "lead_bytes")
        return toInt(value, 0, &c.leadBytes);
    if (key == "empty_read") {
        const auto parts = split(value, ':');
        return parts.size() == 2 && toInt(parts[0], 1, &c.emptyReadSheet) &&
               toInt(parts[1], 1, &c.emptyReadBlock);
    }
    if (key == "trace") {
        c.trace = value;
        return !value.empty();
    }
    if (key == "fail_get_devices")
        return toStatus(value, &c.failGetDevices);
    if (key == "fail_open")
        return toStatus(value, &c.failOpen);
    if (key == "fail_start")
        return toStatus(value, &c.failStart);
    if (key == "fail_parameters")
        return toStatus(value, &c.failParameters);
    if (key == "fail_option")
        return toPositionStatus(value, 1, &c.failOption, nullptr, &c.failOptionStatus);
    if (key == "fail_read")
        return toPositionStatus(value, 2, &c.failReadSheet, &c.failReadBlock, &c.failReadStatus);
    if (key == "fail_after_sheet")
        return toPositionStatus(value, 1, &c.failAfterSheet, nullptr, &c.failAfterSheetStatus);
    return false;
}

} // namespace

Config parseConfig(const std::string &text, std::string *problems)
{
    Config c;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The cut happens before the key is looked at, so no value can contain '#'.
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        // Only the first '=' separates, so a value such as a trace path may contain more of them.
        const auto equals = line.find('=');
        const bool ok =
            equals != std::string::npos &&
            parseLine(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), c);
        if (!ok && problems)
            *problems += "line " + std::to_string(number) + " not understood: " + line + "\n";
    }
    return c;
}

Config loadConfig()
{
    const char *path = std::getenv(ConfigVariable);
    std::string problems;
    // A variable set to an empty string counts as unset.
    if (!path || !*path)
        return parseConfig(DefaultConfig, &problems);

    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "sane-vexa (simulated): cannot read %s=%s: %s\n", ConfigVariable, path,
                     std::strerror(errno));
        return Config{};
    }
    std::ostringstream text;
    text << file.rdbuf();
    Config c = parseConfig(text.str(), &problems);
    if (!problems.empty())
        std::fprintf(stderr, "sane-vexa (simulated): %s: %s", path, problems.c_str());
    return c;
}

const char *statusName(SANE_Status status)
{
    const int i = static_cast<int>(status);
    return i >= 0 && i < StatusCount ? StatusNames[i] : "?";
}

} // namespace simsane
