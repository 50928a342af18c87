#pragma once
// A dynamic JSON value for places whose shape no record fixes: tool arguments and results,
// socket parameters, small documents built in code. A plain immutable value with six cases
// (null, bool, number, string, array, object, in that order). A number is a whole number
// held exactly (signed or unsigned 64-bit) or a double: an id sent as 2^53 + 1 comes back
// as 2^53 + 1.
//
// Its JSON form is the plain JSON value. Writing goes through the shared encoder setting
// (sorted keys, whole numbers and integral doubles below 2^53 as plain integers, a number
// that is not finite fails); reading fails on well-formed JSON only when it nests arrays and
// objects deeper than maxDepth. Accessors never fail: they answer absent.
//
// Equality is structural: numbers by their exact values (0 == -0, 1 == 1.0, NaN equals
// nothing), texts (object keys included) by canonical Unicode equivalence; std::hash agrees
// with it.
#include "LirmCore/Support/JSONCoding.hpp"

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lirm {

class JSONValue {
public:
    enum class Kind { null, boolean, number, string, array, object };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    // The deepest nesting of arrays and objects that reading accepts. Conversion recurses
    // once per level, and a line of the socket may nest tens of thousands of brackets.
    static constexpr int maxDepth = 512;

    // Literals: null, booleans, integers (held exactly), floating point, texts.
    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : payload_(value) {}
    template <class I>
    requires std::integral<I> &&(!std::same_as<I, bool>)JSONValue(I value) : payload_(wholeNumber(value)) {}
    template <std::floating_point F> JSONValue(F value) : payload_(Number(static_cast<double>(value))) {}
    JSONValue(const char* text) : payload_(std::string(text)) {}
    JSONValue(std::string_view text) : payload_(std::string(text)) {}
    JSONValue(std::string text) : payload_(std::move(text)) {}
    JSONValue(Array elements) : payload_(std::move(elements)) {}
    JSONValue(Object members) : payload_(std::move(members)) {}

    // List and key-value literals:
    //     JSONValue::array({1, "two", true})
    //     JSONValue::object({{"name", "work"}, {"tags", JSONValue::array({"a"})}})
    // A key given twice keeps the value given last.
    static JSONValue array(std::initializer_list<JSONValue> elements);
    static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members);

    Kind kind() const { return static_cast<Kind>(payload_.index()); }

    // --- accessors (absent when the case does not fit) ---------------------------------
    // An object's member under the key.
    std::optional<JSONValue> operator[](std::string_view key) const;
    std::optional<std::string> stringValue() const;
    // A bool; or a string whose lower-cased text is "true"/"yes"/"1" or "false"/"no"/"0".
    std::optional<bool> boolValue() const;
    // A number; or a string whose whole text is a number in POSIX-locale notation
    // (hexadecimal floats, "inf" and "nan" included; no leading blanks or trailing characters).
    std::optional<double> doubleValue() const;
    // doubleValue truncated toward zero, when finite and inside the signed 64-bit range.
    std::optional<long long> intValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;
    // An array's string elements in order (others skipped); a string as a one-element list.
    std::optional<std::vector<std::string>> stringArray() const;
    bool isNull() const { return kind() == Kind::null; }

    // --- JSON form -------------------------------------------------------------------
    // Whole numbers become JSON integers, as do integral doubles below 2^53; other doubles
    // stay JSON floats (a NaN or an infinity too, so the shared encoder refuses it).
    Json toJSON() const;
    // Fails with JSONError "Unsupported JSON value" for kinds outside the six (binary), and
    // for nesting deeper than maxDepth.
    static JSONValue fromJSON(const Json& json);
    // Reads JSON text with the decoder setting; fails with JSONError on malformed text.
    static JSONValue parse(std::string_view text);

    // The JSON text in the encoder setting; "null" when it cannot be written.
    std::string compactString(bool pretty = false) const;

    // Writes a value with a JSON form (a record with toJSON(), a Json, or anything Json
    // converts from) with the shared encoder and reads it back: dates become ISO 8601
    // strings, numbers keep their JSON form. Fails with JSONError.
    template <class T> static JSONValue from(const T& value) {
        if constexpr (requires { value.toJSON(); }) {
            return parse(JSONCoding::encodeString(value.toJSON()));
        } else {
            return parse(JSONCoding::encodeString(Json(value)));
        }
    }

    // Writes this value with the shared encoder and reads it as the record type T
    // (T::fromJSON). Fails with JSONError, e.g. for a required member that is missing.
    template <class T> T decode() const { return JSONCoding::decode<T>(JSONCoding::encodeString(toJSON())); }

    bool operator==(const JSONValue& other) const;
    std::size_t hash() const;

private:
    // One form per value: a whole number inside the signed range is always `long long`,
    // `unsigned long long` holds only those above it.
    using Number = std::variant<long long, unsigned long long, double>;
    template <std::integral I> static Number wholeNumber(I value) {
        if constexpr (std::is_signed_v<I>) {
            return Number(static_cast<long long>(value));
        } else if (value <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            return Number(static_cast<long long>(value));
        } else {
            return Number(static_cast<unsigned long long>(value));
        }
    }
    static JSONValue fromJSON(const Json& json, int depth);

    std::variant<std::monostate, bool, Number, std::string, Array, Object> payload_;
};

} // namespace lirm

template <> struct std::hash<lirm::JSONValue> {
    std::size_t operator()(const lirm::JSONValue& value) const noexcept { return value.hash(); }
};
