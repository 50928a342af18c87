#include "LirmCore/Support/JSONCoding.hpp"

#include <gtest/gtest.h>

using namespace lirm;

TEST(JSONCoding, WritesNumbersSlashesAndSortedKeysCompactly) {
    Json doc = {{"z", 3.0}, {"a", "/usr/local/bin"}, {"m", {-0.0, 2.5, 1e15, 9007199254740992.0}}};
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
    EXPECT_EQ(JSONCoding::parseDate("2025-03-01T12:00:00Z"), date - milliseconds(750));
    EXPECT_EQ(JSONCoding::parseDate("2025-03-01T12:00:00.5Z"), date - milliseconds(250));
    for (const char* bad : {"2025-03-01", "2025-03-01T12:00:00", "2025-02-30T12:00:00Z", "2025-03-01T12:00:00+01:00"}) {
        EXPECT_FALSE(JSONCoding::tryParseDate(bad)) << bad;
    }
}

TEST(JSONCoding, FieldReadersTreatNullAsAbsentAndCheckTypes) {
    Json o = JSONCoding::parse(R"({"s":"x","n":null,"b":true,"i":4,"l":["a"],"bad":1})");
    EXPECT_EQ(JSONCoding::requiredString(o, "s"), "x");
    EXPECT_FALSE(JSONCoding::optionalString(o, "n"));
    EXPECT_FALSE(JSONCoding::optionalString(o, "absent"));
    EXPECT_THROW(JSONCoding::requiredString(o, "n"), JSONError);
    EXPECT_THROW(JSONCoding::requiredString(o, "bad"), JSONError);
    EXPECT_THROW(JSONCoding::requiredBool(o, "i"), JSONError);
    EXPECT_EQ(JSONCoding::requiredInt(o, "i"), 4);
    EXPECT_EQ(JSONCoding::requiredStringList(o, "l"), std::vector<std::string>{"a"});
    EXPECT_THROW(JSONCoding::parse("{"), JSONError);
}
