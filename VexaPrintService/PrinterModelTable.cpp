/*
 * Holds the constant table of supported models and three linear searches over it: by display name,
 * by port text and by bare model code. The rows are constant, so worker threads can search them
 * without a lock.
 */
#include "PrinterModelTable.h"

// Joins adjacent string literals, so code must itself be a literal: VEXA_MODEL("QX410", 0x1061)
// gives "QX410", "Vexa QX410", "Vexa_QX410.ppd", the vendor id and 0x1061.
#define VEXA_MODEL(code, pid)                                                                      \
    {                                                                                              \
        code, "Vexa " code, "Vexa_" code ".ppd", c_iPrinterVendorId, pid                           \
    }

// Change c_iModelCount together with the rows: more rows than the count do not compile, and fewer
// leave rows with null strings at the end.
const stModelEntry c_stModelInfoList[c_iModelCount] = {
    VEXA_MODEL("QX410", 0x1061), VEXA_MODEL("QX412", 0x1062), VEXA_MODEL("QM410", 0x1063),
    VEXA_MODEL("QM414", 0x1064), VEXA_MODEL("QM416", 0x1065), VEXA_MODEL("QX300", 0x1066),
    VEXA_MODEL("QX302", 0x1067), VEXA_MODEL("QX304", 0x106A), VEXA_MODEL("QM300", 0x1068),
    VEXA_MODEL("QM302", 0x1069), VEXA_MODEL("QM304", 0x106B), VEXA_MODEL("QM900", 0x1002),
};

#undef VEXA_MODEL

const stModelEntry *FindModelByDisplayName(const QString &name)
{
    for (const stModelEntry &entry : c_stModelInfoList) {
        if (name.compare(QLatin1String(entry.displayName), Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

const stModelEntry *FindModelInPortText(const QString &text)
{
    for (const stModelEntry &entry : c_stModelInfoList) {
        if (text.contains(QLatin1String(entry.modelCode) + "?", Qt::CaseSensitive))
            return &entry;
    }
    return nullptr;
}

QString PpdFileForModelCode(const QString &code)
{
    QString ppdFile;
    for (const stModelEntry &entry : c_stModelInfoList) {
        if (code.compare(QLatin1String(entry.modelCode), Qt::CaseInsensitive) == 0)
            ppdFile = QLatin1String(entry.ppdFile);
    }
    return ppdFile;
}
