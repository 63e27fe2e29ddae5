// How the settings file's values become members. Each kind of member has one
// rule for every kind of JSON value; a missing key gives the member's default.
#pragma once

#include <json/json.h>

#include <string>

namespace vexa::valuerules
{

// The value under key, or null when the key is missing or object is no
// object.
const Json::Value *member(const Json::Value &object, const char *key);

// Strings by their decimal prefix (strtol), numbers truncated to 64 bits and
// cut to the low 32, booleans as 1 or 0. Other kinds, and numbers past the
// 64-bit range, give the fallback.
int read_int(const Json::Value &object, const char *key, int fallback);

// read_int for an index into a list of count choices: a value outside
// 0..count-1 means nothing the program can show or use, so it gives the
// fallback as a value of no usable kind does.
int read_index(const Json::Value &object, const char *key, int count, int fallback);

// The text "true" in any case, a number whose whole part is not 0 (within
// the 32-bit range), or the boolean itself; false otherwise.
bool read_bool(const Json::Value &object, const char *key);

// A string as it is, a number as printf's "%f"; other kinds give an empty
// text, a missing key the fallback.
std::string read_text(const Json::Value &object, const char *key, const char *fallback);

} // namespace vexa::valuerules
