// The print-side folder under the system's temporary folder (TMPDIR or /tmp):
// <temp>/.vexa/VezerIdavaraDevidu with its Temp/ and Log/ folders.
#pragma once

#include <QString>

QString PrintSideFolder();
// Both end with "/".
QString PrintTempFolder();
QString PrintLogFolder();

// True when the folder, below the system's temporary folder, exists as a
// folder of ours that nobody else can write to, or could be made so with all
// missing parents (see UtilOwnFolder).
bool MakePathExist(const QString &path);
