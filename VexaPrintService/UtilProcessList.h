// Looks for a program's own processes among the running ones, read straight
// from /proc: no tool to start and no listing file in a shared folder.
#pragma once

#include <QList>
#include <QString>

// The first 15 characters of a program name, as the process list shows it.
QString ProcessNameOf(const QString &programName);

// The program file this process runs.
QString OwnExecutable();

// Whether pid is a live process of ours by the name processName (its kernel
// name, as the command column of `ps -A` shows it): run by our effective user
// id (its real, effective and saved ids all equal to it) and running the
// program file executable, also after that file was replaced on disk. Anyone
// can name a program alike, so the name alone never counts.
bool IsOwnProcess(qint64 pid, const QString &processName, const QString &executable);

// Every such process. Zombies have ended and are left out.
QList<qint64> FindOwnProcesses(const QString &processName, const QString &executable);
