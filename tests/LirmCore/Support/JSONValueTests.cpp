/*
 * Exercises JSONValue as a variant over the JSON kinds: building it from literals, reading and
 * writing text, converting leniently to bool, integer, double and text lists, comparing and
 * hashing, and passing records through it. Two rules run through the cases. Whole numbers keep
 * every digit unless they were doubles to begin with, and the accessors answer an absent optional
 * for a value that does not fit, where parse and decode throw JSONError. Equality compares numbers
 * by value and strings by canonical form, so the hash has to follow the same rules.
 */
#include "LirmCore/Support/JSONValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using namespace lirm;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A small record with a date, to see the whole trip through the shared coder.
struct Stamp {
    std::string name;
    Date at;
    std::optional<std::string> note;

    Json toJSON() const {
        // The date enters the object as text in whole seconds, so a Stamp with a fraction does not
        // come back unchanged.
        Json out = {{"name", name}, {"at", JSONCoding::dateJSON(at)}};
        // An absent note adds no member at all, and optionalString on the way back reads the gap
        // as absent.
        JSONCoding::setOptional(out, "note", note);
        return out;
    }
    static Stamp fromJSON(const Json& json) {
        // The required readers throw JSONError for a missing or mistyped member, and that is what
        // the decoding tests below rely on.
        return Stamp{JSONCoding::requiredString(json, "name"), JSONCoding::requiredDate(json, "at"),
                     JSONCoding::optionalString(json, "note")};
    }
};

} // namespace

TEST(JSONValue, LiteralsGiveTheirCases) {
    EXPECT_EQ(JSONValue().kind(), JSONValue::Kind::null);
    EXPECT_EQ(JSONValue(nullptr).kind(), JSONValue::Kind::null);
    EXPECT_EQ(JSONValue(true).kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(JSONValue(3).kind(), JSONValue::Kind::number);
    EXPECT_EQ(JSONValue(3).doubleValue(), 3.0);
    EXPECT_EQ(JSONValue(2.5f).doubleValue(), 2.5);
    EXPECT_EQ(JSONValue("text").kind(),
              JSONValue::Kind::string); // not a bool, though a pointer converts to one
    EXPECT_EQ(JSONValue(std::string("x")).stringValue(), "x");
    EXPECT_EQ(JSONValue::array({1, "a", JSONValue::array({})}).arrayValue()->size(), 3u);

    // The key "k" is given twice and the later value wins, so three pairs make an object of two
    // members.
    const JSONValue object = JSONValue::object({{"k", 1}, {"other", true}, {"k", "second"}});
    EXPECT_EQ(object.objectValue()->size(), 2u);
    EXPECT_EQ(object["k"], JSONValue("second"));
    EXPECT_EQ(object["other"], JSONValue(true));
    // The subscript answers an optional, so this tests whether the member exists and not whether
    // its value is true.
    EXPECT_FALSE(object["missing"]);
    // Subscripts of anything but an object are absent, never a failure.
    EXPECT_FALSE(JSONValue::array({"k"})["k"]);
    EXPECT_FALSE(JSONValue("k")["k"]);
    EXPECT_FALSE(JSONValue()["k"]);
}

TEST(JSONValue, WritesNumbersAsIntegersOnlyBelowTwoTo53) {
    // The boundary is 2^53 in either direction. 9007199254740991 is 2^53 - 1 and is still written
    // digit by digit, while 9007199254740992 and its negative take the exponent form.
    const struct {
        double number;
        const char* written;
    } cases[] = {
        {3, "3"},
        {-0.0, "0"},
        {2.5, "2.5"},
        {-7, "-7"},
        {1e15, "1000000000000000"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {-9007199254740992.0, "-9.007199254740992e+15"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue(c.number).compactString(), c.written) << c.number;
        // The text "0" still matches -0.0, because equality compares numbers by value and ignores
        // the sign of zero.
        EXPECT_EQ(JSONValue::parse(c.written), JSONValue(c.number)) << c.written;
    }
}

TEST(JSONValue, CompactAndPrettyForms) {
    // The members are given as path, b, a and must be written as a, b, path, with the inner object
    // sorted as well.
    const JSONValue value = JSONValue::object({
        {"path", "/usr/local/bin"},
        {"b", JSONValue::array({1, JSONValue(), false, "caf\xc3\xa9 \"q\" \\ \n\x01"})},
        {"a", JSONValue::object({{"z", 1}, {"y", 2}})},
    });
    const std::string compact = value.compactString();
    EXPECT_EQ(compact,
              R"({"a":{"y":2,"z":1},"b":[1,null,false,"café \"q\" \\ \n\u0001"],"path":"/usr/local/bin"})");

    const std::string pretty = value.compactString(true);
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    EXPECT_NE(pretty.find("\"/usr/local/bin\""), std::string::npos);
    EXPECT_EQ(JSONValue::parse(pretty), value);
    EXPECT_EQ(JSONValue::parse(compact), value);

    // Bare values stand at the top level.
    EXPECT_EQ(JSONValue("x").compactString(), "\"x\"");
    EXPECT_EQ(JSONValue(true).compactString(), "true");
    EXPECT_EQ(JSONValue().compactString(), "null");
}

