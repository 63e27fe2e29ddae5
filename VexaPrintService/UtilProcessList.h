// Looks for a program among the running processes, as `ps -A` lists them by
// their kernel name, read straight from /proc: no tool to start and no
// listing file in a shared folder.
#pragma once

#include <QList>
#include <QString>

// Processes whose kernel name (the first 15 characters of the program name,
// as the command column of `ps -A` shows it) is processName. Zombies have
// ended and are left out.
QList<qint64> FindProcesses(const QString &processName);

// The first 15 characters of a program name, as the process list shows it.
QString ProcessNameOf(const QString &programName);
