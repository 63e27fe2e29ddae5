/*
 * Builds the requests sent to a network scanner and takes its replies apart, without touching a
 * socket. On the way out, a form body or a fixed word goes through withBody, which adds the
 * length, the host and the blank line after a fixed head. On the way back, httpBody finds the
 * body, forEachPair cuts it into lines, and the result and capability parsers act on the pairs
 * they know. The block helpers read fixed-width headers that carry no terminator. Apart from
 * constant tables nothing is kept between calls, so the functions may be called in any order.
 */
#include "netProtocol.h"

#include "daemonLog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Both heads end with a line break, so withBody can add further header lines directly behind them.
const char *const FormPostHead =
    "POST /netscan/post HTTP/1.1\r\nConnection: Keep-Alive\r\nContent-Type: "
    "application/x-www-form-urlencoded\r\nAccept: text/html, image/gif, image/jpeg, *;q=.2, */*; "
    "q=.2\r\nUser-Agent: HttpScanConnection\r\n";
const char *const AdfStatusHead =
    "POST /cgi-bin/dynamic/printer/netscan/adfStatus.html HTTP/1.1\r\nConnection: "
    "Keep-Alive\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept: text/html, "
    "image/gif, image/jpeg, *;q=.2, */*; q=.2\r\nUser-Agent: HttpScanConnection\r\n";

std::string decimal(unsigned long value)
{
    return std::to_string(value);
}

// "Content-Length" and "Host" lines, a blank line, the body.
std::string withBody(const char *head, const std::string &body, const char *hostIp)
{
    // The length is counted from the body itself, so the two cannot drift apart: "GETADFSTATUS"
    // gives "Content-Length: 12".
    return std::string(head) + "Content-Length: " + decimal(body.size()) + "\r\n" +
           "Host: " + hostIp + "\r\n" + "\r\n" + body;
}

// Leading decimal number of a text; 0 when there is none.
unsigned long leadingNumber(const char *text)
{
    // Text without a leading digit leaves the loop at once and yields 0, so callers cannot tell
    // "abc" from "0".
    unsigned long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<unsigned long>(*text - '0');
        // Checked after each digit: with a 64-bit unsigned long the value is below 2^32 before
        // every multiplication and cannot overflow. "5000000000" becomes 4294967295, which still
        // fits the uint32_t fields of the capabilities.
        if (value > 0xFFFFFFFFul)
            return 0xFFFFFFFFul;
    }
    return value;
}

// Calls visit(key, value) for every non-empty line of the body, split at its
// first "=" (an empty value when there is none); stops when visit says so.
template <class Visit> void forEachPair(const char *body, Visit visit)
{
    std::string line;
    auto flush = [&]() {
        // "\r\n" ends a line twice; the second time the line is empty and is passed over, so
        // "A=1\r\nB=2" gives exactly two visits.
        if (line.empty())
            return true;
        // Only the first "=" splits: "A=b=c" gives key "A" and value "b=c".
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        line.clear();
        return visit(key, value);
    };
    for (const char *at = body; *at; ++at) {
        if (*at == '\r' || *at == '\n') {
            if (!flush())
                return;
        } else {
            line += *at;
        }
    }
    // The last line may end with the text instead of a line break, so it is still waiting here.
    flush();
}

} // namespace

