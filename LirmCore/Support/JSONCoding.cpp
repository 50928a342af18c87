/*
 * Turns JSON documents into text and back, and gives records type-checked access to the members of
 * an object. Writing goes through encodeString, which first rewrites floats on a copy when the
 * document holds one. Reading starts with parse; a record then asks for members by key, and each
 * request finds the value through member or optionalMember and hands it to one converter, such as
 * intOf or dateOf, that checks its type. Malformed text, missing members and wrong types are
 * reported as JSONError. The functions share no state, so calls need no set-up.
 */
#include "LirmCore/Support/JSONCoding.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace lirm::JSONCoding {

namespace {

// From here on doubles no longer hold every whole number: 2^53 + 1 rounds to 2^53. Below it,
// turning an integral double into a long long loses nothing.
constexpr double twoTo53 = 9007199254740992.0;

// True when the document holds a float that must be rewritten (integral) or that
// cannot be written at all; most documents hold none and are dumped as they are.
bool needsNormalizing(const Json& v) {
    // The answer is true at the first float, whatever its value, so 2.5 also leads to a copy that
    // normalize then leaves unchanged.
    switch (v.type()) {
    case Json::value_t::number_float:
        return true;
    case Json::value_t::array:
    case Json::value_t::object:
        for (const Json& item : v) {
            if (needsNormalizing(item)) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

// Changes the document in place, so encodeString gives it a copy and the caller's value stays as
// it was.
void normalize(Json& v) {
    switch (v.type()) {
    case Json::value_t::number_float: {
        double d = v.get<double>();
        // This has to be caught here, because the library's dump writes NaN and infinities as null
        // without an error.
        if (!std::isfinite(d)) {
            throw JSONError("A number that is not finite cannot be written as JSON.");
        }
        // An integral double is written as a plain integer (3, never 3.0) while it is
        // exactly representable; 2^53 and beyond keep the double form.
        if (std::trunc(d) == d && std::fabs(d) < twoTo53) {
            v = static_cast<long long>(d);
        }
        break;
    }
    case Json::value_t::array:
    case Json::value_t::object:
        for (Json& item : v) {
            normalize(item);
        }
        break;
    default:
        break;
    }
}

[[noreturn]] void missing(std::string_view key) {
    throw JSONError("The data is missing the member \"" + std::string(key) + "\".");
}

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw JSONError("The member \"" + std::string(key) + "\" is not " + expected + ".");
}

std::string stringOf(const Json& v, std::string_view key) {
    if (!v.is_string()) {
        wrongType(key, "a text");
    }
    return v.get<std::string>();
}

bool boolOf(const Json& v, std::string_view key) {
    if (!v.is_boolean()) {
        wrongType(key, "a boolean");
    }
    return v.get<bool>();
}

// Integers are accepted too; one too large for a double's 53 bits of precision is rounded.
double doubleOf(const Json& v, std::string_view key) {
    if (!v.is_number()) {
        wrongType(key, "a number");
    }
    return v.get<double>();
}

// The unsigned test must come first, because the library's is_number_integer is also true for
// unsigned values. A float is taken when it is whole and below 2^53 in size: 3.0 gives 3, while
// 3.5 and 1e300 are refused.
long long intOf(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
        // Beyond the signed range the value would wrap into a wrong, negative number.
        if (v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
            wrongType(key, "a whole number in range");
        }
        return static_cast<long long>(v.get<unsigned long long>());
    }
    if (v.is_number_integer()) {
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::trunc(d) == d && std::fabs(d) < twoTo53) {
            return static_cast<long long>(d);
        }
    }
    wrongType(key, "a whole number");
}

Date dateOf(const Json& v, std::string_view key) {
    if (!v.is_string()) {
        wrongType(key, "a date");
    }
    auto date = tryParseDate(v.get_ref<const std::string&>());
    if (!date) {
        throw JSONError("The member \"" + std::string(key) + "\" is not an ISO 8601 date.");
    }
    return *date;
}

// Each element has to be a string, so a null inside the list fails as well. The error names the
// list's key, not the position of the element.
std::vector<std::string> stringListOf(const Json& v, std::string_view key) {
    if (!v.is_array()) {
        wrongType(key, "a list");
    }
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        out.push_back(stringOf(item, key));
    }
    return out;
}

std::map<std::string, std::string> stringMapOf(const Json& v, std::string_view key) {
    if (!v.is_object()) {
        wrongType(key, "an object");
    }
    std::map<std::string, std::string> out;
    // The iterator form is needed here because a range-for over a Json object gives the values
    // without their keys. The error names the outer key, not the entry at fault.
    for (auto it = v.begin(); it != v.end(); ++it) {
        out.emplace(it.key(), stringOf(it.value(), key));
    }
    return out;
}

// Reads exactly count decimal digits; a sign or a blank fails. For "2025" the value grows 2, 20,
// 202, 2025. On failure out is left untouched, so the caller may use it only after a true result.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
    if (from + count > s.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    out = value;
    return true;
}

} // namespace

std::string encodeString(const Json& value, bool pretty) {
    try {
        if (needsNormalizing(value)) {
            Json copy = value;
            normalize(copy);
            // An indent of -1 puts everything on one line. The strict handler makes invalid UTF-8
            // throw instead of being replaced or dropped, and the false before it leaves non-ASCII
            // characters unescaped.
            return copy.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
        }
        return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw JSONError("The text is not valid UTF-8 and cannot be written as JSON.");
    }
}

