// The texts and blocks of the network scanner exchanges, apart from the
// sockets that carry them: the scan-start form and the HTTP requests, the
// parsers of the scanner's replies, the attribute query message and the
// block stream's headers. Every function works on bytes and texts only.
#pragma once

#include "commDef.h"

#include <cstddef>
#include <string>

constexpr int VEXA_HTTP_PORT = 80;
constexpr int VEXA_STREAM_PORT = 2080;
constexpr int VEXA_OSL_PORT = 5000;

constexpr size_t VEXA_JOB_HEADER = 20; // job header on the block stream
constexpr size_t VEXA_BLOCK = 18;      // every later block header

// Scan-start reply results of the scanner.
enum ResultScanPost { RESULT_SUCCESS = 0, RESULT_BADFIELD = 1, RESULT_DEVICEBUSY = 91 };

// The scan-start form body: 25 "KEY=VALUE&" pairs in their fixed order.
// hostIp and loginName may be empty.
std::string scanStartFormBody(const SettingInfo &info, const char *hostIp, const char *loginName);

// The complete HTTP requests.
std::string formPostRequest(const std::string &body, const char *hostIp);
std::string adfStatusRequest(const char *hostIp);
std::string capabilitiesRequest(const char *hostIp);

// The body of a received HTTP text: after the first blank line; the whole
// text when it starts with "\r"; empty when there is no blank line.
const char *httpBody(const char *text);

// The scan-start reply: 0, 3 (scanner busy) or 4 (any other RESULT).
int vexa_http_ScanStartResult(const char *text);

// Fills the capabilities from a reply text's KEY=VALUE lines. Returns 0.
int vexa_ParseScanCapabilities(ScannerCapabilities *capabilities, const char *text);
int vexa_SetScanCapabilities(ScannerCapabilities *capabilities, const char *key, const char *value);

// The feeder state that the last received byte names; false (state left
// as it was) when it names none.
bool decodeAdfStatus(const char *reply, size_t length, ADFStatus *state);

// The length-prefixed attribute query of a type; false for an unknown type.
bool oslMessage(OSL_CMD_TYPE type, std::string *message);

// The leading decimal number of a 6-byte size field (blanks before it are
// skipped); 0 when there is none. At most 999999, so always safe to allocate.
int blockSize(const unsigned char *field);

enum BlockKind { BLOCK_DATA, BLOCK_NEWFILE, BLOCK_JOBDONE };
BlockKind blockKind(const unsigned char block[VEXA_BLOCK]);

// Job header: size of the job data that follows. Page header and data block:
// size of the bytes that follow.
inline int jobHeaderSize(const unsigned char header[VEXA_JOB_HEADER])
{
    return blockSize(header + 8);
}
inline int blockDataSize(const unsigned char block[VEXA_BLOCK])
{
    return blockSize(block + 6);
}
