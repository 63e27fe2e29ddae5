// Looks for a program in the process list of `ps -A`.
#pragma once

#include <QString>

// Runs `ps -A` with its output in listingFile, counts the listing lines that
// contain processName (case-sensitive) and whose command column, the fourth
// field, equals it ignoring case, then deletes the file. processName is the
// kernel's process name: at most the first 15 characters of the program name.
// An unreadable listing counts 0.
int CountProcessLines(const QString &listingFile, const QString &processName);

// The first 15 characters of a program name, as the process list shows it.
QString ProcessNameOf(const QString &programName);
