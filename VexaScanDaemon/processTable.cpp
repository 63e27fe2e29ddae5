#include "processTable.h"

#include <cerrno>
#include <cstdio>
#include <pthread.h>
#include <sys/mman.h>

namespace
{

// pid 0: a free slot; -1: reserved by owner, whose fork has not yet returned.
struct Slot {
    pid_t pid;
    pid_t owner;
    uid_t uid;
};

// The slots are freed by the reapers, in signal handlers, with atomic stores
// and without the lock; the lock makes counting and taking a slot one step.
struct ProcessTable {
    pthread_mutex_t lock;
    Slot slots[VEXA_MAX_CONNECTIONS];
};

ProcessTable *s_table = nullptr;

constexpr pid_t Reserved = -1;

pid_t slotPid(const Slot &slot)
{
    return __atomic_load_n(&slot.pid, __ATOMIC_ACQUIRE);
}

void setSlotPid(Slot &slot, pid_t pid)
{
    __atomic_store_n(&slot.pid, pid, __ATOMIC_RELEASE);
}

void lockTable()
{
    // A holder killed in the middle leaves the lock to us: take it over.
    if (::pthread_mutex_lock(&s_table->lock) == EOWNERDEAD)
        ::pthread_mutex_consistent(&s_table->lock);
}

} // namespace

const char *processRefusal(uid_t uid, int all, int users, char *text, size_t size)
{
    const unsigned user = static_cast<unsigned>(uid);
    if (all >= VEXA_MAX_CONNECTIONS)
        std::snprintf(text, size, "%d connections run", all);
    else if (uid == 0)
        return nullptr;
    else if (users >= VEXA_MAX_USER_CONNECTIONS)
        std::snprintf(text, size, "uid:%u holds %d connections", user, users);
    else if (all >= VEXA_MAX_CONNECTIONS - VEXA_ROOT_ROOM)
        std::snprintf(text, size, "%d connections run, the rest is kept for root", all);
    else if (all >= VEXA_MAX_CONNECTIONS - VEXA_ROOT_ROOM - VEXA_FEW_ROOM &&
             users >= VEXA_FEW_CONNECTIONS)
        std::snprintf(text, size, "uid:%u holds %d connections while %d run", user, users, all);
    else
        return nullptr;
    return text;
}

bool createProcessTable()
{
    void *memory = ::mmap(nullptr, sizeof(ProcessTable), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    auto *table = static_cast<ProcessTable *>(memory); // zero-filled: all slots free
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&table->lock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    s_table = table;
    return true;
}

bool reserveProcess(uid_t uid, pid_t owner, int *slot, char *text, size_t size)
{
    *slot = -1;
    if (!s_table)
        return true;
    lockTable();
    int all = 0, users = 0, free = -1;
    for (int i = 0; i < VEXA_MAX_CONNECTIONS; ++i) {
        const Slot &s = s_table->slots[i];
        if (slotPid(s) == 0) {
            if (free < 0)
                free = i;
            continue;
        }
        ++all;
        users += s.uid == uid;
    }
    const bool admitted = !processRefusal(uid, all, users, text, size) && free >= 0;
    if (admitted) {
        Slot &s = s_table->slots[free];
        s.uid = uid;
        s.owner = owner;
        setSlotPid(s, Reserved);
        *slot = free;
    }
    ::pthread_mutex_unlock(&s_table->lock);
    return admitted;
}

void holdSlot(int slot, pid_t pid)
{
    if (s_table && slot >= 0 && slot < VEXA_MAX_CONNECTIONS)
        setSlotPid(s_table->slots[slot], pid);
}

void releaseSlot(int slot)
{
    holdSlot(slot, 0);
}

void processEnded(pid_t pid)
{
    if (!s_table || pid <= 0)
        return;
    for (Slot &s : s_table->slots) {
        pid_t held = slotPid(s);
        // Only if it is still what was seen: a slot taken meanwhile stays.
        if (held == pid || (held == Reserved && s.owner == pid))
            __atomic_compare_exchange_n(&s.pid, &held, 0, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED);
    }
}
