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
    // Folders are the user's own names: only the file name part is cut.
    const int nameStart = answer.lastIndexOf(QLatin1Char('/')) + 1;
    QString name = answer.mid(nameStart);
    const int at = extension.isEmpty() ? -1 : name.lastIndexOf(extension, -1, Qt::CaseSensitive);
    if (at >= 0)
        name.truncate(at);
    // The suffixes save() adds per stream, and the page number of the
    // single-page formats after them; greedy, so the longest match goes.
    static const QRegularExpression streamSuffix(
        QStringLiteral("_(?:color|gray|mono)(?:_[0-9]+)?"));
    return answer.left(nameStart) + name.remove(streamSuffix);
}

} // namespace outputname
