// libFuzzer target for the decoders of what scanners send: the first byte
// picks the decoder, the rest is the scanner's bytes (USB record headers and
// string descriptors, the network scanner's HTTP replies and block headers).
// The sanitizers catch any read outside the given bytes.
#include "netProtocol.h"
#include "usbProtocol.h"
#include "vexa-usb.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t which = data[0] % 6;
    // An exact-size copy, so that any overread leaves the allocation.
    std::vector<unsigned char> bytes(data + 1, data + size);
    switch (which) {
    case 0: {
        ScanStatus status;
        uint16_t payload = 0;
        const int r = decodeScanRecordHeader(bytes.data(), bytes.size(), &status, &payload);
        if (r == 0 && status == SCAN_STATUS_OPERATION_CONTINUOUS && payload != 0 &&
            headerDataSize(bytes.data(), bytes.size()) != payload + 23)
            std::abort();
        break;
    }
    case 1: {
        char out[1024];
        const size_t room = bytes.empty() ? 1 : 1 + bytes[0] % sizeof out;
        const int n = decodeStringDescriptor(bytes.data(), int(bytes.size()), out, room);
        if (n >= 0 && (size_t(n) >= room || std::strlen(out) > size_t(n)))
            std::abort();
        break;
    }
    case 2:
    case 3: {
        // The HTTP receive terminates its text.
        std::vector<char> text(bytes.begin(), bytes.end());
        text.push_back('\0');
        if (which == 2) {
            const int r = vexa_http_ScanStartResult(text.data());
            if (r != 0 && r != 3 && r != 4)
                std::abort();
        } else {
            ScannerCapabilities c;
            std::memset(&c, 0, sizeof c);
            vexa_ParseScanCapabilities(&c, text.data());
        }
        break;
    }
    case 4: {
        ADFStatus st = ADFStatus(0);
        decodeAdfStatus(reinterpret_cast<const char *>(bytes.data()), bytes.size(), &st);
        break;
    }
    case 5:
        if (bytes.size() >= VEXA_JOB_HEADER) {
            if (jobHeaderSize(bytes.data()) > 999999 || blockDataSize(bytes.data()) > 999999 ||
                blockDataSize(bytes.data()) < 0)
                std::abort();
            blockKind(bytes.data());
        }
        break;
    }
    return 0;
}
