/*
 * Checks the random, comparison and digest helpers of Hashing through their results alone. Fixed
 * digests pin the fingerprint to known SHA-256 prefixes, while random output can only be checked
 * for its length, its alphabet and the absence of repeats. Several inputs carry a NUL or two
 * spellings of one character, since each helper must work on raw bytes and not on C strings or
 * normalised text.
 */
#include "LirmCore/Support/Hashing.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace lirm;

namespace {

bool isLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

TEST(Hashing, RandomHexHasTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(Hashing::randomHex(0), "");
    const std::string token = Hashing::randomHex(32);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(isLowerHex(token)) << token;
    EXPECT_NE(token, Hashing::randomHex(32));
    // Large requests may come back from the kernel in pieces; every byte must still be filled.
    const std::string big = Hashing::randomHex(1 << 20);
    // Each byte gives two digits, so 1 << 20 bytes become 2,097,152 digits.
    EXPECT_EQ(big.size(), 2u << 20);
    EXPECT_TRUE(isLowerHex(big));
    // The last 64 digits stand for the last 32 bytes, where a short read would leave zeros in a
    // cleared buffer.
    EXPECT_NE(big.substr(big.size() - 64), std::string(64, '0'));
}

TEST(Hashing, ConstantTimeEqualComparesBytes) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"abc", "", false},
        {"\xc3\xa9", "e\xcc\x81", false}, // é precomposed against e + combining acute
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const Case& c : cases) {
        // The seventh pair differs only after a NUL, so a comparison that stopped there would
        // wrongly call it equal.
        EXPECT_EQ(Hashing::constantTimeEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(Hashing::constantTimeEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Hashing, FingerprintIsTheStartOfSHA256) {
    EXPECT_EQ(Hashing::fingerprint("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(Hashing::fingerprint(""), "e3b0c44298fc1c14");
    EXPECT_EQ(Hashing::fingerprint("The quick brown fox jumps over the lazy dog"), "d7a8fbb307d78094");
    // Bytes, not characters: the two spellings of é are different secrets.
    EXPECT_NE(Hashing::fingerprint("\xc3\xa9"), Hashing::fingerprint("e\xcc\x81"));
    // The explicit length 3 keeps the bytes after the NUL, which a plain literal would lose.
    EXPECT_EQ(Hashing::fingerprint(std::string("a\0b", 3)).size(), 16u);
    EXPECT_NE(Hashing::fingerprint(std::string("a\0b", 3)), Hashing::fingerprint("a"));
}

TEST(Hashing, UUIDsAreFreshLowerCaseVersion4) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = Hashing::uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so 200 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 200u);
}
