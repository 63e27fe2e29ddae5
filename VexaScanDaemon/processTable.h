// The processes that serve clients, connection processes and the data
// processes of their scans alike, with their clients' users: one table in
// memory shared by the listening process and all its children, so that every
// process a client makes the daemon run counts toward the caps.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Processes at most: in all, and of any one user but root.
constexpr int VEXA_MAX_CONNECTIONS = 256;
constexpr int VEXA_MAX_USER_CONNECTIONS = 64;
// The last slots of all are root's alone; the slots before them go only to a
// user who holds fewer than VEXA_FEW_CONNECTIONS, so that a few users who
// hold many cannot lock out the rest.
constexpr int VEXA_ROOT_ROOM = 32;
constexpr int VEXA_FEW_ROOM = 32;
constexpr int VEXA_FEW_CONNECTIONS = 4;

// Why a new process of uid's may not run while all run in all and users of
// them are uid's; nullptr when it may. The text goes into a log line.
const char *processRefusal(uid_t uid, int all, int users, char *text, size_t size);

// Sets up the table; the listening process calls it once, before any fork.
// False when the memory cannot be had.
bool createProcessTable();

// Reserves a slot for a new process of uid's, started by owner (0: the
// listening process). True with *slot when the caps allow it (*slot is -1
// when there is no table: the server runs without the listener, as under the
// fuzzer); false with the reason in text.
bool reserveProcess(uid_t uid, pid_t owner, int *slot, char *text, size_t size);
// The process that now holds the reserved slot.
void holdSlot(int slot, pid_t pid);
// Gives a reservation back unused.
void releaseSlot(int slot);
// Frees the slot of a process that has been reaped, and the reservations an
// ended connection process left. Async-signal-safe: the reapers call it.
void processEnded(pid_t pid);
