/*
 * Pins down the text form that JSONCoding writes and the input it refuses. Values go out through
 * encodeString or the encoder object and come back through parse, decode or the field readers, and
 * a failure at any of these steps must surface as JSONError. Dates get the closest look, because
 * they are written in whole seconds, read with fractions, and limited to what a 64-bit count of
 * nanoseconds can hold.
 */
#include "LirmCore/Support/JSONCoding.hpp"

#include <gtest/gtest.h>

using namespace lirm;

TEST(JSONCoding, WritesNumbersSlashesAndSortedKeysCompactly) {
    Json doc = {{"z", 3.0}, {"a", "/usr/local/bin"}, {"m", {-0.0, 2.5, 1e15, 9007199254740992.0}}};
    // Whole doubles lose their fraction part, so 3.0 becomes 3 and -0.0 becomes 0. The last list
    // entry is 2^53, where writing switches to the exponent form, while 1e15 is still below it.
    EXPECT_EQ(JSONCoding::encodeString(doc),
              R"({"a":"/usr/local/bin","m":[0,2.5,1000000000000000,9.007199254740992e+15],"z":3})");
    std::string pretty = JSONCoding::encodeString(doc, true);
    EXPECT_NE(pretty.find("\"/usr/local/bin\""), std::string::npos);
    EXPECT_EQ(JSONCoding::parse(pretty), JSONCoding::parse(JSONCoding::encodeString(doc)));
}

TEST(JSONCoding, RefusesNumbersThatAreNotFinite) {
    Json doc = Json::array({std::nan("")});
    EXPECT_THROW(JSONCoding::encodeString(doc), JSONError);
}

TEST(JSONCoding, DatesAreWholeSecondsInUTC) {
    using namespace std::chrono;
    Date date = sys_days(year(2025) / 3 / 1) + hours(12) + milliseconds(750);
    EXPECT_EQ(JSONCoding::formatDate(date), "2025-03-01T12:00:00Z");
    // Writing dropped the 750 ms, so reading the text back gives the start of that second.
    EXPECT_EQ(JSONCoding::parseDate("2025-03-01T12:00:00Z"), date - milliseconds(750));
    EXPECT_EQ(JSONCoding::parseDate("2025-03-01T12:00:00.5Z"), date - milliseconds(250));
    // In turn these lack a time, lack a zone, name a day that February does not have, and use an
    // offset in place of Z.
    for (const char* bad :
         {"2025-03-01", "2025-03-01T12:00:00", "2025-02-30T12:00:00Z", "2025-03-01T12:00:00+01:00"}) {
        EXPECT_FALSE(JSONCoding::tryParseDate(bad)) << bad;
    }
}

TEST(JSONCoding, FieldReadersTreatNullAsAbsentAndCheckTypes) {
    Json o = JSONCoding::parse(R"({"s":"x","n":null,"b":true,"i":4,"l":["a"],"bad":1})");
    EXPECT_EQ(JSONCoding::requiredString(o, "s"), "x");
    EXPECT_FALSE(JSONCoding::optionalString(o, "n"));
    EXPECT_FALSE(JSONCoding::optionalString(o, "absent"));
    EXPECT_THROW(JSONCoding::requiredString(o, "n"), JSONError);
    // The member is there but holds the number 1. A wrong type is an error and is not turned into
    // text.
    EXPECT_THROW(JSONCoding::requiredString(o, "bad"), JSONError);
    EXPECT_THROW(JSONCoding::requiredBool(o, "i"), JSONError);
    EXPECT_EQ(JSONCoding::requiredInt(o, "i"), 4);
    EXPECT_EQ(JSONCoding::requiredStringList(o, "l"), std::vector<std::string>{"a"});
    EXPECT_THROW(JSONCoding::parse("{"), JSONError);
}

namespace {

// A record whose reader uses the JSON library directly, as some records do for nested values.
struct Loose {
    int count = 0;
    Json toJSON() const { return {{"count", count}}; }
    // Both at() and get<int>() throw the JSON library's own exceptions, which decode has to turn
    // into JSONError.
    static Loose fromJSON(const Json& json) { return Loose{json.at("count").get<int>()}; }
};

} // namespace

