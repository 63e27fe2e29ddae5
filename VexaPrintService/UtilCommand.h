// Runs an outside tool directly, without a shell, each argument passed
// separately. Standard input and error are discarded; standard output is
// read through a pipe, so no file is written for it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Longest wait for one tool; a hung tool is killed so the caller's loop goes on.
constexpr int c_iCommandTimeoutMs = 30000;

// Runs program with arguments and returns its standard output in output.
// With english, in the C locale with UTF-8 text, for listings whose English
// words are parsed: the CUPS tools translate them in every desktop language.
// Returns true when the tool started and ended by itself, whatever its exit
// status; output then holds what it printed.
bool RunCommandOutput(const QString &program, const QStringList &arguments, QByteArray &output,
                      bool english = false, int timeoutMs = c_iCommandTimeoutMs);

// Runs program with arguments and its output discarded; same result.
bool RunCommand(const QString &program, const QStringList &arguments,
                int timeoutMs = c_iCommandTimeoutMs);
