// The supported printer models and the lookups the print-side programs make.
#pragma once

#include <QString>

// USB vendor id of the maker's printers, supplied by the build.
constexpr int c_iPrinterVendorId = VEXA_PRINTER_VENDOR_ID;

struct stModelEntry {
    const char *modelCode;   // as in the model part of a USB device URI
    const char *displayName; // "Vexa " + code; compared with a PPD's *ModelName
    const char *ppdFile;     // "Vexa_" + code + ".ppd", used when a queue is created
    int usbVid;
    int usbPid;
};

constexpr int c_iModelCount = 12;

// Row order matters: lookups return the first (or last) matching row.
extern const stModelEntry c_stModelInfoList[c_iModelCount];

// The first row whose displayName equals name ignoring case, or nullptr.
const stModelEntry *FindModelByDisplayName(const QString &name);

// The first row whose modelCode directly followed by "?" occurs in text
// (case-sensitive), or nullptr. The "?" keeps a code from matching a longer one.
const stModelEntry *FindModelInPortText(const QString &text);

// The ppdFile of the last row whose modelCode equals code ignoring case;
// empty when there is none.
QString PpdFileForModelCode(const QString &code);
