// The scan daemon's client protocol on TCP port 7000 of the loopback interface.
//
// A request is a 4-byte scanCommandType followed by that type's request record;
// replies are fixed records (see daemonHelper.cpp for which type answers with
// what). Records travel as they lie in memory: host byte order (little-endian
// on every supported machine), natural alignment, no length prefix. Gap bytes
// are sent as zero and ignored on input. Text fields are NUL-terminated inside
// their arrays; a text that fills its whole array is invalid.
//
// Results are SANE status codes carried as int32; a USB command whose response
// read fails outright gives -1, carried unchanged.
#pragma once

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>

constexpr uint16_t VEXA_DAEMON_PORT = 7000;

enum scanCommandType : int32_t {
    USB_FIND_DEV = 0,
    USB_OPEN_DEV = 1,
    USB_CLOSE_DEV = 2,
    USB_CLEAR_DEV = 3,
    USB_RESET_DEVEP = 4,
    USB_SCAN_START = 5,
    USB_SCAN_ABORT = 6,
    USB_SCAN_LOCK = 7,
    USB_SCAN_UNLOCK = 8,
    USB_SCAN_ADFSTATUS = 9,
    USB_SCAN_POWERON = 10,
    USB_SCAN_GETSIZES = 11,
    USB_SCAN_DEVPROPERTIES = 12,
    TCP_SEND_OSL = 13,
    TCP_SCAN_START = 14,
    TCP_SCAN_ABORT = 15,
    TCP_SCAN_ADFST = 16,
    TCP_SCAN_DEVPROPERTIES = 17,
    USB_REOPEN_DEV = 18,
    CMD_DELETE_FILE = 19,
};
constexpr int32_t SCAN_COMMAND_TYPE_COUNT = 20;

// Status of one scan record, as the scanner reports it. There is no 6.
enum ScanStatus : int32_t {
    SCAN_STATUS_OPERATION_CONTINUOUS = 0, // page data
    SCAN_STATUS_END_OF_DATA = 1,
    SCAN_STATUS_ABORTED_OUT_OF_MEMORY = 2,
    SCAN_STATUS_ABORTED_BY_REQUEST = 3,
    SCAN_STATUS_ABORTED_BY_DEVICE = 4,
    SCAN_STATUS_ABORTED_PAPER_JAM = 5,
    SCAN_STATUS_END_OF_PAGE = 7,
    SCAN_STATUS_BEGIN_OF_SCAN = 8,
    SCAN_STATUS_BEGIN_OF_PAGE = 9,
};

// Document feeder state; 0 when the scanner did not report one.
enum ADFStatus : int32_t {
    ADF_STATUS_EMPTY = 1,
    ADF_STATUS_LOADED = 2,
    ADF_STATUS_PAPER_JAM = 3,
};

enum CompressionType : int32_t {
    COMPRESSION_NONE = 0,
    COMPRESSION_WICKED = 1,
    COMPRESSION_JPEG = 2,
};

enum OSL_CMD_TYPE : int32_t {
    OSL_CMD_FAMILYTYPE = 0,
    OSL_CMD_GETLIST = 1,
    OSL_CMD_SUMMARY = 2,
};

// Flags that arrive from a client are bytes, not bool: any nonzero value means
// true, and a bool holding anything but 0 or 1 would be undefined.

// Scan parameters of a USB lock or a network start; the daemon passes them on.
struct SettingInfo {
    uint8_t bitDepth; // 1 black and white, 8 gray, anything else 24-bit colour
    int32_t compType; // CompressionType
    uint32_t width;   // in the scanner's units
    uint32_t height;
    uint32_t xStart;
    uint32_t yStart;
    uint16_t xResolution; // dots per inch
    uint16_t yResolution;
    uint8_t feederEnabled; // nonzero: document feeder, zero: flatbed
    uint8_t backgroundRemoval;
    uint8_t backgroundRemovalParam;
    uint8_t BrightnessParam;
    uint8_t ContrastParam;
    uint8_t isClient; // with the feeder: nonzero scans every sheet, zero one sheet
};

// Names a network scanner in the network requests.
struct VexaSocket {
    int32_t tcpFromScanner; // data-connection handle from an earlier network start
    char szScannerIP[16];   // dotted IPv4 address
};

// Requests.

struct USBCommonReq {
    int32_t devfd; // device handle, meaningful on this connection only
};

struct USBFindDevReq {
    int32_t vid; // compared by its low 16 bits
    int32_t pid;
    uint8_t compareWithPID; // nonzero: the product id must match too
};

struct USBClearDevEpReq {
    int32_t devfd;
    uint32_t ep; // endpoint address
};

struct USBResetDevEpReq {
    int32_t devfd;
    uint32_t ep;
};

struct USBScanLockReq {
    int32_t devfd;
    SettingInfo info;
};

struct USBScanAbortReq {
    int32_t devfd;
    char fileName[256]; // page-file base name of the scan to abort
};

struct USBReopenDevReq {
    int32_t devfd; // the handle to give up
    int32_t vid;
    int32_t pid;
    char SerialNumber[1024]; // of the device to open again
};

