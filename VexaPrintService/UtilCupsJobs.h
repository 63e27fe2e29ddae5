// The jobs of a CUPS queue, asked of the scheduler in-process through libcups
// with the IPP requests lpstat itself sends, over a connection of its own:
// no tool to start and nothing written anywhere. Not cupsGetJobs2: its job
// records hold no job-state-reasons and no printer message, which the job
// rules read.
#pragma once

#include <QList>
#include <QString>

typedef struct _http_s http_t;

// One job as the scheduler reports it.
struct stCupsJob {
    QString jobId;          // "<queue>-<number>", as lpstat names the job
    int ippState = 0;       // IPP job-state: 3 pending, 4 held, 5 processing,
                            // 6 stopped, 7 cancelled, 8 aborted, 9 completed
    bool hasAlerts = false; // job-state-reasons present
    QString alerts;         // job-state-reasons, space-separated (lpstat's "Alerts:")
    QString status;         // job-printer-state-message (lpstat's "Status:")
};

// One object per thread; not copyable.
class UtilCupsJobs
{
public:
    UtilCupsJobs() = default;
    UtilCupsJobs(const UtilCupsJobs &) = delete;
    UtilCupsJobs &operator=(const UtilCupsJobs &) = delete;
    ~UtilCupsJobs();

    // The jobs of the queue that have not ended (pending, held, processing,
    // stopped), every user's, in the scheduler's order. False when the
    // scheduler cannot be asked or does not know the queue.
    bool ListActiveJobs(const QString &queue, QList<stCupsJob> &jobs);

    // One job by its id ("Q-7"), whatever its state. False when the
    // scheduler cannot be asked or no longer knows the job.
    bool GetJob(const QString &jobId, stCupsJob &job);

private:
    // Sends the request (freed here) and reads the jobs of the answer.
    bool Ask(struct _ipp_s *request, const QString &queue, QList<stCupsJob> &jobs);
    http_t *Connection();
    void Disconnect();

    http_t *http = nullptr;
};
