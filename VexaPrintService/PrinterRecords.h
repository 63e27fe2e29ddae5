// Plain records the printer status service keeps for every supported queue.
#pragma once

#include <QList>
#include <QString>

#include <array>

// A CUPS queue of a supported model. Default-constructed: the empty record.
struct stPrinterInfo {
    QString name;        // CUPS queue name
    QString model;       // *ModelName of the queue's PPD, in the PPD's letter case
    int connectType = 0; // 1 USB device URI, 2 network socket URI, 0 empty record
    QString port;        // USB: the URI after "usb://"; socket: the host part
    QString uri;         // the queue's device URI
};

// Mapped status codes, values 0 to 43; the reply parser gives their meaning.
enum enErrorStatus : int {};

// The last parsed status reply of one printer. Default-constructed: the
// initial record.
struct stPrinterState {
    QString replyText3;
    int statusValue = 2;
    QString replyShortText1;
    QString replyText1;
    QString replyText2;
    int errorCount1 = 0;
    int errorCount2 = 0;
    QList<enErrorStatus> errorList1;
    QList<enErrorStatus> errorList2;
    QString supplyText;
    int tonerType = 0;
    // Supply records 0x1000-0x1004 and 0x1100-0x1102, in this order.
    std::array<quint64, 8> supplyValues{};
    int spare = 0;
};

// One job seen in the CUPS job listing.
struct stJobState {
    QString jobId; // first word of the job's listing line
    // 0 alerts "none", 1 printing, 2 another alert while not processing,
    // 3 cancelled by the user, 4 listed without an alerts line yet
    int state = 0;
    int spare = -1;
};

// One entry of the printer table.
struct stPrinterManager {
    stPrinterInfo info;
    stPrinterState state;
    QList<stJobState> jobs; // jobs of this queue seen printing at the last watch
};