struct TCPCommonReq {
    VexaSocket socket;
};

struct TCPOSLReq {
    VexaSocket socket;
    int32_t type; // OSL_CMD_TYPE
};

struct TCPScanStartReq {
    VexaSocket socket;
    SettingInfo info;
};

struct TCPScanAbortReq {
    VexaSocket socket;
    char fileName[256]; // page-file base name
};

struct CmdDeleteFileReq {
    char fileName[256]; // full path of one page file
};

// Replies.

struct USBFindDevRes {
    int32_t fd;  // device handle
    int32_t vid; // from the device descriptor, 0..65535
    int32_t pid;
    char Manufacturer[1024]; // empty when the device does not report it
    char Product[1024];
    char SerialNumber[1024];
};

struct USBReopenDevRes {
    int32_t ret;
    int32_t fd; // the new handle, -1 when ret is not 0
};

struct USBScanStartRes {
    int32_t result;
    char fileName[256]; // page-file base name of this scan
};

struct TCPScanStartRes {
    int32_t result;
    int32_t socketDataFd; // the tcpFromScanner value for later requests
    char fileName[256];
};

struct USBScanAdfStatusRes {
    int32_t st; // ADFStatus
    int32_t result;
};

// The same two fields as the USB record, in the other order.
struct TCPADFStatusRes {
    int32_t result;
    int32_t st; // ADFStatus
};

// Header of every USB command and response.
struct ResCommon {
    uint8_t cmdStart; // 0x1B
    uint8_t cmdClass;
    uint8_t cmdCode;
    uint8_t subCmdCode;
    uint16_t dataSize; // bytes that follow the header
    uint8_t flags;     // response code in a response
    uint8_t reserved;
};

// The scanner's device-properties response, handed to the client unread.
struct ResScanDeviceProperties {
    ResCommon common;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint8_t customStr;
    uint8_t compression;
    uint8_t boundery24;
    uint8_t boundery8;
    uint8_t reserved1[2];
    uint32_t supportProcessing;
    uint16_t deviceCaps;
    uint8_t sources;
    uint8_t reserved2;
};

struct USBScanDevicePropertiesRes {
    ResScanDeviceProperties st; // all zero when result is not 0
    int32_t result;
};

// A network scanner's capabilities; a field the scanner did not name is 0.
struct ScannerCapabilities {
    bool duplex;
    bool color;
    uint32_t minres;
    uint32_t maxres;
    uint32_t width_format;
    uint32_t family;
    bool permprofiles;
    bool profile;
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t basicres;
};

struct TCPDevPropertiesRes {
    int32_t result;
    ScannerCapabilities devPro;
};

// Followed by bufferLen bytes of the scanner's attribute reply.
struct TCPOSLRes {
    int32_t result;
    int32_t bufferLen; // 0 when result is not 0
};

// Page notices, one per scan record, sent by the scan's data process.
struct USBScanRecordRes {
    int32_t st;        // ScanStatus of the record
    int32_t fileIndex; // page files opened before the record was read
    int32_t dataSize;  // payload bytes of the record
    int32_t result;
};

struct TCPRecordRes {
    int32_t result;
    int32_t bufferLen;
    int32_t fileIndex;
    int32_t st;
};

// The layout is the protocol: check it field by field.
static_assert(sizeof(int32_t) == 4 && sizeof(bool) == 1, "wire types");
static_assert(sizeof(SettingInfo) == 36 && offsetof(SettingInfo, compType) == 4 &&
                  offsetof(SettingInfo, width) == 8 && offsetof(SettingInfo, height) == 12 &&
                  offsetof(SettingInfo, xStart) == 16 && offsetof(SettingInfo, yStart) == 20 &&
                  offsetof(SettingInfo, xResolution) == 24 &&
                  offsetof(SettingInfo, yResolution) == 26 &&
                  offsetof(SettingInfo, feederEnabled) == 28 &&
                  offsetof(SettingInfo, backgroundRemoval) == 29 &&
                  offsetof(SettingInfo, backgroundRemovalParam) == 30 &&
                  offsetof(SettingInfo, BrightnessParam) == 31 &&
                  offsetof(SettingInfo, ContrastParam) == 32 &&
                  offsetof(SettingInfo, isClient) == 33,
              "SettingInfo layout");
static_assert(sizeof(VexaSocket) == 20 && offsetof(VexaSocket, szScannerIP) == 4,
              "VexaSocket layout");
static_assert(sizeof(USBCommonReq) == 4, "USBCommonReq layout");
static_assert(sizeof(USBFindDevReq) == 12 && offsetof(USBFindDevReq, pid) == 4 &&
                  offsetof(USBFindDevReq, compareWithPID) == 8,
              "USBFindDevReq layout");
static_assert(sizeof(USBClearDevEpReq) == 8 && offsetof(USBClearDevEpReq, ep) == 4 &&
                  sizeof(USBResetDevEpReq) == 8 && offsetof(USBResetDevEpReq, ep) == 4,
              "endpoint request layout");
static_assert(sizeof(USBScanLockReq) == 40 && offsetof(USBScanLockReq, info) == 4,
              "USBScanLockReq layout");
