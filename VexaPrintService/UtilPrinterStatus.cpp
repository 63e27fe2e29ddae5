/*
 * Reads a reply front to back into the record's fields; the order of the reads is the layout of
 * the reply, so moving one shifts all that follow. ReplyReader holds the position, and the first
 * field that does not fit ends the parse with false. Supply records come last and go by their id
 * through setSuppliesData, which keeps the raw bytes and, except for the text record, a number
 * made from them. The code lists are appended to and not cleared, so a second parse into the same
 * record would mix two replies.
 */
#include "UtilPrinterStatus.h"

#include <algorithm>
#include <cstring>

namespace
{

// Offset of the header byte: USB replies come behind seven zero bytes.
constexpr unsigned long c_ulReplyPrefix = 7;
// Supply data beyond this many bytes is skipped.
constexpr unsigned long c_ulSupplyWorkSize = 65;

// Reads fields in order and refuses any field that does not lie wholly
// within the buffer.
class ReplyReader
{
public:
    ReplyReader(const uchar *data, unsigned long length) : data(data), length(length) {}

    bool skip(unsigned long count)
    {
        // position never passes length, so the subtraction cannot wrap, while position + count
        // could. With length 10 and position 8, a count of 2 passes and 3 is refused.
        if (count > length - position)
            return false;
        position += count;
        return true;
    }
    // Copies count bytes into raw (capacity count + 1, last byte left zero).
    bool take(uchar *raw, unsigned long count)
    {
        if (count > length - position)
            return false;
        std::memcpy(raw, data + position, count);
        position += count;
        return true;
    }
    // A text of count bytes, stored cut to capacity - 1 bytes so it keeps
    // its terminating zero.
    bool text(char *target, unsigned long capacity, unsigned long count)
    {
        if (count > length - position)
            return false;
        // Only the stored copy is cut. A text of 300 bytes leaves 255 in a field of 256, yet
        // position moves on by 300, so the next field is read from its right place.
        const unsigned long kept = std::min(count, capacity - 1);
        std::memcpy(target, data + position, kept);
        target[kept] = 0;
        position += count;
        return true;
    }
    const uchar *current() const { return data + position; }

private:
    const uchar *data;
    unsigned long length;
    unsigned long position = 0;
};

// The high byte comes first: 0x01 0x2C gives 300.
unsigned long Word(const uchar *raw)
{
    return static_cast<unsigned long>(raw[0]) << 8 | raw[1];
}

// Reads a one-byte count, then that many two-byte codes, so at most 255. lastRaw is overwritten by
// each code and ends with the last one; with a count of 0 it keeps what it held. Codes read before
// the buffer runs out stay in the list.
bool ReadCodes(ReplyReader &reader, uchar *countRaw, quint64 &count, uchar *lastRaw,
               QList<quint64> &codes)
{
    if (!reader.take(countRaw, 1))
        return false;
    count = countRaw[0];
    for (quint64 i = 0; i < count; ++i) {
        if (!reader.take(lastRaw, 2))
            return false;
        codes.append(Word(lastRaw));
    }
    return true;
}

} // namespace