std::string scanStartFormBody(const SettingInfo &info, const char *hostIp, const char *loginName)
{
    const bool feeder = info.feederEnabled != 0;
    const bool jpeg = info.compType == COMPRESSION_JPEG;
    // The pairs are sent in array order. A setting that does not apply is sent with an empty value
    // rather than left out, which keeps the number of pairs fixed. A bitDepth of 1 goes out as
    // "other", 8 as "8" and any other depth as "24".
    const std::pair<const char *, std::string> pairs[] = {
        {"SCANTYPE", "2"},
        {"ADVCONTRAST", decimal(info.ContrastParam)},
        {"BACKGROUNDREMOVAL",
         info.backgroundRemoval ? decimal(info.backgroundRemovalParam) : std::string()},
        {"COMPRESSION", "JPEG"},
        {"CONTRAST", "MIXED"},
        {"DARKNESS", decimal(info.BrightnessParam)},
        {"DEPTH", info.bitDepth == 1   ? "other"
                  : info.bitDepth == 8 ? "8"
                                       : "24"},
        {"DOCSOURCE", "0"},
        {"EDGETOEDGE", "0"},
        {"IPADDRESS", hostIp},
        {"JPEGQUALITY", jpeg ? "70" : ""},
        {"KEEPALIVE", "0"},
        {"NAME", loginName},
        {"ORIENTATION", "PORTRAIT"},
        {"RESOLUTION", decimal(info.xResolution)},
        {"SCANSOURCE", feeder ? "0" : "7"},
        {"SHARPNESS", "0"},
        {"START_NOW", "1"},
        {"TCPPORT", "2080"},
        {"TYPE", jpeg ? "JPEG" : "RAW"},
        {"SINGLEPAGE", feeder && info.isClient == 0 ? "TRUE" : ""},
        {"CUSTOM_WIDTH", decimal(info.width)},
        {"CUSTOM_HEIGHT", decimal(info.height)},
        {"OFFSETX", decimal(info.xStart)},
        {"OFFSETY", decimal(info.yStart)},
    };
    static_assert(sizeof pairs / sizeof pairs[0] == 25, "the form has 25 pairs");
    std::string body;
    for (const auto &pair : pairs) {
        // A value holds at most 255 characters.
        body += pair.first;
        body += '=';
        body += pair.second.substr(0, 255);
        // The separator also follows the last pair, so the body ends with "&".
        body += '&';
    }
    return body;
}

std::string formPostRequest(const std::string &body, const char *hostIp)
{
    return withBody(FormPostHead, body, hostIp);
}

std::string adfStatusRequest(const char *hostIp)
{
    return withBody(AdfStatusHead, "GETADFSTATUS", hostIp);
}

std::string capabilitiesRequest(const char *hostIp)
{
    return std::string("GET /netscan/capabilites HTTP/1.1\r\nCache-Control: no-cache\r\nPragma: "
                       "no-cache\r\nUser-Agent: Jav/1.6.0_18\r\n") +
           "Host: " + hostIp + "\r\n" +
           "\r\nConnection: Keep-Alive\r\nAccept: text/html, image/gif, image/jpeg, *;q=.2, */*; "
           "q=.2\r\nContent-Type: application/x-www-form-urlencoded\r\n\n";
}

// The result points into the given text and lives only as long as it does. It is never null:
// without a blank line it points at the terminator, which the parsers read as an empty body.
const char *httpBody(const char *text)
{
    if (text[0] == '\r')
        return text;
    const char *end = std::strstr(text, "\r\n\r\n");
    return end ? end + 4 : text + std::strlen(text);
}

int vexa_http_ScanStartResult(const char *text)
{
    int result = SANE_STATUS_GOOD;
    forEachPair(httpBody(text), [&](const std::string &key, const std::string &value) {
        // Keys are compared whole and with their case; other lines are passed over until RESULT
        // turns up.
        if (key != "RESULT")
            return true;
        const unsigned long code = leadingNumber(value.c_str());
        // RESULT=0 gives good, RESULT=91 busy, and everything else, such as RESULT=1, invalid.
        result = code == RESULT_SUCCESS      ? SANE_STATUS_GOOD
                 : code == RESULT_DEVICEBUSY ? SANE_STATUS_DEVICE_BUSY
                                             : SANE_STATUS_INVAL;
        // Stops the walk, so the first RESULT line decides and later ones are not looked at.
        return false;
    });
    return result;
}

int vexa_SetScanCapabilities(ScannerCapabilities *c, const char *key, const char *value)
{
    const std::string k(key);
    // Worked out for every key but used only by the numeric ones; a value without leading digits
    // stores 0 there.
    const auto number = static_cast<uint32_t>(leadingNumber(value));
    if (k == "DUPLEX")
        c->duplex = std::strcmp(value, "true") == 0;
    else if (k == "COLOR")
        c->color = std::strcmp(value, "COLOR") == 0;
    else if (k == "MINRES")
        c->minres = number;
    else if (k == "MAXRES")
        c->maxres = number;
    else if (k == "WIDTH_FORMAT")
        c->width_format = number;
    else if (k == "FAMILY")
        c->family = number;
    else if (k == "PERMPROFILES")
        c->permprofiles = std::strcmp(value, "true") == 0;
    else if (k == "PROFILE")
        c->profile = std::strcmp(value, "DISABLED") != 0;
    else if (k == "MAX_WIDTH")
        c->maxWidth = number;
    else if (k == "MAX_HEIGHT")
        c->maxHeight = number;
    else if (k == "BASIC_RESOLUTION")
        c->basicres = number;
    // A key that matched none of the names changes nothing, and a key that comes twice keeps its
    // later value.
    return 0;
}

