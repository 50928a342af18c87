#pragma once
// The one encoder setting and the one decoder setting for all JSON the system
// writes and reads: keys sorted, dates ISO 8601 UTC in whole seconds, slashes
// plain, integral numbers below 2^53 written as integers, absent optionals left out.
//
// A record type T takes part by offering
//     Json toJSON() const;            and      static T fromJSON(const Json&);
// and reads its members with the field readers below, which throw JSONError.
#include "LirmCore/Support/Error.hpp"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

using Json = nlohmann::json;
using Date = std::chrono::system_clock::time_point;

// The encoder's and the decoder's error.
class JSONError : public Error {
public:
    using Error::Error;
};

namespace JSONCoding {

// Writes a JSON document with the encoder setting. Fails on a number that is not
// finite and on text that is not UTF-8.
std::string encodeString(const Json& value, bool pretty = false);

template <class T>
requires requires(const T& v) {
    v.toJSON();
}
std::string encodeString(const T& value, bool pretty = false) {
    return encodeString(value.toJSON(), pretty);
}

// Reads a JSON document (UTF-8 bytes; a std::string serves as the byte buffer); fails with
// JSONError on malformed text, text that is not UTF-8 and trailing characters.
Json parse(std::string_view text);

// Reads a record from a JSON value already read. Every failure is a JSONError, also one
// raised by the JSON library inside a record's fromJSON (a wrong type read with get<>()).
template <class T> T read(const Json& json) {
    try {
        return T::fromJSON(json);
    } catch (const Json::exception&) {
        throw JSONError("The data couldn't be read because it isn't in the correct format.");
    }
}

// Reads a record from its text, failing as read() does.
template <class T> T decode(std::string_view text) {
    return read<T>(parse(text));
}

// The two settings as objects, for callers that hold one (each call makes a new one; they
// keep no state besides the layout).
struct Encoder {
    bool pretty = false;
    std::string encode(const Json& value) const { return encodeString(value, pretty); }
    template <class T>
    requires requires(const T& v) { v.toJSON(); }
    std::string encode(const T& value) const { return encodeString(value.toJSON(), pretty); }
};
struct Decoder {
    template <class T> T decode(std::string_view text) const { return JSONCoding::decode<T>(text); }
};
inline Encoder encoder(bool pretty = false) {
    return Encoder{pretty};
}
inline Decoder decoder() {
    return Decoder{};
}

// Dates: "2025-03-01T12:00:00Z"; the fraction of a second is dropped on writing (rounded
// down, so a written date is never later than the one given). Reading also accepts a
// fraction of a second (up to nanoseconds; further digits are ignored). A date outside the
// range of Date (before 1677 or after 2262) is unreadable, like a malformed one.
std::string formatDate(Date date);
Date parseDate(std::string_view text);
std::optional<Date> tryParseDate(std::string_view text);
Date truncatedToSeconds(Date date);

// --- field readers for fromJSON -------------------------------------------------

// The object itself must be an object.
const Json& requireObject(const Json& value, std::string_view what = "value");

// A member that must be present (and not null).
const Json& member(const Json& object, std::string_view key);
// A member that may be missing or null; nullptr when absent.
const Json* optionalMember(const Json& object, std::string_view key);

std::string requiredString(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
double requiredDouble(const Json& object, std::string_view key);
long long requiredInt(const Json& object, std::string_view key);
Date requiredDate(const Json& object, std::string_view key);
std::vector<std::string> requiredStringList(const Json& object, std::string_view key);
std::map<std::string, std::string> requiredStringMap(const Json& object, std::string_view key);

std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<long long> optionalInt(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalStringList(const Json& object, std::string_view key);
std::optional<std::map<std::string, std::string>> optionalStringMap(const Json& object, std::string_view key);

// Reads a list of records, each with T::fromJSON.
template <class T> std::vector<T> requiredList(const Json& object, std::string_view key) {
    const Json& list = member(object, key);
    if (!list.is_array()) {
        throw JSONError("The member \"" + std::string(key) + "\" is not a list.");
    }
    std::vector<T> out;
    out.reserve(list.size());
    for (const Json& item : list) {
        out.push_back(T::fromJSON(item));
    }
    return out;
}

// --- field writers for toJSON ---------------------------------------------------

Json dateJSON(Date date);

template <class T> void setOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        if constexpr (std::is_same_v<T, Date>) {
            object[key] = dateJSON(*value);
        } else {
            object[key] = *value;
        }
    }
}

template <class T> Json listJSON(const std::vector<T>& items) {
    Json out = Json::array();
    for (const T& item : items) {
        out.push_back(item.toJSON());
    }
    return out;
}

} // namespace JSONCoding
} // namespace lirm
