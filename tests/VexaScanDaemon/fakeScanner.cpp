// A scripted scanner for a test build of the daemon. The test writes a script
// to the file named by VEXA_FAKE_SCANNER; every operation reads it afresh:
//
//   device VID PID MANUFACTURER PRODUCT SERIAL   ("-" for an empty string)
//   start RESULT                                 (USB and network scan start)
//   record STATUS LENGTH RESULT [DELAY_MS]       (the scan's records, in order)
//   adf RESULT STATE
//   abort RESULT
//   osl RESULT BODY
//
// A found device's handle is a descriptor of /dev/null. Byte j of the payload
// of record i is (7 * i + j) mod 256. Calls that the tests watch for are
// logged as "[VexaScanSDK] fake NAME".
#include "daemonLog.h"
#include "tcpcommanddef.h"
#include "usbcommanddef.h"
#include "vexa-usb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

struct Device {
    int vid = 0;
    int pid = 0;
    std::string manufacturer, product, serial;
};

// A record line without a delay leaves delayMs at the zero set here, since the failed read does
// not touch it.
struct Record {
    int status = 0;
    int length = 0;
    int result = 0;
    int delayMs = 0;
};

// These defaults are what an absent script or line means: no devices, starting, feeder state and
// osl fail, and only abort succeeds. Repeated device and record lines add up, while for the other
// keys the last line wins.
struct Script {
    std::vector<Device> devices;
    std::vector<Record> records;
    int start = SANE_STATUS_IO_ERROR;
    int adfResult = SANE_STATUS_IO_ERROR;
    int adfState = 0;
    int abort = SANE_STATUS_GOOD;
    int osl = SANE_STATUS_IO_ERROR;
    std::string oslBody;
};

// Reading by words cannot yield an empty one, so "-" keeps the place; otherwise the next word
// would move into the wrong field.
std::string text(const std::string &word)
{
    return word == "-" ? std::string() : word;
}

Script readScript()
{
    Script script;
    const char *path = std::getenv("VEXA_FAKE_SCANNER");
    if (!path)
        return script;
    std::ifstream file(path);
    std::string line;
    // A file that cannot be opened ends the loop at once and gives the defaults. Lines with an
    // unknown key are passed over.
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "device") {
            // The two ids are read as hexadecimal, so 10 in the script means 16. Names end at the
            // first space.
            Device d;
            in >> std::hex >> d.vid >> d.pid >> std::dec >> d.manufacturer >> d.product >> d.serial;
            d.manufacturer = text(d.manufacturer);
            d.product = text(d.product);
            d.serial = text(d.serial);
            script.devices.push_back(d);
        } else if (key == "start") {
            in >> script.start;
        } else if (key == "record") {
            Record r;
            in >> r.status >> r.length >> r.result >> r.delayMs;
            script.records.push_back(r);
        } else if (key == "adf") {
            in >> script.adfResult >> script.adfState;
        } else if (key == "abort") {
            in >> script.abort;
        } else if (key == "osl") {
            in >> script.osl >> script.oslBody;
        }
    }
    return script;
}

void copyText(char *field, const std::string &value)
{
    // strncpy writes 1023 bytes whatever the length, filling up with zeros. It adds no terminator
    // to a value of that length or more, so the field has to be zeroed beforehand, as
    // converToDevRes does.
    std::strncpy(field, value.c_str(), 1023);
}

// The scan's next record; one data process reads one scan.
size_t s_nextRecord = 0;
// The descriptor that stands for the network scanner's data connection, or -1. The next start or
// an abort closes it.
int s_dataConnection = -1;