TEST(JSONValue, NumbersThatAreNotFiniteCannotBeWritten) {
    for (double bad : {notANumber, inf, -inf}) {
        const JSONValue nested = JSONValue::object({{"list", JSONValue::array({1, bad})}});
        // A single bad number turns the whole text into null, not just its own place: the result
        // is not {"list":[1,null]}. compactString does not throw here, while encodeString on the
        // same content does.
        EXPECT_EQ(nested.compactString(), "null");
        EXPECT_EQ(nested.compactString(true), "null");
        EXPECT_THROW(JSONCoding::encodeString(nested.toJSON()), JSONError);
        EXPECT_THROW(nested.decode<Stamp>(), JSONError);
    }
}

TEST(JSONValue, ReadingKeepsEachJSONKind) {
    EXPECT_EQ(JSONValue::parse("1"), JSONValue(1));
    EXPECT_EQ(JSONValue::parse("1").kind(), JSONValue::Kind::number);
    EXPECT_EQ(JSONValue::parse("true").kind(), JSONValue::Kind::boolean);
    // A 0 or 1 in the text stays a number. Only the words true and false give the boolean kind.
    EXPECT_EQ(JSONValue::parse("0").kind(), JSONValue::Kind::number);
    EXPECT_EQ(JSONValue::parse("\"1\"").kind(), JSONValue::Kind::string);
    EXPECT_TRUE(JSONValue::parse("null").isNull());
    EXPECT_FALSE(JSONValue::parse("0").isNull());
    EXPECT_EQ(JSONValue::parse(R"({"a":[1,"x",{}],"b":null})"),
              JSONValue::object({{"a", JSONValue::array({1, "x", JSONValue::object({})})}, {"b", nullptr}}));
    // 2^64 - 1 has no exact double, and the nearest one is 2^64. The digits themselves are kept in
    // the value, as the test of whole numbers shows.
    EXPECT_EQ(JSONValue::parse("18446744073709551615").doubleValue(), 18446744073709551616.0);
    EXPECT_EQ(JSONValue::parse("-9223372036854775808").doubleValue(), -9223372036854775808.0);

    // In turn: nothing at all, an unclosed object, a trailing comma, a second value after the
    // first, a cut-off word and a string that is not UTF-8.
    for (const char* bad : {"", "{", "[1,]", "1 2", "nul", "\"\xff\""}) {
        EXPECT_THROW(JSONValue::parse(bad), JSONError) << bad;
    }
    try {
        // The library's binary kind has no counterpart in JSON text, so parse cannot produce it
        // and it has to be built by hand.
        JSONValue::fromJSON(Json::binary({1, 2, 3}));
        FAIL() << "binary data was read";
    } catch (const JSONError& error) {
        EXPECT_STREQ(error.what(), "Unsupported JSON value");
    }
}