TEST(JSONCoding, EveryDecodingFailureIsAJSONError) {
    EXPECT_EQ(JSONCoding::decode<Loose>(R"({"count":2,"extra":true})").count, 2);
    // In turn: a wrong type, a missing member, an array in place of an object, empty input, text
    // after the value, and a string whose UTF-8 sequence is cut short.
    for (const char* bad :
         {R"({"count":"2"})", R"({})", R"([1])", "", R"({"count":2} trailing)", "\"\xc3\""}) {
        EXPECT_THROW(JSONCoding::decode<Loose>(bad), JSONError) << bad;
    }
    // The encoder and decoder objects carry the same settings.
    EXPECT_EQ(JSONCoding::encoder().encode(Loose{3}), R"({"count":3})");
    EXPECT_NE(JSONCoding::encoder(true).encode(Loose{3}).find('\n'), std::string::npos);
    EXPECT_EQ(JSONCoding::decoder().decode<Loose>(R"({"count":4})").count, 4);
}

TEST(JSONCoding, WholeNumbersOutsideTheSignedRangeAreRefused) {
    Json o =
        JSONCoding::parse(R"({"big":18446744073709551615,"max":9223372036854775807,"f":2.0,"half":2.5})");
    // This is 2^64 - 1, which a plain cast to a signed 64-bit integer would turn into -1.
    EXPECT_THROW(JSONCoding::requiredInt(o, "big"), JSONError);
    EXPECT_EQ(JSONCoding::requiredInt(o, "max"), 9223372036854775807LL);
    // A number written with a fraction part passes when it is whole, so 2.0 reads as 2 while 2.5
    // is refused and not rounded.
    EXPECT_EQ(JSONCoding::requiredInt(o, "f"), 2);
    EXPECT_THROW(JSONCoding::requiredInt(o, "half"), JSONError);
}

TEST(JSONCoding, FractionsOfASecondAreReadExactly) {
    using namespace std::chrono;
    const Date base = sys_days(year(2025) / 3 / 1) + hours(12);
    EXPECT_EQ(JSONCoding::parseDate("2025-03-01T12:00:00.1Z"), base + milliseconds(100));
    // Digits past the ninth are dropped, since a Date counts nanoseconds.
    EXPECT_EQ(JSONCoding::parseDate("2025-03-01T12:00:00.123456789123Z"), base + nanoseconds(123456789));
    // Dates before 1970 are rounded down too, never up to a later second.
    const Date early =
        sys_days(year(1969) / 12 / 31) + hours(23) + minutes(59) + seconds(59) + milliseconds(500);
    // This date lies half a second before the epoch. Cutting towards zero would give
    // 1970-01-01T00:00:00Z, which is later than the date itself.
    EXPECT_EQ(JSONCoding::formatDate(early), "1969-12-31T23:59:59Z");
}

// A Date spans 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z; a date
// outside is unreadable rather than wrapped around into another century.
TEST(JSONCoding, DatesOutsideTheClockRangeAreUnreadable) {
    // The third text lies in a second that begins inside the range but ends outside it, so the
    // fraction has to take part in the range check: .9 is too late where .8 below still fits.
    for (const char* outside : {"9999-12-31T23:59:59Z", "2262-04-11T23:47:17Z", "2262-04-11T23:47:16.9Z",
                                "1677-09-21T00:12:43Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(JSONCoding::tryParseDate(outside)) << outside;
        EXPECT_THROW(JSONCoding::parseDate(outside), JSONError) << outside;
        EXPECT_THROW(JSONCoding::requiredDate(Json{{"at", outside}}, "at"), JSONError) << outside;
    }
    for (const char* inside : {"2262-04-11T23:47:16Z", "2262-04-11T23:47:16.8Z", "1677-09-21T00:12:44Z"}) {
        const Date date = JSONCoding::requiredDate(Json{{"at", inside}}, "at");
        // The first 19 characters run up to the seconds, which leaves out the fraction that
        // formatDate does not write.
        EXPECT_EQ(JSONCoding::formatDate(date).substr(0, 19), std::string(inside).substr(0, 19)) << inside;
    }
}

TEST(JSONCoding, StringsCarryOnlyTheRequiredEscapes) {
    // Only the quote, the backslash and control characters below 0x20 are escaped. The slash, DEL
    // (0x7f) and characters beyond ASCII pass through as they are.
    EXPECT_EQ(JSONCoding::encodeString(Json("a/b \"q\" \\ \t\x1f caf\xc3\xa9 \xe2\x82\xac\x7f")),
              "\"a/b \\\"q\\\" \\\\ \\t\\u001f caf\xc3\xa9 \xe2\x82\xac\x7f\"");
    EXPECT_EQ(JSONCoding::encodeString(Json(7)), "7");
    // The byte 0xff cannot occur in UTF-8, so the text is refused when written and not replaced.
    EXPECT_THROW(JSONCoding::encodeString(Json("\xff")), JSONError);
}
