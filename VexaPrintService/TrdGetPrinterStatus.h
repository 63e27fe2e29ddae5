// Status worker of one printer index, on a thread of its own. It follows
// whatever queue sits at its index of the printer table: each cycle it copies
// the entry, asks a USB printer for its status, watches the queue's jobs in
// CUPS (sending the printer a cancel when a job it saw printing was cancelled
// by the user) and writes the entry back unless the manager replaced the
// table meanwhile. The watch runs once a cycle, and every 100 ms while the
// queue has a job printing or about to print.
#pragma once

#include "PrinterRecords.h"
#include "UtilCupsJobs.h"
#include "UtilThreadBase.h"
#include "UtilUsbBus.h"

#include <QList>

#include <functional>
#include <memory>

class TrdGetPrinterStatus : public UtilThreadBase
{
    Q_OBJECT
public:
    using UsbBusFactory = std::function<std::unique_ptr<UtilUsbBus>()>;

    explicit TrdGetPrinterStatus(QObject *parent = nullptr);

    // Called by the manager before the loop starts.
    void Init(int index, QList<stPrinterManager> *table);
    // Where each request gets its bus; libusb unless a test replaces it.
    void SetUsbBusFactory(UsbBusFactory factory) { busFactory = std::move(factory); }

    static bool GetPrinterVidPid(const QString &text, int &vid, int &pid);
    // Status request, dump and parse: 0 parsed, -1 no ids or not parsed,
    // -2 to -6 device failures (see SendPrinterRequest).
    int GetPrinterStatusUSB(const QString &port);
    // Cancel request: the transfer's result, -1 to -6, or -99.
    int CancelPrinterJob(const QString &port);
    // Dumps the reply when it changed, parses it into state: 0 or -1.
    int CheckPrinterStatus(const unsigned char *buffer, unsigned long length);
    // True when the reply differs from the previous one, which it replaces.
    bool CheckRecvBufChange(const unsigned char *buffer, unsigned long length);
    // One job watch: the queue's jobs from the scheduler, the jobs seen
    // printing kept, a cancel sent for each of them cancelled since.
    void CheckCancelByCUPS();
    // True when the last watch saw a job of the queue printing or about to
    // print: the watch then runs every 100 ms instead of once a cycle.
    bool WatchingClosely() const { return watchClosely; }

    // The job rules over one watch. listed: the queue's jobs that have not
    // ended; ended: jobs of previous that have left that list since. Returns
    // the jobs seen printing; cancel is called once for every job cancelled
    // by the user that previous holds as printing. busy tells whether a job
    // is printing or waiting to print (pending, processing or stopped).
    static QList<stJobState> ApplyJobRules(const QList<stCupsJob> &listed,
                                           const QList<stCupsJob> &ended,
                                           const QList<stJobState> &previous,
                                           const std::function<void()> &cancel, bool &busy);

    // The cycle's steps, also for tests: copy entry index (false while the
    // index lies beyond the table), the status request and job watches, and
    // the write-back.
    bool TakeEntry();
    void RunCycle();
    void PutEntry();

    const stPrinterInfo &Info() const { return info; }
    const stPrinterState &State() const { return state; }
    const QList<stJobState> &Jobs() const { return jobs; }

signals:
    void SgnUpdatePrinterStatus(int index);

public slots:
    // The worker loop; occupies the worker's thread until a wait reports quit.
    void SlotTaskStart();
    void SlotThreadQuit();

private:
    // The dump's name in the Temp folder.
    QString DumpName() const;

    int index = -1;
    QList<stPrinterManager> *table = nullptr;
    stPrinterInfo info;
    stPrinterState state;
    QList<stJobState> jobs;
    bool watchClosely = false;
    UtilCupsJobs cupsJobs;
    int lastReplyLength = 0;
    unsigned char lastReply[2048] = {};
    UsbBusFactory busFactory = MakeLibusbBus;
};