static_assert(sizeof(USBScanAbortReq) == 260 && offsetof(USBScanAbortReq, fileName) == 4,
              "USBScanAbortReq layout");
static_assert(sizeof(USBReopenDevReq) == 1036 && offsetof(USBReopenDevReq, vid) == 4 &&
                  offsetof(USBReopenDevReq, pid) == 8 &&
                  offsetof(USBReopenDevReq, SerialNumber) == 12,
              "USBReopenDevReq layout");
static_assert(sizeof(TCPCommonReq) == 20, "TCPCommonReq layout");
static_assert(sizeof(TCPOSLReq) == 24 && offsetof(TCPOSLReq, type) == 20, "TCPOSLReq layout");
static_assert(sizeof(TCPScanStartReq) == 56 && offsetof(TCPScanStartReq, info) == 20,
              "TCPScanStartReq layout");
static_assert(sizeof(TCPScanAbortReq) == 276 && offsetof(TCPScanAbortReq, fileName) == 20,
              "TCPScanAbortReq layout");
static_assert(sizeof(CmdDeleteFileReq) == 256, "CmdDeleteFileReq layout");
static_assert(sizeof(USBFindDevRes) == 3084 && offsetof(USBFindDevRes, vid) == 4 &&
                  offsetof(USBFindDevRes, pid) == 8 &&
                  offsetof(USBFindDevRes, Manufacturer) == 12 &&
                  offsetof(USBFindDevRes, Product) == 1036 &&
                  offsetof(USBFindDevRes, SerialNumber) == 2060,
              "USBFindDevRes layout");
static_assert(sizeof(USBReopenDevRes) == 8 && offsetof(USBReopenDevRes, fd) == 4,
              "USBReopenDevRes layout");
static_assert(sizeof(USBScanStartRes) == 260 && offsetof(USBScanStartRes, fileName) == 4,
              "USBScanStartRes layout");
static_assert(sizeof(TCPScanStartRes) == 264 && offsetof(TCPScanStartRes, socketDataFd) == 4 &&
                  offsetof(TCPScanStartRes, fileName) == 8,
              "TCPScanStartRes layout");
static_assert(sizeof(USBScanAdfStatusRes) == 8 && offsetof(USBScanAdfStatusRes, result) == 4 &&
                  sizeof(TCPADFStatusRes) == 8 && offsetof(TCPADFStatusRes, st) == 4,
              "feeder status layout");
static_assert(sizeof(ResCommon) == 8 && offsetof(ResCommon, dataSize) == 4 &&
                  offsetof(ResCommon, flags) == 6,
              "ResCommon layout");
static_assert(sizeof(ResScanDeviceProperties) == 24 &&
                  offsetof(ResScanDeviceProperties, majorVersion) == 8 &&
                  offsetof(ResScanDeviceProperties, boundery8) == 13 &&
                  offsetof(ResScanDeviceProperties, supportProcessing) == 16 &&
                  offsetof(ResScanDeviceProperties, deviceCaps) == 20 &&
                  offsetof(ResScanDeviceProperties, sources) == 22,
              "ResScanDeviceProperties layout");
static_assert(sizeof(USBScanDevicePropertiesRes) == 28 &&
                  offsetof(USBScanDevicePropertiesRes, result) == 24,
              "USBScanDevicePropertiesRes layout");
static_assert(sizeof(ScannerCapabilities) == 36 && offsetof(ScannerCapabilities, color) == 1 &&
                  offsetof(ScannerCapabilities, minres) == 4 &&
                  offsetof(ScannerCapabilities, maxres) == 8 &&
                  offsetof(ScannerCapabilities, width_format) == 12 &&
                  offsetof(ScannerCapabilities, family) == 16 &&
                  offsetof(ScannerCapabilities, permprofiles) == 20 &&
                  offsetof(ScannerCapabilities, profile) == 21 &&
                  offsetof(ScannerCapabilities, maxWidth) == 24 &&
                  offsetof(ScannerCapabilities, maxHeight) == 28 &&
                  offsetof(ScannerCapabilities, basicres) == 32,
              "ScannerCapabilities layout");
static_assert(sizeof(TCPDevPropertiesRes) == 40 && offsetof(TCPDevPropertiesRes, devPro) == 4,
              "TCPDevPropertiesRes layout");
static_assert(sizeof(TCPOSLRes) == 8 && offsetof(TCPOSLRes, bufferLen) == 4, "TCPOSLRes layout");
static_assert(sizeof(USBScanRecordRes) == 16 && offsetof(USBScanRecordRes, fileIndex) == 4 &&
                  offsetof(USBScanRecordRes, dataSize) == 8 &&
                  offsetof(USBScanRecordRes, result) == 12,
              "USBScanRecordRes layout");
static_assert(sizeof(TCPRecordRes) == 16 && offsetof(TCPRecordRes, bufferLen) == 4 &&
                  offsetof(TCPRecordRes, fileIndex) == 8 && offsetof(TCPRecordRes, st) == 12,
              "TCPRecordRes layout");
