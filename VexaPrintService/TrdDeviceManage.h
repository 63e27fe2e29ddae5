// The device manager: the service's loop on the main thread. Each pass writes
// the heartbeat, lists the CUPS queues of the supported models, starts status
// workers for new printer indexes, replaces the printer table when the list
// changed and publishes the list in printerlist.ini.
#pragma once

#include "PrinterRecords.h"
#include "UtilThreadBase.h"

#include <QList>
#include <QString>

class QTextCodec;
class QThread;
class TrdGetPrinterStatus;

class TrdDeviceManage : public UtilThreadBase
{
    Q_OBJECT
public:
    explicit TrdDeviceManage(QObject *parent = nullptr);

    // The table is owned by the caller and must outlive every worker.
    void Init(QList<stPrinterManager> *table);

    void WriteHeartbeat();
    // Writes printerlist.ini when changed is true or the file is missing.
    void SavePrinterInfo(QList<stPrinterInfo> list, bool changed);
    static QList<stPrinterManager> GetInitPrinterList(QList<stPrinterInfo> list);
    static stPrinterInfo InitStPrinterInfo();
    static stPrinterState InitStPrinterState();

    // USB and socket queues in listing order; with onlyOwnModels only those
    // of the supported models, model filled in.
    QList<stPrinterInfo> GetPrinterInfo(bool onlyOwnModels);
    bool CheckDriverMatch(QString queueName, QString &model);

    // Queue creation for newly plugged-in USB printers; the loop does not use it.
    void CheckNewPNP(QList<stPrinterInfo> queues);
    void AddPrinterViaURI(QString uri);
    QString GetNewName(QString base);

signals:
    void SgnUpdatePrinterList();
    void SgnThreadQuit();
    void SgnStatusThreadStart();

public slots:
    // The loop; returns only when a wait reports quit.
    void SlotTaskStart();
    void SlotThreadQuit();

private:
    bool ListChanged(const QList<stPrinterInfo> &current);
    void StartNewWorkers(int count);
    void RemoveStaleDumps(const QList<stPrinterInfo> &current);

    QList<TrdGetPrinterStatus *> workers; // index order; never shortened
    QList<QThread *> threads;
    QList<stPrinterManager> *table = nullptr;
    QTextCodec *codec = nullptr; // decodes the queue listing
};