Json parse(std::string_view text) {
    try {
        // The library is given both ends of the text, so the view needs no terminating NUL.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        throw JSONError("The data isn't valid JSON.");
    }
}

Date truncatedToSeconds(Date date) {
    // floor differs from a plain cast before 1970: half a second before the epoch becomes -1 s,
    // where a cast would round up to 0.
    return std::chrono::floor<std::chrono::seconds>(date);
}

std::string formatDate(Date date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    // gmtime_r gives UTC, as the written Z promises, and fills the local tm instead of a buffer
    // shared between threads.
    gmtime_r(&t, &tm);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::optional<Date> tryParseDate(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The shortest accepted form, "2025-03-01T12:00:00Z", has 20 characters, so the size test
    // makes the fixed positions up to s[19] readable. The chain stops at the first mismatch, which
    // also means the six numbers are read further down only once all of them are set.
    if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t i = 19;
    // Whole nanoseconds: a double fraction would read ".1" as a hair less than 100 ms.
    long long nanos = 0;
    if (s[i] == '.') {
        ++i;
        // The first digit counts tenths, that is 10^8 ns. For ".25" the sum is 2 * 10^8 + 5 * 10^7
        // = 250000000. After nine digits the scale is 0, so more digits add nothing and cannot
        // overflow.
        long long scale = 100000000;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) {
            return std::nullopt;
        }
    }
    // Exactly one character may remain, and it must be Z; an offset such as +01:00 is refused. The
    // length test comes first because i may already stand at the end of the text.
    if (i + 1 != s.size() || s[i] != 'Z') {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds and runs into the next minute: 23:59:60 becomes
    // 00:00:00 of the following day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    // Catches days that the month lacks, such as 30 February, which pass the range test above.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    // Counted in seconds first: a Date (nanoseconds in 64 bits) spans only 1677 to 2262, and
    // a year past that would wrap into a wrong date instead of failing.
    const sys_seconds whole = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
    // The limits are rounded inward to whole seconds, so the conversion to Date below cannot
    // overflow.
    if (whole < ceil<seconds>(Date::min()) || whole > floor<seconds>(Date::max())) {
        return std::nullopt;
    }
    const Date date = time_point_cast<Date::duration>(whole);
    const auto fraction = duration_cast<Date::duration>(nanoseconds(nanos));
    // In the last representable second the fraction could still push the sum past the end.
    // Subtracting it from the maximum tests this without overflowing.
    if (date > Date::max() - fraction) {
        return std::nullopt;
    }
    return date + fraction;
}

Date parseDate(std::string_view text) {
    auto date = tryParseDate(text);
    if (!date) {
        throw JSONError("The text \"" + std::string(text) + "\" is not an ISO 8601 date.");
    }
    return *date;
}

// Returns the very reference it was given, so the result lives as long as the argument.
const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        throw JSONError("The " + std::string(what) + " is not a JSON object.");
    }
    return value;
}

// Null counts as absent, but a value that is not an object is an error even for an optional
// member. The pointer leads into the object and holds only while that object lives and the member
// stays in place.
const Json* optionalMember(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw JSONError("The data is not a JSON object.");
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& member(const Json& object, std::string_view key) {
    const Json* found = optionalMember(object, key);
    if (!found) {
        missing(key);
    }
    return *found;
}

// The key is used twice in these readers: to find the member, and to name it in the error if the
// type is wrong.
std::string requiredString(const Json& o, std::string_view k) {
    return stringOf(member(o, k), k);
}
bool requiredBool(const Json& o, std::string_view k) {
    return boolOf(member(o, k), k);
}
double requiredDouble(const Json& o, std::string_view k) {
    return doubleOf(member(o, k), k);
}
long long requiredInt(const Json& o, std::string_view k) {
    return intOf(member(o, k), k);
}
Date requiredDate(const Json& o, std::string_view k) {
    return dateOf(member(o, k), k);
}
std::vector<std::string> requiredStringList(const Json& o, std::string_view k) {
    return stringListOf(member(o, k), k);
}
std::map<std::string, std::string> requiredStringMap(const Json& o, std::string_view k) {
    return stringMapOf(member(o, k), k);
}

// Absent means missing or null and nothing else: a member of the wrong type still throws, so
// optionalInt on {"n": "5"} fails instead of answering nullopt.
#define LIRM_OPTIONAL_READER(Type, name, reader)                                                             \
    std::optional<Type> name(const Json& o, std::string_view k) {                                            \
        const Json* m = optionalMember(o, k);                                                                \
        if (!m) {                                                                                            \
            return std::nullopt;                                                                             \
        }                                                                                                    \
        return reader(*m, k);                                                                                \
    }

LIRM_OPTIONAL_READER(std::string, optionalString, stringOf)
LIRM_OPTIONAL_READER(bool, optionalBool, boolOf)
LIRM_OPTIONAL_READER(double, optionalDouble, doubleOf)
LIRM_OPTIONAL_READER(long long, optionalInt, intOf)
LIRM_OPTIONAL_READER(Date, optionalDate, dateOf)
using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
// The two aliases keep commas out of the macro's arguments; the preprocessor would split
// std::map<std::string, std::string> into two.
LIRM_OPTIONAL_READER(StringList, optionalStringList, stringListOf)
LIRM_OPTIONAL_READER(StringMap, optionalStringMap, stringMapOf)
#undef LIRM_OPTIONAL_READER

Json dateJSON(Date date) {
    // The date becomes a JSON string and loses its fraction of a second, so reading it back gives
    // the second rounded down.
    return formatDate(date);
}

} // namespace lirm::JSONCoding
