// The scan side of a connection: the data process of each scan start, which
// writes the page files and sends the page notices, the abort that stops it,
// and the page files' names under /tmp.
#pragma once

#include "commDef.h"
#include "daemonHelper.h"

#include <csignal>

enum ScanKind { USB_SCAN, NETWORK_SCAN };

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
    ChildSignalBlock(const ChildSignalBlock &) = delete;
    ChildSignalBlock &operator=(const ChildSignalBlock &) = delete;

private:
    sigset_t m_before;
};

// Whether this connection's last scan still runs: its data process has not
// yet sent its last notice.
bool scanRunning(ConnState *state);

// Finishes a scan start whose scanner start gave result: names the scan
// ("/tmp/vexascandata_" + connection pid + "_" + counter), starts its data
// process when result is 0 and sends the start reply, which always goes out
// before the data process's first notice.
void startScan(ConnState *state, int sock, ScanKind kind, int32_t result, int devfd,
               const VexaSocket &socket);

// Finishes an abort whose scanner abort gave result: stops the running data
// process, removes the page files of the named scan when it is one of this
// connection's, and sends the result.
void abortScan(ConnState *state, int sock, int32_t result, const char *fileName,
               const char *sendErrText);

// Removes the page files of one scan: the regular files in basePath whose
// full path is baseName + "_" + page index + ".tmp", of the daemon's or of
// owner's (the client the scan's pages were given to). baseName must be a
// page-file base name. -1 when the folder cannot be opened, else 0.
int deleteFileList(const char *basePath, const char *baseName, uid_t owner);

// "/tmp/vexascandata_" + pid + "_" + scan counter + "_" + page + ".tmp", nothing else.
bool isPageFileName(const char *name);
// "/tmp/vexascandata_" + pid + "_" + scan counter, nothing else.
bool isPageFileBaseName(const char *name);
// The base name of one of this connection's scans, as the start reply gave it:
// its own pid and a counter it has handed out. Other users' scans are out of
// the client's reach.
bool isOwnScanBase(const ConnState *state, const char *name);
// A page-file name of one of this connection's scans.
bool isOwnPageFile(const ConnState *state, const char *name);
