// A small client of the scan daemon for the tests: speaks the wire records
// over a real socket, starts and finds the real daemon processes, and reads
// their logs and process table through /proc.
#pragma once

#include "commDef.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstring>
#include <sys/types.h>

namespace daemontest
{

extern const char *const InfoLog;
extern const char *const ErrLog;

// Runs the daemon program (which detaches) and waits until port 7000 listens.
// *starterExit receives the starting process's exit code.
bool startDaemon(const QString &program, int *starterExit = nullptr);
// The inode of the socket listening on 127.0.0.1:7000; empty when none.
QByteArray listeningInode();
// True while some socket listens on 127.0.0.1:7000.
bool portListening();
// The process that holds the listening socket, or -1.
pid_t listenerPid();
// SIGQUIT to the listening process; waits until it is gone.
bool stopDaemon();

// Processes whose name (comm) is the given one.
QList<pid_t> processesNamed(const QByteArray &name);
// Waits until exactly count such processes are left, the same in two readings
// 50 ms apart: under AddressSanitizer an ending process has a second task of
// its name for a moment, its leak checker. False after timeoutMs.
bool settlesAt(const QByteArray &name, int count, int timeoutMs = 30000);
// "pid (ppid) state wchan" of each such process: what a failed wait left.
QByteArray describeProcesses(const QByteArray &name);
int zombieCount();
int descriptorCount(pid_t pid);
QString descriptorTarget(pid_t pid, int fd);
// What every open descriptor of the process points at, sorted.
QStringList descriptorTargets(pid_t pid);
// Marks this process's descriptors above 2 close-on-exec, so that whatever
// the test was started with cannot reach the daemon it starts.
void closeInheritedOnExec();
// A field of /proc/PID/stat (1-based as in proc(5)); empty when gone.
QByteArray statField(pid_t pid, int field);

QByteArray readFile(const QString &path);
int countOf(const QByteArray &haystack, const QByteArray &needle);

// Connects to 127.0.0.1:7000; -1 on failure.
int connectDaemon();
// The same from a socket that a forked child made as the user (no account
// needed): the kernel knows that user as the socket's owner, the daemon's
// peer. The child hands the connected socket over and ends.
int connectDaemonAs(uid_t uid, gid_t gid);
// A TCP socket that a forked child made as the user, not yet connected: the
// kernel knows that user as its owner, whoever connects it later.
int socketAs(uid_t uid, gid_t gid);
// Connects a socket to 127.0.0.1:7000.
bool connectSocket(int fd);
bool sendAll(int fd, const void *data, size_t n);
bool sendRequest(int fd, int32_t type, const void *record, size_t n);
template <class T> bool sendRequest(int fd, int32_t type, const T &record)
{
    return sendRequest(fd, type, &record, sizeof record);
}
// Receives exactly n bytes within the time; false on timeout or close.
bool recvExact(int fd, void *buffer, size_t n, int timeoutMs = 5000);
template <class T> bool recvRecord(int fd, T *record, int timeoutMs = 5000)
{
    return recvExact(fd, record, sizeof *record, timeoutMs);
}
// Everything that arrives until the connection stays quiet for quietMs (or
// closes); *closed tells whether it closed.
QByteArray drain(int fd, int quietMs, bool *closed = nullptr, int maxMs = 20000);
// True when no byte arrives within ms and the connection stays open.
bool staysSilent(int fd, int ms);
// True when the peer closes within the time without sending anything.
bool closesEmpty(int fd, int timeoutMs = 5000);
// A request with a reply (the feeder state of no device, refused with 9):
// true when that reply came, so that everything sent before it has been
// handled and the connection is still served.
bool barrier(int sock, int timeoutMs = 5000);

// A record with every byte zero, as a client fills it before setting fields.
template <class T> T zeroed()
{
    T record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// Finds the devices of a vendor (and product when comparePid); *count gets
// the count the daemon sent (INT_MIN when none arrived).
QList<USBFindDevRes> findDevices(int sock, int32_t vid, int32_t pid, bool comparePid,
                                 int32_t *count);
// The handle of the first of the maker's devices with product id 1 (the
// scripted scanner's first device) found on the connection; -1 when none.
int32_t firstHandle(int sock);

// The int32 at a byte offset of a received buffer.
int32_t intAt(const QByteArray &bytes, int offset);

// What the scripted scanner (fakeScanner.cpp) sends as the payloads of the
// given {record index, length} records, one after the other.
QByteArray pagePayload(const QList<QPair<int, int>> &records);

} // namespace daemontest
