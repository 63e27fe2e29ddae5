// Code tables that turn the numbers of a printer's status reply into the
// values of stPrinterState.
#pragma once

#include "PrinterRecords.h"

class UtilPrinterStatus;

// Printer status value of the reply's status byte; 0 for unknown bytes.
int GetPrinterStatusEnum(unsigned long statusByte);

// Mapped value of one 16-bit status code; 0 for unknown codes.
enErrorStatus GetErrorStatusEnum(unsigned long code);

// Toner type of supply record 0x0001; no type is told apart yet.
int GetTonerTypeEnum(unsigned long value);

// The state record of a successfully parsed reply.
stPrinterState MakePrinterState(const UtilPrinterStatus &status);