// Serves both the USB and the network route. The script copy and the position last as long as the
// process, so later changes to the file do not reach a scan that has begun.
int nextRecord(ScanStatus *status, unsigned char **buffer, int *size, int *length)
{
    // Read once per scan: a data process reads one scan's records.
    static const Script script = readScript();
    *status = SCAN_STATUS_OPERATION_CONTINUOUS;
    *length = 0;
    // Past the last record the status still says that the scan continues, and only the returned
    // error ends it. A script for a normal end therefore needs a record with the final status.
    if (s_nextRecord >= script.records.size())
        return SANE_STATUS_IO_ERROR;
    const size_t index = s_nextRecord++;
    const Record &r = script.records[index];
    if (r.delayMs > 0)
        ::usleep(static_cast<useconds_t>(r.delayMs) * 1000);
    *status = static_cast<ScanStatus>(r.status);
    if (r.length > 0) {
        // The buffer belongs to the caller and must come from malloc or be null, because realloc
        // may move it. The new size is reported back so that later records can reuse the space; if
        // realloc fails, the old buffer stays valid.
        if (*size < r.length) {
            auto *grown = static_cast<unsigned char *>(std::realloc(*buffer, size_t(r.length)));
            if (!grown)
                return SANE_STATUS_NO_MEM;
            *buffer = grown;
            *size = r.length;
        }
        // Record 1 starts with 7, and its byte 249 wraps to 0, as 7 + 249 is 256.
        for (int j = 0; j < r.length; ++j)
            (*buffer)[j] = static_cast<unsigned char>((7 * index + size_t(j)) & 0xff);
        *length = r.length;
    }
    // The result is independent of the length, so a record can deliver data and an error together.
    return r.result;
}

} // namespace

int vexa_find_device(int16_t vid, int16_t pid, VEXA_USB_DEV *table, bool comparePid)
{
    const Script script = readScript();
    int count = 0;
    for (size_t i = 0; i < script.devices.size() && count < VEXA_MAX_USB_DEV; ++i) {
        const Device &d = script.devices[i];
        // The ids arrive as signed 16-bit values; without the cast 0x9000 would be negative and
        // never equal the script's positive number.
        if (d.vid != static_cast<uint16_t>(vid) ||
            (comparePid && d.pid != static_cast<uint16_t>(pid)))
            continue;
        // Each device gets a descriptor of its own, which stays open until vexa_close_device. If
        // opening fails, the devices found so far are still returned.
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            break;
        VEXA_USB_DEV &entry = table[count++];
        entry.fd = fd;
        std::memset(&entry.dev_des, 0, sizeof entry.dev_des);
        // 18 and 1 are the length and type that USB defines for a device descriptor.
        entry.dev_des.bLength = 18;
        entry.dev_des.bDescriptorType = 1;
        entry.dev_des.idVendor = static_cast<uint16_t>(d.vid);
        entry.dev_des.idProduct = static_cast<uint16_t>(d.pid);
        // The string indexes name the script's device line.
        entry.dev_des.iManufacturer = entry.dev_des.iProduct = entry.dev_des.iSerialNumber =
            static_cast<uint8_t>(i + 1);
    }
    return count;
}

USBFindDevRes converToDevRes(int fd, const usb_device_descriptor *descriptor)
{
    USBFindDevRes res;
    std::memset(&res, 0, sizeof res);
    res.fd = fd;
    res.vid = descriptor->idVendor;
    res.pid = descriptor->idProduct;
    const Script script = readScript();
    // The index counts from 1, as vexa_find_device set it, because 0 means no string in USB. The
    // script is read again here, so if it has become shorter in between, the names stay empty.
    const size_t line = descriptor->iSerialNumber;
    if (line >= 1 && line <= script.devices.size()) {
        copyText(res.Manufacturer, script.devices[line - 1].manufacturer);
        copyText(res.Product, script.devices[line - 1].product);
        copyText(res.SerialNumber, script.devices[line - 1].serial);
    }
    return res;
}

int vexa_init(int)
{
    return SANE_STATUS_GOOD;
}

void vexa_close_device(int fd)
{
    // Handle 0 is left alone, which keeps standard input open.
    if (fd != 0)
        ::close(fd);
}

int vexa_clear_halt(int, unsigned int)
{
    return SANE_STATUS_GOOD;
}

int vexa_resetep(int, unsigned int)
{
    return SANE_STATUS_GOOD;
}

// Starting does not rewind s_nextRecord; a fresh process is what begins at the first record.
int ScanStart(int)
{
    return readScript().start;
}

