#include "UtilProcessList.h"

#include "UtilCommand.h"

#include <QFile>

int CountProcessLines(const QString &listingFile, const QString &processName)
{
    RunCommandToFile("ps", {"-A"}, listingFile);

    int count = 0;
    QFile listing(listingFile);
    if (listing.open(QIODevice::ReadOnly)) {
        while (!listing.atEnd()) {
            const QString line = QString::fromLatin1(listing.readLine());
            if (!line.contains(processName))
                continue;
            const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
            if (fields.size() < 4)
                continue;
            if (fields.at(3).trimmed().compare(processName, Qt::CaseInsensitive) == 0)
                ++count;
        }
        listing.close();
    }
    QFile::remove(listingFile);
    return count;
}

QString ProcessNameOf(const QString &programName)
{
    return programName.left(15);
}
