// The scan side of a connection: the data process of each scan start, which
// writes the page files and sends the page notices, the abort that stops it,
// and the page files' names under /tmp.
#pragma once

#include "commDef.h"
#include "daemonHelper.h"

#include <csignal>

// Reaps the connection's data processes as they end, keeping track of
// whether the last one still runs. The connection process calls it first.
void watchDataProcesses();

// Holds SIGCHLD back while it lives, so that a data process ending meanwhile
// is reaped afterwards instead of cutting short what runs now: socket calls
// with a time-out (the scanner exchanges) are not restarted after a handler.
class ChildSignalBlock
{
public:
    ChildSignalBlock();
    ~ChildSignalBlock();
    // The signal mask as it was before; for a child forked meanwhile.
    void restore();
    const sigset_t &before() const { return m_before; }
    ChildSignalBlock(const ChildSignalBlock &) = delete;
    ChildSignalBlock &operator=(const ChildSignalBlock &) = delete;

private:
    sigset_t m_before;
};

// Whether this connection's last scan still runs: its data process has not
// yet sent its last notice.
bool scanRunning(ConnState *state);

// Before a scan start's scanner start: a slot for its data process within
// the caps, which count it with the connection's user. False, with a line in
// the error log, when the caps are full or the scan counter is spent (it
// stops at INT_MAX rather than wrap round to names already handed out).
// *slot goes to startScan.
bool reserveScan(ConnState *state, int *slot);

// Finishes a scan start whose scanner start gave result: names the scan
// ("/tmp/vexascandata_" + connection pid + "_" + counter), starts its data
// process in the reserved slot when result is 0 and sends the start reply,
// which always goes out before the data process's first notice.
void startScan(ConnState *state, int sock, ScanKind kind, int32_t result, int devfd,
               const VexaSocket &socket, int slot);

// Finishes an abort whose scanner abort gave result: stops the running data
// process, removes the page files of the named scan when it is one of this
// connection's, and sends the result.
void abortScan(ConnState *state, int sock, int32_t result, const char *fileName,
               const char *sendErrText);

// When the last scan's data process has ended without its last notice
// (killed, crashed, stopped by SIGQUIT), sends the client one in its place:
// the result a scanner lost mid-scan gives (9), so that no client waits for
// ever. Once it is sent, the page the process was writing is the client's.
void noticeLostScan(ConnState *state, int sock);

// Waits until the client sends something or closes, meanwhile sending the
// last notice of a scan whose data process dies without one. False when
// SIGQUIT cleared the run flag.
bool awaitRequest(ConnState *state, int sock);

// Ends this connection's data process, if it still runs, with SIGKILL and
// waits for it; the page it was still writing is removed, finished pages
// stay. With betweenRecords it dies between two records on the socket, never
// inside one; without, it dies at once (the connection ends: the client may
// read no more, and a process blocked sending to it would never end).
void endScan(ConnState *state, bool betweenRecords);

// Removes the page files of one scan that this connection created, pages
// 0 .. pages - 1: the regular files of owner's (the client the pages were
// given to) in basePath whose full path is baseName + "_" + page index +
// ".tmp". baseName must be a page-file base name. -1 when the folder cannot
// be opened, else 0.
int deleteFileList(const char *basePath, const char *baseName, uid_t owner, int pages);

// "/tmp/vexascandata_" + pid + "_" + scan counter + "_" + page + ".tmp", nothing else.
bool isPageFileName(const char *name);
// "/tmp/vexascandata_" + pid + "_" + scan counter, nothing else.
bool isPageFileBaseName(const char *name);
// Removes name when it is a page file that this connection created. A name
// that only carries its pid is not: pids are reused, and another
// connection's page, root's too, may be left under it.
void deleteOwnPageFile(ConnState *state, const char *name);
