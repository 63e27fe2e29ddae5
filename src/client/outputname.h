// Output names of the image page's save actions: the file name rule and the
// clean-up of a name chosen in the Save As dialog.
#pragma once

#include <QDateTime>
#include <QString>

namespace outputname
{

// Local time as the save actions and the scan log write it: yy-MM-dd-HH-mm-ss.
QString timeText(const QDateTime &time);

// The rule with every "%datetime%" (case-sensitive) replaced by timeText(time).
QString applyRule(const QString &rule, const QDateTime &time);

// Turns a Save As answer into the base path that save() takes, keeping what
// the user typed: only the end of the file name (after the last "/") loses
// what save() would add there again: the extension (e.g. ".jpg", any letter
// case), then one stream suffix "_color", "_gray" or "_mono", which for the
// types of one file per page (JPG, PNG, BMP) may carry a page number
// "_<digits>" after it.
QString saveAsBase(const QString &answer, const QString &extension);

} // namespace outputname
