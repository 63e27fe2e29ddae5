// A process that carries the printer status service's name without being
// it, as any local user can start one: a copy of sleep named VexaPrintService,
// run with chosen user ids, sleeping until it is ended.
#pragma once

#include <QProcess>
#include <QString>

#include <sys/types.h>

namespace printtest
{

class Namesake
{
public:
    Namesake() = default;
    Namesake(const Namesake &) = delete;
    Namesake &operator=(const Namesake &) = delete;
    ~Namesake(); // kills it

    // Copies the sleeping program to path, its folder made; both the folder
    // and the copy belong to uid:gid.
    static bool placeCopy(const QString &path, uid_t uid, gid_t gid);

    // Runs program (which sleeps for the argument "infinity") with real user
    // id realUid, effective and saved id effectiveUid, group gid and no
    // supplementary groups. True once it runs as program under its file's
    // name; error() says why not.
    bool start(const QString &program, uid_t realUid, uid_t effectiveUid, gid_t gid);

    qint64 pid() const { return startedPid; }

    // True while it still sleeps as it was started: alive, not stopped, no
    // signal pending. error() says what happened otherwise.
    bool untouched();

    QString error() const { return lastError; }

private:
    QProcess process;
    QString started; // program and pid, kept after it ended, for the messages
    qint64 startedPid = 0;
    QString lastError;
};

} // namespace printtest
