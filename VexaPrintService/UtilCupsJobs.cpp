/*
 * Asks the CUPS scheduler over IPP for a queue's unfinished jobs, or for one job by its id, and
 * turns the answer into stCupsJob records. Both calls build their request with NewJobRequest and
 * hand it to Ask, which sees to its release on every path. The connection is opened at first use
 * and kept for later calls; Ask drops it when no response comes. It is held without a lock, so one
 * object must not be used by two threads at once.
 */
#include "UtilCupsJobs.h"

#include <cups/cups.h>

namespace
{

// A scheduler that does not answer must not hold the worker for good.
constexpr int c_iConnectTimeoutMs = 30000;
constexpr double c_dAnswerTimeoutSeconds = 30.0;

// Ask has one branch for each of these names; an attribute added here also needs a branch there.
const char *const c_aszJobAttributes[] = {"job-id", "job-state", "job-state-reasons",
                                          "job-printer-state-message"};

// Returning 0 tells libcups to stop waiting when the timeout expires; 1 would make it wait for
// another period.
int GiveUp(http_t *, void *)
{
    return 0;
}

ipp_t *NewJobRequest(ipp_op_t operation)
{
    ipp_t *request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(sizeof c_aszJobAttributes / sizeof *c_aszJobAttributes), nullptr,
                  c_aszJobAttributes);
    return request;
}

} // namespace

UtilCupsJobs::~UtilCupsJobs()
{
    Disconnect();
}

http_t *UtilCupsJobs::Connection()
{
    if (!http) {
        http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            c_iConnectTimeoutMs, nullptr);
        if (http)
            httpSetTimeout(http, c_dAnswerTimeoutSeconds, GiveUp, nullptr);
    }
    return http;
}

void UtilCupsJobs::Disconnect()
{
    if (http)
        httpClose(http);
    http = nullptr;
}

bool UtilCupsJobs::ListActiveJobs(const QString &queue, QList<stCupsJob> &jobs)
{
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", queue.toUtf8().constData()) < HTTP_URI_STATUS_OK)
        return false;
    ipp_t *request = NewJobRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    return Ask(request, queue, jobs);
}

bool UtilCupsJobs::GetJob(const QString &jobId, stCupsJob &job)
{
    // Splits at the last dash because queue names may contain dashes: "Vexa-QX410-2-17" is job 17
    // of "Vexa-QX410-2". An id without a dash or with nothing before it is refused.
    const int dash = jobId.lastIndexOf('-');
    bool number = false;
    const int id = jobId.mid(dash + 1).toInt(&number);
    if (dash <= 0 || !number || id <= 0)
        return false;
    ipp_t *request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    QList<stCupsJob> found;
    if (!Ask(request, jobId.left(dash), found) || found.size() != 1)
        return false;
    job = found.first();
    return true;
}

bool UtilCupsJobs::Ask(ipp_t *request, const QString &queue, QList<stCupsJob> &jobs)
{
    jobs.clear();
    http_t *connection = Connection();
    if (!connection) {
        // cupsDoRequest has not run on this path, so the request must be freed here.
        ippDelete(request);
        return false;
    }
    ipp_t *response = cupsDoRequest(connection, request, "/"); // frees request
    if (!response) {
        // Lost or never answered: the next call connects afresh.
        Disconnect();
        return false;
    }
    // The scheduler answered but refused, for example for an unknown queue; the connection still
    // works and is kept.
    if (ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        ippDelete(response);
        return false;
    }

    // One group of job attributes per job.
    stCupsJob job;
    int id = 0;
    // Ends one job's group. A group without a positive job-id adds nothing, and the reset keeps
    // one job's values out of the next.
    auto flush = [&] {
        if (id > 0) {
            job.jobId = queue + "-" + QString::number(id);
            jobs.append(job);
        }
        job = stCupsJob();
        id = 0;
    };
    for (ipp_attribute_t *attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char *name = ippGetName(attribute);
        if (!name) { // separator between two jobs' groups
            flush();
            continue;
        }
        // Leaves out the operation attributes, such as the charset, that precede the jobs.
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB)
            continue;
        const QLatin1String key(name);
        if (key == QLatin1String("job-id")) {
            id = ippGetInteger(attribute, 0);
        } else if (key == QLatin1String("job-state")) {
            job.ippState = ippGetInteger(attribute, 0);
        } else if (key == QLatin1String("job-state-reasons")) {
            QStringList reasons;
            for (int i = 0; i < ippGetCount(attribute); ++i)
                reasons << QString::fromUtf8(ippGetString(attribute, i, nullptr));
            // Tells a job with the reason "none" from one without the attribute; JobStateOf gives
            // 0 for the first and 4 for the second.
            job.hasAlerts = true;
            job.alerts = reasons.join(' ');
        } else if (key == QLatin1String("job-printer-state-message")) {
            job.status = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        }
    }
    // No separator follows the last group, so its job is added here. An answer without jobs leaves
    // the list empty and still returns true.
    flush();
    ippDelete(response);
    return true;
}
