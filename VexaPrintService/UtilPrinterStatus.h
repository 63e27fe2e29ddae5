// The parse record of one status reply of a USB printer. Numbers in the reply
// are big-endian; texts carry a length in front. Every field's extent is
// checked against the buffer before it is read, and oversized texts and
// supply records are cut to their fields, so any byte string is safe to parse.
// Use a fresh record for every reply.
#pragma once

#include <QList>
#include <QtGlobal>

class UtilPrinterStatus
{
public:
    // True when the whole reply, all supply records included, could be read.
    // Fields read before a failure stay stored.
    bool parseRecvBuf(const uchar *buffer, unsigned long length);

    // Stores one supply record; unknown ids are ignored.
    void setSuppliesData(unsigned long id, const uchar *data, unsigned long length);

    // Big-endian number of 2 to 4 bytes; any other length gives data[0].
    static quint64 byteToDWORD(const uchar *data, unsigned long length);

    uchar *getPrinterStatusValue() { return &statusByteRaw; }

    // Raw members hold one byte more than their data, which stays zero.
    QList<quint64> codeList1;
    QList<quint64> codeList2;
    uchar headerByte[2] = {};
    uchar headerWord1[3] = {};
    uchar headerWord2[3] = {};
    uchar text1LengthRaw[3] = {};
    char text1[256] = {};
    quint64 text1Length = 0;
    uchar text2LengthRaw[3] = {};
    char text2[256] = {};
    quint64 text2Length = 0;
    uchar text3LengthRaw[3] = {};
    char text3[256] = {};
    quint64 text3Length = 0;
    uchar statusWord[3] = {};
    uchar statusByteRaw = 0;
    uchar shortText2LengthRaw[2] = {};
    char shortText2[256] = {};
    uchar codeCount1Raw[2] = {};
    uchar codeCount2Raw[2] = {};
    uchar lastCode1Raw[3] = {};
    uchar lastCode2Raw[3] = {};
    quint64 shortText2Length = 0;
    quint64 codeCount1 = 0;
    quint64 codeCount2 = 0;
    quint64 statusByte = 0;
    char shortText1[256] = {};
    uchar shortText1LengthRaw[2] = {};
    uchar trailerByte[2] = {};
    uchar trailerWord1[3] = {};
    uchar trailerWord2[3] = {};
    uchar supplyCountRaw[2] = {};
    quint64 supplyCount = 0;
    uchar supplyTextRaw[65] = {}; // 0x0000
    uchar tonerTypeRaw[5] = {};   // 0x0001
    uchar supply1000Raw[3] = {};
    uchar supply1001Raw[3] = {};
    uchar supply1002Raw[3] = {};
    uchar supply1003Raw[5] = {};
    uchar supply1004Raw[5] = {};
    uchar supply1100Raw[3] = {};
    uchar supply1101Raw[5] = {};
    uchar supply1102Raw[5] = {};
    quint64 tonerTypeNumber = 0;
    quint64 supply1000 = 0;
    quint64 supply1001 = 0;
    quint64 supply1002 = 0;
    quint64 supply1003 = 0;
    quint64 supply1004 = 0;
    quint64 supply1100 = 0;
    quint64 supply1101 = 0;
    quint64 supply1102 = 0;
};
