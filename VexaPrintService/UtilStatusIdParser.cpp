/*
 * Converts the numbers and texts of a parsed status reply into an stPrinterState. MakePrinterState
 * drives the conversion: it sends the status byte through a switch and each entry of both code
 * lists through a range table. Unknown codes become 0 instead of being dropped, so each error list
 * keeps the length and order of its source list. The functions share nothing but the constant
 * table.
 */
#include "UtilStatusIdParser.h"

#include "UtilPrinterStatus.h"

#include <iterator>

namespace
{

// One row of the error table. A single code is written with first equal to last; value is cast to
// enErrorStatus, so it has to stay in step with that enum's numbers.
struct stCodeRange {
    unsigned long first;
    unsigned long last;
    int value;
};

// Inclusive ranges; a code in none of them maps to 0.
const stCodeRange c_stErrorCodeRanges[] = {
    {0x1200, 0x1200, 1},  {0x1203, 0x1203, 2},  {0x2200, 0x2200, 3},  {0x0100, 0x0101, 4},
    {0x0200, 0x0200, 4},  {0x0202, 0x0202, 4},  {0x1108, 0x1108, 4},  {0x1201, 0x1202, 4},
    {0x1204, 0x1207, 4},  {0x1209, 0x120B, 4},  {0x1211, 0x1211, 4},  {0x1213, 0x121F, 4},
    {0x1212, 0x1212, 5},  {0x1106, 0x1106, 6},  {0x1109, 0x110C, 10}, {0x110D, 0x110D, 11},
    {0x110E, 0x110E, 12}, {0x1123, 0x1123, 12}, {0x112F, 0x112F, 12}, {0x11EE, 0x11EF, 12},
    {0x110F, 0x110F, 13}, {0x11EA, 0x11EA, 14}, {0x1110, 0x1110, 17}, {0x1121, 0x1121, 18},
    {0x1111, 0x1111, 19}, {0x1125, 0x1125, 19}, {0x1122, 0x1122, 20}, {0x1124, 0x1124, 20},
    {0x1112, 0x1114, 21}, {0x1126, 0x1126, 22}, {0x1128, 0x1129, 22}, {0x1115, 0x1115, 23},
    {0x1127, 0x1127, 23}, {0x1130, 0x1130, 24}, {0x1140, 0x1140, 25}, {0x2100, 0x2100, 26},
    {0x2102, 0x2102, 27}, {0x2103, 0x2103, 28}, {0x1132, 0x1132, 29}, {0x11A0, 0x11A0, 30},
    {0x11A1, 0x11A1, 31}, {0x11A2, 0x11A2, 32}, {0x1133, 0x1133, 33}, {0x11B0, 0x11B8, 34},
    {0x11C0, 0x11C6, 35}, {0x11D0, 0x11D6, 36}, {0x11E0, 0x11E3, 37}, {0x0110, 0x0110, 38},
    {0x4211, 0x4211, 39}, {0x4213, 0x4213, 40}, {0x4214, 0x4214, 41}, {0x4100, 0x4100, 42},
    {0x4200, 0x4201, 42}, {0x4210, 0x4210, 42}, {0x4212, 0x4212, 42}, {0x4F00, 0x4F00, 42},
    {0xE100, 0xE100, 43},
};

// Reads up to the first zero byte, so the array passed in must contain one.
QString TextOf(const char *zeroTerminated)
{
    return QString::fromLatin1(zeroTerminated);
}

} // namespace

// Bytes 0 to 3 become 3 to 6 and bytes 16 to 19 become 8 to 11, so 17 gives 9, while 4 falls to
// the default 0. The value 7 is not produced.
int GetPrinterStatusEnum(unsigned long statusByte)
{
    switch (statusByte) {
    case 0:
        return 3;
    case 1:
        return 4;
    case 2:
        return 5;
    case 3:
        return 6;
    case 16:
        return 8;
    case 17:
        return 9;
    case 18:
        return 10;
    case 19:
        return 11;
    default:
        return 0;
    }
}

enErrorStatus GetErrorStatusEnum(unsigned long code)
{
    // The first matching row wins. The rows do not overlap, so their order is free; a new row that
    // overlaps another would make it count. For example, 0x1215 lies in 0x1213 to 0x121F and gives
    // 4, 0x1212 has its own row and gives 5, and 0x1208 is in no row.
    for (const stCodeRange &range : c_stErrorCodeRanges) {
        if (code >= range.first && code <= range.last)
            return static_cast<enErrorStatus>(range.value);
    }
    return static_cast<enErrorStatus>(0);
}

int GetTonerTypeEnum(unsigned long)
{
    return 0;
}

stPrinterState MakePrinterState(const UtilPrinterStatus &status)
{
    stPrinterState state;
    state.replyText1 = TextOf(status.text1);
    state.replyText2 = TextOf(status.text2);
    state.replyText3 = TextOf(status.text3);
    state.replyShortText1 = TextOf(status.shortText1);
    state.statusValue = GetPrinterStatusEnum(static_cast<unsigned long>(status.statusByte));
    // The counts are copied from the reply, not taken from the lists filled below.
    state.errorCount1 = static_cast<int>(status.codeCount1);
    state.errorCount2 = static_cast<int>(status.codeCount2);
    for (quint64 code : status.codeList1)
        state.errorList1.append(GetErrorStatusEnum(static_cast<unsigned long>(code)));
    for (quint64 code : status.codeList2)
        state.errorList2.append(GetErrorStatusEnum(static_cast<unsigned long>(code)));
    state.supplyText = TextOf(reinterpret_cast<const char *>(status.supplyTextRaw));
    state.tonerType = GetTonerTypeEnum(static_cast<unsigned long>(status.tonerTypeNumber));
    // Consumers can tell these values apart by position alone, so the order must stay.
    state.supplyValues = {status.supply1000, status.supply1001, status.supply1002,
                          status.supply1003, status.supply1004, status.supply1100,
                          status.supply1101, status.supply1102};
    state.spare = 0;
    return state;
}