bool UtilPrinterStatus::parseRecvBuf(const uchar *buffer, unsigned long length)
{
    // At least one byte must follow the prefix. This also means the skip below cannot fail, so its
    // result is not looked at.
    if (buffer == nullptr || length <= c_ulReplyPrefix)
        return false;
    ReplyReader reader(buffer, length);
    reader.skip(c_ulReplyPrefix);

    if (!reader.take(headerByte, 1) || !reader.take(headerWord1, 2) || !reader.take(headerWord2, 2))
        return false;

    if (!reader.take(text1LengthRaw, 2))
        return false;
    // The length as sent, which may be larger than the 255 bytes text1 can hold; the same goes for
    // text2Length and text3Length.
    text1Length = Word(text1LengthRaw);
    if (!reader.text(text1, sizeof text1, text1Length))
        return false;
    if (!reader.take(text2LengthRaw, 2))
        return false;
    text2Length = Word(text2LengthRaw);
    if (!reader.text(text2, sizeof text2, text2Length))
        return false;
    if (!reader.take(text3LengthRaw, 2))
        return false;
    text3Length = Word(text3LengthRaw);
    if (!reader.text(text3, sizeof text3, text3Length))
        return false;

    if (!reader.take(statusWord, 2) || !reader.take(&statusByteRaw, 1))
        return false;
    statusByte = statusByteRaw;

    // The short texts have a one-byte length, so even the longest, 255 bytes, fits its field of
    // 256 uncut.
    if (!reader.take(shortText1LengthRaw, 1) ||
        !reader.text(shortText1, sizeof shortText1, shortText1LengthRaw[0]))
        return false;
    if (!reader.take(shortText2LengthRaw, 1))
        return false;
    shortText2Length = shortText2LengthRaw[0];
    if (!reader.text(shortText2, sizeof shortText2, shortText2Length))
        return false;

    if (!ReadCodes(reader, codeCount1Raw, codeCount1, lastCode1Raw, codeList1) ||
        !ReadCodes(reader, codeCount2Raw, codeCount2, lastCode2Raw, codeList2))
        return false;

    if (!reader.take(trailerByte, 1) || !reader.take(trailerWord1, 2) ||
        !reader.take(trailerWord2, 2) || !reader.take(supplyCountRaw, 1))
        return false;
    supplyCount = supplyCountRaw[0];

    // A record is a two-byte id, a one-byte length and the data: 10 00 02 01 2C stores 300 in
    // supply1000. Records with an unknown id are still stepped over by their length, so those
    // behind them are read correctly.
    for (quint64 i = 0; i < supplyCount; ++i) {
        uchar head[4] = {};
        if (!reader.take(head, 3))
            return false;
        const unsigned long id = Word(head);
        const unsigned long dataLength = head[2];
        // Taken before skip moves the position, but not read until skip has confirmed that the
        // data lies within the buffer.
        const uchar *data = reader.current();
        if (!reader.skip(dataLength))
            return false;
        // Zeroed so that a record without data still gives byteToDWORD a first byte to read, which
        // makes its number 0.
        uchar work[c_ulSupplyWorkSize] = {};
        const unsigned long kept = std::min(dataLength, c_ulSupplyWorkSize);
        std::memcpy(work, data, kept);
        setSuppliesData(id, work, kept);
    }
    return true;
}

// The switch only chooses the target field, its size and its number; the shared lines at the end
// do the storing. A new id needs just another case, with a raw field one byte larger than its
// data.
void UtilPrinterStatus::setSuppliesData(unsigned long id, const uchar *data, unsigned long length)
{
    uchar *raw = nullptr;
    size_t capacity = 0;
    quint64 *number = nullptr;
    switch (id) {
    case 0x0000:
        // A text: keep its terminating zero.
        std::memset(supplyTextRaw, 0, sizeof supplyTextRaw);
        std::memcpy(supplyTextRaw, data, std::min<size_t>(length, sizeof supplyTextRaw - 1));
        return;
    case 0x0001:
        raw = tonerTypeRaw, capacity = sizeof tonerTypeRaw, number = &tonerTypeNumber;
        break;
    case 0x1000:
        raw = supply1000Raw, capacity = sizeof supply1000Raw, number = &supply1000;
        break;
    case 0x1001:
        raw = supply1001Raw, capacity = sizeof supply1001Raw, number = &supply1001;
        break;
    case 0x1002:
        raw = supply1002Raw, capacity = sizeof supply1002Raw, number = &supply1002;
        break;
    case 0x1003:
        raw = supply1003Raw, capacity = sizeof supply1003Raw, number = &supply1003;
        break;
    case 0x1004:
        raw = supply1004Raw, capacity = sizeof supply1004Raw, number = &supply1004;
        break;
    case 0x1100:
        raw = supply1100Raw, capacity = sizeof supply1100Raw, number = &supply1100;
        break;
    case 0x1101:
        raw = supply1101Raw, capacity = sizeof supply1101Raw, number = &supply1101;
        break;
    case 0x1102:
        raw = supply1102Raw, capacity = sizeof supply1102Raw, number = &supply1102;
        break;
    default:
        return;
    }
    // A later record of the same id replaces the earlier one whole.
    std::memset(raw, 0, capacity);
    // The raw copy is cut to its field, while the number is made from the data as passed in, using
    // its full length.
    std::memcpy(raw, data, std::min<size_t>(length, capacity - 1));
    *number = byteToDWORD(data, length);
}

// data must hold at least one byte even when length is 0, since the default case reads it. The
// casts come before the shifts because a first byte of 0x80 or more, shifted by 24 as an int,
// would not fit and could spoil the upper half of the result.
quint64 UtilPrinterStatus::byteToDWORD(const uchar *data, unsigned long length)
{
    switch (length) {
    case 2:
        return quint64(data[0]) << 8 | data[1];
    case 3:
        return quint64(data[0]) << 16 | quint64(data[1]) << 8 | data[2];
    case 4:
        return quint64(data[0]) << 24 | quint64(data[1]) << 16 | quint64(data[2]) << 8 | data[3];
    default:
        return data[0];
    }
}
