/*
 * Joins the folder paths as plain text; only MakePathExist touches the disk, through a
 * UtilOwnFolder closed again at once.
 */
#include "UtilPrintPaths.h"

#include "UtilOwnFolder.h"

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
    return UtilOwnFolder(path).IsOpen();
}