// Fields whose key is absent from the reply keep what they held, so the caller clears the
// structure first, as vexa_http_DeviceProperties does.
int vexa_ParseScanCapabilities(ScannerCapabilities *capabilities, const char *text)
{
    const char *body = httpBody(text);
    VexaDbgInfo("[VexaScanSDK] vexa_ParseScanCapabilities \n%s\n", body);
    forEachPair(body, [&](const std::string &key, const std::string &value) {
        vexa_SetScanCapabilities(capabilities, key.c_str(), value.c_str());
        VexaDbgInfo("[VexaScanSDK] %s:%s\n", key.c_str(), value.c_str());
        return true;
    });
    return 0;
}

bool decodeAdfStatus(const char *reply, size_t length, ADFStatus *state)
{
    // Keeps length - 1 from wrapping round when nothing was received.
    if (length == 0)
        return false;
    // The length must count the received bytes without the terminator; a reply that ends in a line
    // break after its digit names no state.
    switch (reply[length - 1]) {
    case '1':
        *state = ADF_STATUS_EMPTY;
        return true;
    case '2':
        *state = ADF_STATUS_LOADED;
        return true;
    case '3':
        *state = ADF_STATUS_PAPER_JAM;
        return true;
    default:
        return false;
    }
}

bool oslMessage(OSL_CMD_TYPE type, std::string *message)
{
    static const struct {
        const char *object;
        const char *attribute;
        int requestId;
    } queries[] = {
        {"system", "familyType", 10001},
        {"mfp.profileFactory", "getList", 10002},
        {"mfp.scanner", "summary", 10003},
    };
    // The type is used below as the row number, so it has to be checked first, and the rows have
    // to follow the order of the enum.
    if (type < OSL_CMD_FAMILYTYPE || type > OSL_CMD_SUMMARY)
        return false;
    const auto &q = queries[type];
    char text[512];
    const int n =
        std::snprintf(text, sizeof text,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<method name=\"getAttribute\" "
                      "requestID=\"%d\">\r\n  <arg name=\"objName\">%s</arg>\r\n  <arg "
                      "name=\"attribName\">%s</arg>\r\n</method>\r\n",
                      q.requestId, q.object, q.attribute);
    // The count leaves out the terminator, which is not sent. The system/familyType text has 178
    // bytes, so its prefix is 00 00 00 B2, highest byte first.
    const auto length = static_cast<uint32_t>(n);
    message->clear();
    message->push_back(static_cast<char>(length >> 24));
    message->push_back(static_cast<char>(length >> 16));
    message->push_back(static_cast<char>(length >> 8));
    message->push_back(static_cast<char>(length));
    message->append(text, static_cast<size_t>(n));
    return true;
}

int blockSize(const unsigned char *field)
{
    int i = 0;
    // Blanks and digits share the six bytes: "  1234" gives 1234, and "12 345" stops at the gap
    // and gives 12. The index bound matters because the field has no terminator.
    while (i < 6 && field[i] == ' ')
        ++i;
    int value = 0;
    for (; i < 6 && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + (field[i] - '0');
    return value;
}

BlockKind blockKind(const unsigned char block[VEXA_BLOCK])
{
    static const char NewFile[] = "NEWFILE          \n";
    static const char JobDone[] = "JOBDONE          \n";
    // sizeof counts the literal's terminator, hence the + 1; a marker of another length would make
    // memcmp compare the wrong bytes.
    static_assert(sizeof NewFile == VEXA_BLOCK + 1 && sizeof JobDone == VEXA_BLOCK + 1,
                  "block markers are 18 bytes");
    if (std::memcmp(block, NewFile, VEXA_BLOCK) == 0)
        return BLOCK_NEWFILE;
    if (std::memcmp(block, JobDone, VEXA_BLOCK) == 0)
        return BLOCK_JOBDONE;
    // Only a match of all 18 bytes makes a marker; every other header counts as data, and its size
    // field is read by blockDataSize.
    return BLOCK_DATA;
}