int ScanUnlock(int)
{
    return SANE_STATUS_GOOD;
}

int ScanGetScanSizes(int)
{
    return SANE_STATUS_GOOD;
}

int ScanPowerOn(int)
{
    return SANE_STATUS_GOOD;
}

int ScanAbort(int)
{
    VexaDbgInfo("[VexaScanSDK] fake ScanAbort\n");
    return readScript().abort;
}

int ScanLock(int, const SettingInfo *)
{
    return SANE_STATUS_GOOD;
}

int ScanADFStatus(int, ADFStatus *status)
{
    const Script script = readScript();
    // On a refusal the caller's status keeps its former value.
    if (script.adfResult == SANE_STATUS_GOOD)
        *status = static_cast<ADFStatus>(script.adfState);
    return script.adfResult;
}

int ScanDeviceProperties(int, ResScanDeviceProperties *properties)
{
    std::memset(properties, 0, sizeof *properties);
    properties->common.cmdStart = 0x1B;
    properties->majorVersion = 3;
    properties->supportProcessing = 0x01020304;
    properties->sources = 5;
    return SANE_STATUS_GOOD;
}

int ScanRecord(int, ScanStatus *status, unsigned char **buffer, uint16_t *bufferSize,
               uint16_t *length)
{
    // nextRecord works with int, so the sizes are copied in and narrowed again afterwards. Lengths
    // on this route have to stay within 65535: 65536 would come back as 0.
    int size = *bufferSize;
    int got = 0;
    const int r = nextRecord(status, buffer, &size, &got);
    *bufferSize = static_cast<uint16_t>(size);
    *length = static_cast<uint16_t>(got);
    return r;
}

int vexa_send_osl(VexaSocket *, char *body, OSL_CMD_TYPE, int *length)
{
    const Script script = readScript();
    *length = 0;
    if (script.osl == SANE_STATUS_GOOD) {
        // The body gets no terminating zero; its length is the only mark of its end, and the
        // caller's buffer has to hold the whole word from the script.
        std::memcpy(body, script.oslBody.data(), script.oslBody.size());
        *length = static_cast<int>(script.oslBody.size());
    }
    return script.osl;
}

int vexa_http_ScanStart(VexaSocket *socket, const SettingInfo *)
{
    // Closing the former connection first keeps repeated starts from piling up descriptors.
    if (s_dataConnection >= 0)
        ::close(s_dataConnection);
    s_dataConnection = -1;
    const int result = readScript().start;
    if (result == SANE_STATUS_GOOD) {
        s_dataConnection = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Both variables name the same descriptor. After a failed start tcpFromScanner is not
        // touched.
        socket->tcpFromScanner = s_dataConnection;
    }
    return result;
}

int vexa_tcp_ScanRecord(VexaSocket *, ScanStatus *status, unsigned char **buffer, int *bufferSize,
                        int *length)
{
    return nextRecord(status, buffer, bufferSize, length);
}

int vexa_http_ScanAbort(VexaSocket *)
{
    VexaDbgInfo("[VexaScanSDK] fake vexa_http_ScanAbort\n");
    if (s_dataConnection >= 0)
        ::close(s_dataConnection);
    // Forgetting the number keeps a second abort from closing a descriptor that has since been
    // given the same number.
    s_dataConnection = -1;
    return readScript().abort;
}

int vexa_http_DeviceProperties(VexaSocket *, ScannerCapabilities *capabilities)
{
    // Only these three fields are set; the others keep what the caller put there.
    capabilities->duplex = true;
    capabilities->maxres = 1200;
    capabilities->basicres = 300;
    return SANE_STATUS_GOOD;
}

// Answers from the same adf line as ScanADFStatus, so one script line covers USB and network
// scanners.
int vexa_http_adfstatus(VexaSocket *, ADFStatus *status)
{
    const Script script = readScript();
    if (script.adfResult == SANE_STATUS_GOOD)
        *status = static_cast<ADFStatus>(script.adfState);
    return script.adfResult;
}
