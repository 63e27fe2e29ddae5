// Configuration of the simulated scanner backend.
//
// The file named by the environment variable VEXA_SANE_SIM_CONFIG holds
// "key = value" lines; '#' starts a comment. Without the variable the
// built-in default applies (one flatbed scanner with a feeder holding two
// sheets). The backend reads the file again when it lists devices, opens a
// device and starts a job, so a test can change it between those calls.
//
//   device = NAME, feeder|flatbed[, MODEL]   one line per scanner; none: no scanner
//   pages = N                 sheets in the feeder for every job (0: no documents)
//   read_bytes = N            bytes per read at most (never above the caller's maximum)
//   read_delay_ms = N         pause before every read, to make a job take time
//   lead_bytes = N            bytes delivered before the first page mark
//   empty_read = SHEET:BLOCK  one read of 0 bytes just before that block
//   trace = PATH              one line per call appended to PATH
// Injected failures, STATUS being a SANE status name (JAMMED, IO_ERROR, ...)
// or number:
//   fail_get_devices = STATUS      fail_open = STATUS
//   fail_option = OPTION:STATUS    fail_start = STATUS
//   fail_parameters = STATUS       fail_read = SHEET:BLOCK:STATUS
//   fail_after_sheet = SHEET:STATUS   (the read that would begin the next sheet)
// Sheets and blocks count from 1.
#pragma once

#include <sane/sane.h>

#include <string>
#include <vector>

namespace simsane
{

constexpr const char *ConfigVariable = "VEXA_SANE_SIM_CONFIG";

struct Device {
    std::string name;
    std::string model;
    bool feeder = false;
};

struct Config {
    std::vector<Device> devices;
    int pages = 2;
    int readBytes = 0x80000;
    int readDelayMs = 0;
    int leadBytes = 0;
    int emptyReadSheet = 0;
    int emptyReadBlock = 0;
    std::string trace;

    SANE_Status failGetDevices = SANE_STATUS_GOOD;
    SANE_Status failOpen = SANE_STATUS_GOOD;
    int failOption = -1;
    SANE_Status failOptionStatus = SANE_STATUS_GOOD;
    SANE_Status failStart = SANE_STATUS_GOOD;
    SANE_Status failParameters = SANE_STATUS_GOOD;
    int failReadSheet = 0;
    int failReadBlock = 0;
    SANE_Status failReadStatus = SANE_STATUS_GOOD;
    int failAfterSheet = 0;
    SANE_Status failAfterSheetStatus = SANE_STATUS_GOOD;
};

// Parses configuration text. Lines that cannot be understood are skipped and
// described in `problems` (one line each).
Config parseConfig(const std::string &text, std::string *problems);

// The configuration in force now: the file named by the environment variable,
// or the built-in default when the variable is unset. A file that cannot be
// read gives a configuration without scanners and a line on standard error.
Config loadConfig();

// "GOOD", "JAMMED", ...; "?" for numbers outside the standard's list.
const char *statusName(SANE_Status status);

} // namespace simsane
