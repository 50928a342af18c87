/*
 * Implements a JSON value held in one variant: its conversion to and from the library's Json,
 * lenient accessors, equality and hashing. Text comes in through parse, which has JSONCoding read
 * it and fromJSON rebuild it level by level; it goes out through toJSON and the shared encoder.
 * Equality and hash are written as a pair: whatever operator== treats as equal, such as 1 and 1.0
 * or two spellings of one Unicode text, has to reach the same hash, so a change to one needs the
 * matching change to the other. Accessors answer with copies and leave the value unchanged.
 */
#include "LirmCore/Support/JSONValue.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace lirm {

namespace {

constexpr double twoTo53 = 9007199254740992.0;
// The bounds of the 64-bit types are kept as powers of two because LLONG_MAX and ULLONG_MAX have
// no exact double and would round up to these. Upper bounds are therefore tested with < or >=,
// never with <=.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

using Number = std::variant<long long, unsigned long long, double>;

// Whether a double is exactly the whole number; NaN and fractions never are.
bool sameValue(double d, long long whole) {
    // The range tests must precede the cast, since casting a double outside the target range is
    // undefined. With d = 2^53 and whole = 2^53 + 1 the cast gives 2^53 and the answer is false,
    // whereas converting whole to double would have made them equal.
    return d >= -twoTo63 && d < twoTo63 && std::trunc(d) == d && static_cast<long long>(d) == whole;
}
bool sameValue(double d, unsigned long long whole) {
    return d >= 0 && d < twoTo64 && std::trunc(d) == d && static_cast<unsigned long long>(d) == whole;
}

// By exact value, never through a double: 2^53 and 2^53 + 1 differ, 1 and 1.0 do not.
bool numbersEqual(const Number& a, const Number& b) {
    return std::visit(
        [](auto x, auto y) {
            using X = decltype(x);
            using Y = decltype(y);
            // The types of both operands are known at compile time here, so each pairing of the
            // three number types gets its own comparison. Two different types without a double can
            // only be one signed and one unsigned.
            if constexpr (std::is_same_v<X, Y>) {
                return x == y; // IEEE for doubles: 0 == -0, NaN != NaN
            } else if constexpr (std::is_same_v<X, double>) {
                return sameValue(x, y);
            } else if constexpr (std::is_same_v<Y, double>) {
                return sameValue(y, x);
            } else {
                return false; // an unsigned one lies above every signed one
            }
        },
        a, b);
}

bool isASCII(std::string_view text) {
    // The bytes are read as unsigned char because plain char may be signed, and then no byte would
    // compare as 0x80 or more.
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// NFC leaves ASCII text unchanged, so a true answer lets the callers skip normalizing and use the
// keys as they are spelt.
bool keysAreASCII(const JSONValue::Object& object) {
    for (const auto& member : object) {
        if (!isASCII(member.first)) {
            return false;
        }
    }
    return true;
}

// Members keyed by the NFC form of their keys, so that keys spelt with different but
// canonically equivalent code points meet. Should two keys of one object fold together,
// the later one in byte order wins, the same way for equality and for hashing.
std::map<std::string, const JSONValue*> canonicalMembers(const JSONValue::Object& object) {
    // The pointers lead into the given object, so the result must not outlive it. The walk follows
    // the object's byte order, and overwriting is what makes the later key win.
    std::map<std::string, const JSONValue*> out;
    for (const auto& [key, value] : object) {
        out.insert_or_assign(Unicode::nfc(key), &value);
    }
    return out;
}

// Spreads the input over all 64 bits, so that neighbours such as the case indices 0 and 1 end far
// apart. The arithmetic is unsigned and wraps by definition.
std::uint64_t scramble(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The two arguments are not interchangeable, so folding elements in one by one makes the hash
// depend on their order, as arrays need.
std::uint64_t combine(std::uint64_t seed, std::uint64_t value) {
    return scramble(seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

std::uint64_t textHash(std::string_view text) {
    // The shortcut agrees with the normalized path because the standard guarantees equal hashes
    // for a string and a string_view of the same text. That matters when NFC turns non-ASCII into
    // ASCII: the Kelvin sign U+212A becomes a plain K and must hash like one.
    if (isASCII(text)) {
        return std::hash<std::string_view>{}(text);
    }
    return std::hash<std::string>{}(Unicode::nfc(text));
}

// Number reading must not follow the user's locale (a Qt application sets LC_NUMERIC from
// the environment, and a decimal comma would change what "2.5" means), so it uses the POSIX
// locale explicitly.
locale_t posixLocale() {
    // Created once, on first use, and kept for the life of the process; initialization of a local
    // static is thread-safe. If creation fails, the null result is kept too and readNumber answers
    // absent.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::optional<double> readNumber(const std::string& text) {
    // Without this test an empty text would pass as 0: strtod converts nothing and leaves end at
    // the start, which is also the end of the text.
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod would skip leading white space; the whole text has to be the number.
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return std::nullopt;
    default:
        break;
    }
    const locale_t locale = posixLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    char* end = nullptr;
    // A text with no number, such as "abc", leaves end at its start and is refused below. An
    // overflowing one such as "1e999" gives infinity, which intValue later filters out.
    const double value = strtod_l(text.c_str(), &end, locale);
    // An embedded NUL stops strtod early and so fails here as trailing characters.
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) {
    return JSONValue(Array(elements));
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    Object out;
    for (const auto& [key, value] : members) {
        // A plain insert would keep the first of two equal keys. Keys are matched by their bytes
        // here, so two canonically equivalent spellings both stay in the object.
        out.insert_or_assign(key, value);
    }
    return JSONValue(std::move(out));
}

// The member is returned as a copy with everything below it, so it stays usable after this value
// is gone.
std::optional<JSONValue> JSONValue::operator[](std::string_view key) const {
    const Object* members = std::get_if<Object>(&payload_);
    if (!members) {
        return std::nullopt;
    }
    // The exact spelling is tried first and settles most lookups without normalizing; the map's
    // transparent comparison takes the view without building a string.
    if (auto it = members->find(key); it != members->end()) {
        return it->second;
    }
    // Keys compare by canonical equivalence, as in equality; only objects with keys outside
    // ASCII can hold a different spelling of the same key.
    if (!keysAreASCII(*members)) {
        const std::string wanted = Unicode::nfc(key);
        std::optional<JSONValue> found;
        for (const auto& [candidate, value] : *members) {
            if (Unicode::nfc(candidate) == wanted) {
                found = value; // the later in byte order, as in canonicalMembers
            }
        }
        return found;
    }
    return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const {
    if (const std::string* text = std::get_if<std::string>(&payload_)) {
        return *text;
    }
    return std::nullopt;
}

// Numbers are not read as booleans: the text "1" gives true, the number 1 gives absent. Blanks are
// not trimmed, so " true" is absent as well.
std::optional<bool> JSONValue::boolValue() const {
    if (const bool* value = std::get_if<bool>(&payload_)) {
        return *value;
    }
    if (const std::string* text = std::get_if<std::string>(&payload_)) {
        const std::string word = Unicode::lowercased(*text);
        if (word == "true" || word == "yes" || word == "1") {
            return true;
        }
        if (word == "false" || word == "no" || word == "0") {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const {
    if (const Number* number = std::get_if<Number>(&payload_)) {
        // Whole numbers beyond 2^53 may be rounded here: 2^53 + 1 comes out as 2^53.
        return std::visit([](auto value) { return static_cast<double>(value); }, *number);
    }
    if (const std::string* text = std::get_if<std::string>(&payload_)) {
        return readNumber(*text);
    }
    return std::nullopt;
}

std::optional<long long> JSONValue::intValue() const {
    if (const Number* number = std::get_if<Number>(&payload_)) {
        // A stored whole number is returned directly, because the way through doubleValue would
        // turn 2^53 + 1 into 2^53. Texts do take that way, so "9007199254740993" gives
        // 9007199254740992.
        if (const long long* whole = std::get_if<long long>(number)) {
            return *whole;
        }
        if (std::holds_alternative<unsigned long long>(*number)) {
            return std::nullopt; // beyond the signed range by construction
        }
    }
    const std::optional<double> value = doubleValue();
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    // 2.9 becomes 2 and -2.9 becomes -2. The range is tested before the cast, which would be
    // undefined outside it; -2^63 itself still fits, 2^63 does not.
    const double whole = std::trunc(*value);
    if (whole < -twoTo63 || whole >= twoTo63) {
        return std::nullopt;
    }
    return static_cast<long long>(whole);
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const {
    if (const Array* elements = std::get_if<Array>(&payload_)) {
        return *elements;
    }
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const {
    if (const Object* members = std::get_if<Object>(&payload_)) {
        return *members;
    }
    return std::nullopt;
}

// An array without strings gives an empty list, not absent; absent is kept for values that are
// neither a text nor an array. Nested arrays are skipped, not flattened.
std::optional<std::vector<std::string>> JSONValue::stringArray() const {
    if (const std::string* text = std::get_if<std::string>(&payload_)) {
        return std::vector<std::string>{*text};
    }
    if (const Array* elements = std::get_if<Array>(&payload_)) {
        std::vector<std::string> out;
        for (const JSONValue& element : *elements) {
            if (const std::string* text = std::get_if<std::string>(&element.payload_)) {
                out.push_back(*text);
            }
        }
        return out;
    }
    return std::nullopt;
}

Json JSONValue::toJSON() const {
    switch (kind()) {
    case Kind::null:
        return nullptr;
    case Kind::boolean:
        return std::get<bool>(payload_);
    case Kind::number: {
        const Number& number = std::get<Number>(payload_);
        if (const long long* whole = std::get_if<long long>(&number)) {
            return *whole;
        }
        if (const unsigned long long* whole = std::get_if<unsigned long long>(&number)) {
            return *whole;
        }
        const double d = std::get<double>(number);
        // 3.0 becomes the integer 3, while 2.5, 1e300 and NaN stay floats.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < twoTo53) {
            return static_cast<long long>(d); // also turns -0 into 0
        }
        return d;
    }
    case Kind::string:
        return std::get<std::string>(payload_);
    case Kind::array: {
        Json out = Json::array();
        const Array& elements = std::get<Array>(payload_);
        out.get_ref<Json::array_t&>().reserve(elements.size());
        for (const JSONValue& element : elements) {
            out.push_back(element.toJSON());
        }
        return out;
    }
    case Kind::object: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        for (const auto& [key, value] : std::get<Object>(payload_)) {
            // Both maps sort their keys by bytes, so each member belongs at the end and the hint
            // saves the search for its place.
            members.emplace_hint(members.end(), key, value.toJSON());
        }
        return out;
    }
    }
    return nullptr;
}

JSONValue JSONValue::fromJSON(const Json& json) {
    return fromJSON(json, 0);
}

JSONValue JSONValue::fromJSON(const Json& json, int depth) {
    // depth counts the containers around this value. 512 nested arrays pass, with the innermost at
    // depth 511; one more would stand at 512 and throws before its elements are visited. A plain
    // value at depth 512 is still accepted.
    if ((json.is_array() || json.is_object()) && depth >= maxDepth) {
        throw JSONError("The JSON value is nested too deeply.");
    }
    switch (json.type()) {
    case Json::value_t::null:
        return JSONValue();
    case Json::value_t::boolean:
        return JSONValue(json.get<bool>());
    case Json::value_t::number_integer:
        return JSONValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        // The library's parser stores non-negative integers as unsigned, so an ordinary 5 arrives
        // here. The constructor moves it to long long when it fits, which keeps one form per
        // number; numbersEqual relies on that.
        return JSONValue(json.get<std::uint64_t>());
    case Json::value_t::number_float:
        return JSONValue(json.get<double>());
    case Json::value_t::string:
        return JSONValue(json.get_ref<const std::string&>());
    case Json::value_t::array: {
        Array elements;
        elements.reserve(json.size());
        for (const Json& element : json) {
            elements.push_back(fromJSON(element, depth + 1));
        }
        return JSONValue(std::move(elements));
    }
    case Json::value_t::object: {
        Object members;
        for (auto it = json.begin(); it != json.end(); ++it) {
            members.emplace_hint(members.end(), it.key(), fromJSON(it.value(), depth + 1));
        }
        return JSONValue(std::move(members));
    }
    // Binary values and the library's discarded marker end here and fail below.
    default:
        break;
    }
    throw JSONError("Unsupported JSON value");
}

JSONValue JSONValue::parse(std::string_view text) {
    return fromJSON(JSONCoding::parse(text));
}

// One NaN or one text with invalid UTF-8 anywhere inside turns the whole result into "null", which
// then looks the same as the text of a real null.
std::string JSONValue::compactString(bool pretty) const {
    try {
        return JSONCoding::encodeString(toJSON(), pretty);
    } catch (const JSONError&) {
        return "null";
    }
}

bool JSONValue::operator==(const JSONValue& other) const {
    // With equal indices the std::get calls below cannot throw. The three number types share one
    // index, so 1 and 1.0 get as far as numbersEqual, while 1 and "1" differ here.
    if (payload_.index() != other.payload_.index()) {
        return false;
    }
    switch (kind()) {
    case Kind::null:
        return true;
    case Kind::boolean:
        return std::get<bool>(payload_) == std::get<bool>(other.payload_);
    case Kind::number:
        return numbersEqual(std::get<Number>(payload_), std::get<Number>(other.payload_));
    case Kind::string:
        return Unicode::canonicallyEqual(std::get<std::string>(payload_),
                                         std::get<std::string>(other.payload_));
    case Kind::array:
        // The vector compares sizes first and then the elements in order, each through this same
        // operator.
        return std::get<Array>(payload_) == std::get<Array>(other.payload_);
    case Kind::object: {
        const Object& a = std::get<Object>(payload_);
        const Object& b = std::get<Object>(other.payload_);
        // Objects spelt with the same keys are compared side by side without normalizing. A
        // differing size or key does not yet decide: "é" may be one code point on one side and e
        // with a combining accent on the other, and two such keys in one object fold into one.
        if (a.size() == b.size()) {
            bool sameKeys = true;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                if (i->first != j->first) {
                    sameKeys = false;
                    break;
                }
                if (!(i->second == j->second)) {
                    return false;
                }
            }
            if (sameKeys) {
                return true;
            }
        }
        // Distinct ASCII keys can never be canonically equivalent.
        if (keysAreASCII(a) && keysAreASCII(b)) {
            return false;
        }
        const auto ca = canonicalMembers(a);
        const auto cb = canonicalMembers(b);
        // Equal sizes also keep j from running past its end in the walk below. Both maps are
        // sorted by the NFC keys, so matching members stand at the same position.
        if (ca.size() != cb.size()) {
            return false;
        }
        for (auto i = ca.begin(), j = cb.begin(); i != ca.end(); ++i, ++j) {
            if (i->first != j->first || !(*i->second == *j->second)) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

std::size_t JSONValue::hash() const {
    // Starting from the case index keeps values of different cases apart, such as an empty array
    // and an empty object.
    std::uint64_t h = scramble(payload_.index());
    switch (kind()) {
    case Kind::null:
        break;
    case Kind::boolean:
        h = combine(h, std::get<bool>(payload_) ? 1 : 0);
        break;
    case Kind::number: {
        // Through the double, so that a whole number and the double equal to it meet.
        const double d = *doubleValue();
        // Zero is replaced by 0.0 so that -0, which equals it, hashes alike. Large neighbours such
        // as 2^53 and 2^53 + 1 may share a hash, which is allowed because equality still tells
        // them apart.
        h = combine(h, std::hash<double>{}(d == 0 ? 0.0 : d));
        break;
    }
    case Kind::string:
        h = combine(h, textHash(std::get<std::string>(payload_)));
        break;
    case Kind::array: {
        const Array& elements = std::get<Array>(payload_);
        // The length goes in first, then the elements in order, so [1, 2] and [2, 1] are mixed
        // differently.
        h = combine(h, elements.size());
        for (const JSONValue& element : elements) {
            h = combine(h, element.hash());
        }
        break;
    }
    case Kind::object: {
        // Members are summed, so the hash does not depend on the order the keys are met in
        // (byte order of the keys as spelt versus their NFC forms).
        const Object& members = std::get<Object>(payload_);
        std::uint64_t sum = 0;
        std::uint64_t count = 0;
        // Both branches give the same sum for the same members, since ASCII keys are their own NFC
        // form. The second counts members after folding, just as equality compares them.
        if (keysAreASCII(members)) {
            for (const auto& [key, value] : members) {
                sum += combine(std::hash<std::string_view>{}(key), value.hash());
                ++count;
            }
        } else {
            for (const auto& [key, value] : canonicalMembers(members)) {
                sum += combine(std::hash<std::string_view>{}(key), value->hash());
                ++count;
            }
        }
        // The sum may wrap around, which does no harm to unsigned arithmetic. Each key is combined
        // with its value before adding, so swapping the values of two keys changes what is summed.
        h = combine(combine(h, count), sum);
        break;
    }
    }
    return static_cast<std::size_t>(h);
}

} // namespace lirm
