#include "outputname.h"

#include <QRegularExpression>

namespace outputname
{

QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yy-MM-dd-HH-mm-ss"));
}

QString applyRule(const QString &rule, const QDateTime &time)
{
    QString name = rule;
    return name.replace(QStringLiteral("%datetime%"), timeText(time), Qt::CaseSensitive);
}

QString saveAsBase(const QString &answer, const QString &extension)
{
    // Folders are the user's own names: only the file name part is looked at.
    const int nameStart = answer.lastIndexOf(QLatin1Char('/')) + 1;
    QString name = answer.mid(nameStart);
    if (!extension.isEmpty() && name.endsWith(extension, Qt::CaseInsensitive))
        name.chop(extension.size());
    // What save() adds after the base: the stream's suffix, and for the
    // types of one file per page the page number after it.
    static const QRegularExpression pageFileSuffix(
        QStringLiteral("_(?:color|gray|mono)(?:_[0-9]+)?$"));
    static const QRegularExpression documentSuffix(QStringLiteral("_(?:color|gray|mono)$"));
    const bool pageFiles = extension.compare(QLatin1String(".jpg"), Qt::CaseInsensitive) == 0 ||
                           extension.compare(QLatin1String(".png"), Qt::CaseInsensitive) == 0 ||
                           extension.compare(QLatin1String(".bmp"), Qt::CaseInsensitive) == 0;
    name.remove(pageFiles ? pageFileSuffix : documentSuffix);
    return answer.left(nameStart) + name;
}

} // namespace outputname
