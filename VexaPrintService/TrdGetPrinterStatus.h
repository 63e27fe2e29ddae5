// Status worker of one printer index, on a thread of its own. It follows
// whatever queue sits at its index of the printer table: each cycle it copies
// the entry, works on the copy and writes it back unless the manager replaced
// the table meanwhile. The USB status request and the CUPS job watch are not
// part of the cycle yet; for now the cycle only keeps its place and period.
#pragma once

#include "PrinterRecords.h"
#include "UtilThreadBase.h"

#include <QList>

class TrdGetPrinterStatus : public UtilThreadBase
{
    Q_OBJECT
public:
    explicit TrdGetPrinterStatus(QObject *parent = nullptr);

    // Called by the manager before the loop starts.
    void Init(int index, QList<stPrinterManager> *table);

signals:
    void SgnUpdatePrinterStatus(int index);

public slots:
    // The worker loop; occupies the worker's thread until a wait reports quit.
    void SlotTaskStart();
    void SlotThreadQuit();

private:
    int index = -1;
    QList<stPrinterManager> *table = nullptr;
    stPrinterInfo info;
    stPrinterState state;
    QList<stJobState> jobs;
};
