// The CUPS queues on USB and network-socket devices, from `lpstat -v`, and the
// match of a queue's installed PPD against the supported models.
#pragma once

#include "PrinterRecords.h"

#include <QList>
#include <QString>

class QTextCodec;

// Where CUPS installs the PPD file of each queue.
constexpr char c_szCupsPpdFolder[] = "/etc/cups/ppd/";

// Classifies one line of the queue listing, in the English form ("device for
// Q: URI") or the localised one (queue name as second word, URI glued to the
// end of the third). Returns false for lines that are skipped: too few words,
// or a device that is neither USB nor socket. On true, info holds name,
// connectType, port and uri; model is left as it was.
bool ParseQueueListLine(const QString &line, stPrinterInfo &info);

// Runs `lpstat -v` (in English, whatever the desktop's language), reads its
// output (lines decoded with codec, UTF-8 when null) and returns the USB and
// socket queues in listing order. With onlyOwnModels, only the queues whose
// PPD names a supported model, model filled in. A missing or failing lpstat
// gives an empty list.
QList<stPrinterInfo> ReadQueueList(bool onlyOwnModels, QTextCodec *codec = nullptr);

// True when the PPD file holds a *ModelName that is a supported model's
// display name ignoring case; model then receives the PPD's own text.
bool MatchPpdModelName(const QString &ppdPath, QString &model);

// MatchPpdModelName on the installed PPD of queueName.
bool CheckDriverMatch(const QString &queueName, QString &model);
