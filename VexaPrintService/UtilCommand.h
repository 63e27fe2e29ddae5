// Runs an outside tool directly, without a shell, each argument passed
// separately. Standard input and error are discarded.
#pragma once

#include <QString>
#include <QStringList>

// Longest wait for one tool; a hung tool is killed so the caller's loop goes on.
constexpr int c_iCommandTimeoutMs = 30000;

// Runs program with arguments, its standard output written to outputFile
// (created or emptied). Returns true when the tool started and ended by
// itself, whatever its exit status.
bool RunCommandToFile(const QString &program, const QStringList &arguments,
                      const QString &outputFile, int timeoutMs = c_iCommandTimeoutMs);

// The same in the C locale with UTF-8 text, for listings whose English words
// are parsed: lpstat translates them in every desktop language.
bool RunCommandToFileInCLocale(const QString &program, const QStringList &arguments,
                               const QString &outputFile, int timeoutMs = c_iCommandTimeoutMs);

// Runs program with arguments and its output discarded; same result.
bool RunCommand(const QString &program, const QStringList &arguments,
                int timeoutMs = c_iCommandTimeoutMs);
