/*
 * Turns loosely typed JSON values into int, bool and text members without ever reporting an error:
 * a value that cannot be used ends as the fallback, false or an empty text. The readers look their
 * key up through member() and then switch on the stored JSON type, and read_index adds a range
 * check on top of read_int. They keep no state between calls.
 */
#include "valuerules.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vexa::valuerules
{

namespace
{

// 2^63 as a double: the first value past the 64-bit integer range.
const double Int64Limit = 9223372036854775808.0;

// printf's "%f", but the same in every locale.
std::string fixed6(double number)
{
    // The longest finite double needs 317 characters here: a sign, 309 digits, the point and 6
    // decimals.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 6);
    return std::string(text, end.ec == std::errc() ? end.ptr : text);
}

} // namespace

const Json::Value *member(const Json::Value &object, const char *key)
{
    // find() accepts only an object or null, so other kinds must be turned away first.
    if (!object.isObject())
        return nullptr;
    return object.find(key, key + std::strlen(key));
}

int read_int(const Json::Value &object, const char *key, int fallback)
{
    const Json::Value *value = member(object, key);
    if (!value)
        return fallback;
    std::int64_t whole = 0;
    switch (value->type()) {
    case Json::stringValue:
        // "12abc" gives 12, and text without leading digits gives 0, not the fallback.
        whole = std::strtol(value->asString().c_str(), nullptr, 10);
        break;
    case Json::intValue:
        whole = value->asInt64();
        break;
    case Json::uintValue:
        if (value->asUInt64() > std::uint64_t(INT64_MAX))
            return fallback;
        whole = std::int64_t(value->asUInt64());
        break;
    case Json::realValue: {
        const double real = value->asDouble();
        // Written as a negated range so that NaN fails too; casting such a value would be
        // undefined.
        if (!(real >= -Int64Limit && real < Int64Limit))
            return fallback;
        whole = std::int64_t(real);
        break;
    }
    case Json::booleanValue:
        return value->asBool() ? 1 : 0;
    default:
        return fallback;
    }
    // Wraps instead of clamping: 4294967297 becomes 1.
    return std::int32_t(std::uint32_t(std::uint64_t(whole)));
}

int read_index(const Json::Value &object, const char *key, int count, int fallback)
{
    const int index = read_int(object, key, fallback);
    return index >= 0 && index < count ? index : fallback;
}

bool read_bool(const Json::Value &object, const char *key)
{
    const Json::Value *value = member(object, key);
    if (!value)
        return false;
    switch (value->type()) {
    case Json::stringValue: {
        const std::string text = value->asString();
        return text.size() == 4 && ::strncasecmp(text.c_str(), "true", 4) == 0;
    }
    case Json::intValue:
        // asInt() throws outside the 32-bit range, so isInt() has to come first.
        return value->isInt() && value->asInt() != 0;
    case Json::uintValue:
        return value->isInt() && value->asInt() != 0;
    case Json::realValue: {
        const double real = value->asDouble();
        // 0.5 truncates to 0 and reads as false.
        return real >= double(INT32_MIN) && real <= double(INT32_MAX) && std::int32_t(real) != 0;
    }
    case Json::booleanValue:
        return value->asBool();
    default:
        return false;
    }
}

std::string read_text(const Json::Value &object, const char *key, const char *fallback)
{
    const Json::Value *value = member(object, key);
    if (!value)
        return fallback;
    switch (value->type()) {
    case Json::stringValue:
        return value->asString();
    case Json::intValue:
        // An integer 5 becomes "5.000000"; beyond 2^53 the double may round it.
        return fixed6(double(value->asInt64()));
    case Json::uintValue:
        return fixed6(double(value->asUInt64()));
    case Json::realValue:
        return fixed6(value->asDouble());
    default:
        return std::string();
    }
}

} // namespace vexa::valuerules
