// The print-side folder under the system's temporary folder (TMPDIR or /tmp):
// <temp>/.vexa/VezerIdavaraDevidu with its Temp/ and Log/ folders.
#pragma once

#include <QString>

QString PrintSideFolder();
// Both end with "/".
QString PrintTempFolder();
QString PrintLogFolder();

// True when the folder exists, else the result of creating it with all
// missing parents.
bool MakePathExist(const QString &path);