// Ids travel through JSONValue and must come back exactly as sent.
TEST(JSONValue, WholeNumbersAreKeptExactlyAndDoublesStayDoubles) {
    const struct {
        const char* text;
        const char* written;
        std::optional<long long> integer;
    } cases[] = {
        {"9007199254740993", "9007199254740993", 9007199254740993LL},
        {"-9007199254740993", "-9007199254740993", -9007199254740993LL},
        {"9223372036854775807", "9223372036854775807", std::numeric_limits<long long>::max()},
        {"-9223372036854775808", "-9223372036854775808", std::numeric_limits<long long>::min()},
        {"18446744073709551615", "18446744073709551615", std::nullopt}, // beyond the signed range
        {"9223372036854775808", "9223372036854775808", std::nullopt},
        {"2.5", "2.5", 2},
        {"1.0", "1", 1},
        {"9.007199254740993e15", "9.007199254740992e+15", 9007199254740992LL}, // a double all along
        {"1e300", "1e+300", std::nullopt},
    };
    // The first row is 2^53 + 1, which a detour through double would round to 2^53. The row with
    // an exponent is a double from the start, so it does round to 9007199254740992 and is written
    // in exponent form.
    for (const auto& c : cases) {
        const JSONValue value = JSONValue::parse(c.text);
        EXPECT_EQ(value.compactString(), c.written) << c.text;
        // intValue cuts fractions off, so 2.5 gives 2, and it answers nothing beyond the signed
        // 64-bit range, even though the value still writes all its digits.
        EXPECT_EQ(value.intValue(), c.integer) << c.text;
        EXPECT_EQ(JSONValue::parse(value.compactString()), value) << c.text;
    }
    EXPECT_EQ(JSONValue(9007199254740993ULL).compactString(), "9007199254740993");
    EXPECT_EQ(JSONValue(std::numeric_limits<unsigned long long>::max()).compactString(),
              "18446744073709551615");
    // is_number_integer holds for signed and unsigned integers alike, so the next lines can use
    // the same check.
    EXPECT_TRUE(JSONValue(-5LL).toJSON().is_number_integer());
    EXPECT_TRUE(JSONValue(5ULL).toJSON().is_number_integer());
    EXPECT_TRUE(JSONValue(2.0).toJSON().is_number_integer());
    // At 2^53 a double is no longer turned into an integer, which matches the point where the text
    // form changes.
    EXPECT_TRUE(JSONValue(9007199254740992.0).toJSON().is_number_float());
}

