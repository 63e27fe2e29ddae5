#include "UtilPrintPaths.h"

#include <QDir>

QString PrintSideFolder()
{
    return QDir::tempPath() + "/" + ".vexa/" + "VezerIdavaraDevidu";
}

QString PrintTempFolder()
{
    return PrintSideFolder() + "/Temp/";
}

QString PrintLogFolder()
{
    return PrintSideFolder() + "/Log/";
}

bool MakePathExist(const QString &path)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    return dir.mkpath(".");
}