TEST(JSONValue, NestingDeeperThanTheLimitIsRefused) {
    // `depth` arrays, or objects with the member "a", around a 0.
    auto nested = [](bool objects, int depth) {
        std::string text;
        // Opens and closes the same number of levels: a depth of 2 gives [[0]] or {"a":{"a":0}}.
        for (int i = 0; i < depth; ++i) {
            text += objects ? "{\"a\":" : "[";
        }
        text += "0";
        for (int i = 0; i < depth; ++i) {
            text += objects ? "}" : "]";
        }
        return text;
    };
    for (bool objects : {false, true}) {
        // The limit itself is still allowed and the first level beyond it is not. Arrays and
        // objects have to count the same way.
        EXPECT_NO_THROW(JSONValue::parse(nested(objects, JSONValue::maxDepth))) << objects;
        EXPECT_THROW(JSONValue::parse(nested(objects, JSONValue::maxDepth + 1)), JSONError) << objects;
        // Input this deep must end in a JSONError and not in an exhausted call stack.
        EXPECT_THROW(JSONValue::parse(nested(objects, 30'000)), JSONError) << objects;
    }
}

TEST(JSONValue, BoolValueReadsWords) {
    // Only the texts yes, true, 1, no, false and 0 are understood, in upper or lower case and
    // without surrounding blanks. The numbers 1 and 0 are not accepted, though the texts "1" and
    // "0" are.
    const struct {
        JSONValue value;
        std::optional<bool> expected;
    } cases[] = {
        {true, true},
        {false, false},
        {"Yes", true},
        {"TRUE", true},
        {"1", true},
        {"0", false},
        {"No", false},
        {"fAlSe", false},
        {" yes", std::nullopt},
        {"yes ", std::nullopt},
        {"on", std::nullopt},
        {"", std::nullopt},
        {1, std::nullopt},
        {0, std::nullopt},
        {JSONValue(), std::nullopt},
        {JSONValue::array({true}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.compactString();
    }
}

TEST(JSONValue, NumbersFromTextFollowThePOSIXLocale) {
    // The whole text has to be a number, so leading blanks, which strtod would skip, and trailing
    // characters both give nothing. Hexadecimal forms count: 0x1p3 is 1 times 2^3, or 8. The point
    // is the decimal mark, so "4,7" fails. The text with a NUL is written as two literals because
    // "\02" would be read as one octal escape, and its length of 3 keeps the part after the NUL.
    const struct {
        JSONValue value;
        std::optional<long long> integer;
    } cases[] = {
        {"42", 42},
        {"4.7", 4},
        {"-4.7", -4},
        {"1e3", 1000},
        {"+5", 5},
        {".5", 0},
        {"0x1p3", 8},
        {"0x10", 16},
        {7.9, 7},
        {-7.9, -7},
        {" 42", std::nullopt},
        {"\t42", std::nullopt},
        {"42 ", std::nullopt},
        {"42abc", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"4,7", std::nullopt},
        {std::string("4\0"
                     "2",
                     3),
         std::nullopt},
        {"inf", std::nullopt}, // a number, but not finite
        {"nan", std::nullopt},
        {"1e19", std::nullopt}, // beyond the signed 64-bit range
        {inf, std::nullopt},
        {true, std::nullopt},
        {JSONValue(), std::nullopt},
    };
    for (const auto& c : cases) {
        // Fractions are cut towards zero: 4.7 gives 4 and -4.7 gives -4, where rounding down would
        // give -5.
        EXPECT_EQ(c.value.intValue(), c.integer) << c.value.compactString();
    }
    EXPECT_EQ(JSONValue("-9223372036854775808").intValue(), std::numeric_limits<long long>::min());
    EXPECT_EQ(JSONValue("2.5").doubleValue(), 2.5);
    // doubleValue lets infinity and NaN through, while intValue above answers nothing for them, as
    // no integer can stand for them.
    EXPECT_EQ(JSONValue("-Infinity").doubleValue(), -inf);
    // NaN is not equal to itself, so it needs isnan in place of a comparison.
    EXPECT_TRUE(std::isnan(*JSONValue("NaN").doubleValue()));
    EXPECT_EQ(JSONValue(" 2.5").doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue(false).doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue(3).stringValue(), std::nullopt); // a number is not turned into text
}

TEST(JSONValue, StringArrayKeepsOnlyTexts) {
    EXPECT_EQ(JSONValue::array({"a", 1, "b", JSONValue()}).stringArray(),
              (std::vector<std::string>{"a", "b"}));
    // An array without texts is still an array and gives an empty list. Only a value that is
    // neither an array nor a text gives nothing.
    EXPECT_EQ(JSONValue::array({1, 2}).stringArray(), std::vector<std::string>{});
    // A lone text counts as a list of one.
    EXPECT_EQ(JSONValue("one").stringArray(), std::vector<std::string>{"one"});
    EXPECT_EQ(JSONValue(1).stringArray(), std::nullopt);
    EXPECT_EQ(JSONValue::object({{"a", "b"}}).stringArray(), std::nullopt);
    EXPECT_EQ(JSONValue(1).arrayValue(), std::nullopt);
    EXPECT_EQ(JSONValue::array({}).objectValue(), std::nullopt);
}

TEST(JSONValue, EqualityIsStructuralAndHashingAgrees) {
    const std::string composed = "caf\xc3\xa9";    // é as one code point
    const std::string decomposed = "cafe\xcc\x81"; // e + combining acute
    // The number rows catch comparisons that convert carelessly. 2^53 + 1 against the double 2^53
    // would look equal after a conversion to double, and so would 2^64 - 1 against 2^64. Likewise
    // -1 against the largest unsigned value would look equal after a cast to unsigned. Pairs that
    // really have the same value, such as 2^63 as an integer and as a double, must be equal.
    const struct {
        JSONValue a, b;
        bool equal;
    } cases[] = {
        {JSONValue(), nullptr, true},
        {0.0, -0.0, true},
        {1, 1.0, true},
        {notANumber, notANumber, false},
        {9007199254740993LL, 9007199254740992LL, false},
        {9007199254740993LL, 9007199254740992.0, false},
        {9007199254740992LL, 9007199254740992.0, true},
        {-1, std::numeric_limits<unsigned long long>::max(), false},
        {std::numeric_limits<unsigned long long>::max(), 18446744073709551616.0, false},
        {9223372036854775808ULL, 9223372036854775808.0, true},
        {std::numeric_limits<long long>::min(), -9223372036854775808.0, true},
        {0, -0.0, true},
        {1, 1.5, false},
        {1, notANumber, false},
        {1, "1", false},
        {true, 1, false},
        {JSONValue(), false, false},
        {composed, decomposed, true},
        {"\xe2\x84\xaa", "K", true}, // KELVIN SIGN is canonically the letter K
        {"a", "A", false},
        {JSONValue::array({1, 2}), JSONValue::array({1, 2}), true},
        {JSONValue::array({1, 2}), JSONValue::array({2, 1}), false},
        {JSONValue::array({1}), JSONValue::array({1, 1}), false},
        {JSONValue::array({composed, -0.0}), JSONValue::array({decomposed, 0}), true},
        {JSONValue::object({{"a", 1}, {"b", 2}}), JSONValue::object({{"b", 2}, {"a", 1}}), true},
        {JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 2}}), false},
        {JSONValue::object({{"a", 1}}), JSONValue::object({{"b", 1}}), false},
        {JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 1}}), false},
        {JSONValue::object({{composed, 1}, {"z", 2}}), JSONValue::object({{decomposed, 1}, {"z", 2}}), true},
        {JSONValue::object({{"\xe2\x84\xaa", 1}}), JSONValue::object({{"K", 1}}), true},
        {JSONValue::object({{composed, 1}}), JSONValue::object({{decomposed, 2}}), false},
        {JSONValue::object({}), JSONValue::array({}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.compactString() << " vs " << c.b.compactString();
        // Both orders are tried, because the two sides may hold different number types and
        // equality has to be symmetric.
        EXPECT_EQ(c.b == c.a, c.equal) << c.b.compactString() << " vs " << c.a.compactString();
        if (c.equal) {
            // Equal values must hash alike or an unordered_set would miss them. Unequal values may
            // share a hash, so nothing is asked of them.
            EXPECT_EQ(std::hash<JSONValue>{}(c.a), std::hash<JSONValue>{}(c.b)) << c.a.compactString();
        }
    }
    // The case index is mixed in, so the "empty" payloads of different cases stay apart.
    const std::unordered_set<JSONValue> set = {
        JSONValue(), false, 0, "", JSONValue::array({}), JSONValue::object({}), -0.0, JSONValue(nullptr)};
    // Eight entries leave six: the second null repeats the first, and -0.0 equals 0.
    EXPECT_EQ(set.size(), 6u);
    EXPECT_EQ(set.count(JSONValue(decomposed)), 0u);
    const std::unordered_set<JSONValue> texts = {composed};
    // The set holds the composed spelling and is asked for the decomposed one, so hash and
    // equality both have to use the canonical form.
    EXPECT_EQ(texts.count(JSONValue(decomposed)), 1u);

    // A subscript finds a key spelt in another canonical form.
    EXPECT_EQ(JSONValue::object({{decomposed, 1}})[composed], JSONValue(1));
}

TEST(JSONValue, FromARecordAndDecodeBack) {
    using namespace std::chrono;
    const Date at = sys_days(year(2025) / 3 / 1) + hours(12) + milliseconds(750);
    const JSONValue value = JSONValue::from(Stamp{"work", at, std::nullopt});
    // The 750 ms are gone already in the JSONValue, not only after decoding.
    EXPECT_EQ(value, JSONValue::object({{"name", "work"}, {"at", "2025-03-01T12:00:00Z"}}));
    EXPECT_FALSE(value["note"]); // absent optionals are left out, never null

    const Stamp back = value.decode<Stamp>();
    EXPECT_EQ(back.name, "work");
    EXPECT_EQ(back.at, at - milliseconds(750));

    // Dynamic arguments missing a required member, or with a wrong type, fail as decoding errors.
    EXPECT_THROW(JSONValue::object({{"name", "work"}}).decode<Stamp>(), JSONError);
    EXPECT_THROW(JSONValue::object({{"name", 1}, {"at", "2025-03-01T12:00:00Z"}}).decode<Stamp>(), JSONError);
    EXPECT_THROW(JSONValue::object({{"name", "w"}, {"at", "yesterday"}}).decode<Stamp>(), JSONError);

    // Plain JSON values take part too; every number becomes a number.
    EXPECT_EQ(JSONValue::from(Json{{"n", 3}, {"u", 7u}, {"list", {1.5, "x"}}}),
              JSONValue::object({{"n", 3}, {"u", 7}, {"list", JSONValue::array({1.5, "x"})}}));
    // from throws for a number that is not finite, unlike compactString, which answers null for
    // one.
    EXPECT_THROW(JSONValue::from(Json(notANumber)), JSONError);
    // A JSONValue is itself a value with a JSON form.
    EXPECT_EQ(JSONValue::from(value), value);
    // decode takes JSONValue as its target type just like a record, for callers that want any
    // shape of document.
    EXPECT_EQ(JSONCoding::decode<JSONValue>(R"([1,"a"])"), JSONValue::array({1, "a"}));
}

TEST(JSONValue, ToJSONKeepsIntegersIntegral) {
    const Json json = JSONValue::array({3, -0.0, 2.5, 9007199254740992.0}).toJSON();
    EXPECT_TRUE(json[0].is_number_integer());
    EXPECT_TRUE(json[1].is_number_integer());
    // The conversion to the integer 0 drops the minus sign of -0.0, so it cannot reappear when the
    // number is read as a double.
    EXPECT_FALSE(std::signbit(json[1].get<double>()));
    EXPECT_TRUE(json[2].is_number_float());
    EXPECT_TRUE(json[3].is_number_float());
    EXPECT_EQ(JSONValue::fromJSON(json), JSONValue::array({3, 0, 2.5, 9007199254740992.0}));
}
