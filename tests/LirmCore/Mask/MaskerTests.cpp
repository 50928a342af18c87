/*
 * Replaces secrets in text with ***, both for a complete string and for a stream that arrives in
 * pieces. Masker finds the secret itself along with its percent-encoded, escaped, Base64 and
 * Unicode-normalised forms. StreamMasker uses the same Masker but keeps back an ending that could
 * still grow into a match, so a caller has to feed the pieces in order and then call flush(). The
 * central rule is that the output must not depend on where the stream was cut, and the later tests
 * check it with random, exhaustive and very long input.
 */
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Mask/StreamMasker.hpp"
#include "LirmCore/Support/Base64.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace lirm;

namespace {

// The result of flush() has to be appended, or text held back at the end would be lost.
std::string streamed(const Masker& masker, const std::vector<std::string>& pieces) {
    StreamMasker stream(masker);
    std::string out;
    for (const auto& piece : pieces) {
        out += stream.feed(piece);
    }
    return out + stream.flush();
}

} // namespace

TEST(Masker, MasksSecretsAndTheirReEncodings) {
    const std::string secret = "tok-abc123";
    // The three-character secret is below the minimum length and is dropped; otherwise the "abc"
    // in the later rows would be masked too.
    Masker masker({secret, "abc"});
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"token=tok-abc123;", "token=***;"},
        {"q=tok%2Dabc123&x", "q=***&x"},
        {"q=tok%2dabc123&x", "q=***&x"},
        {"auth " + Base64::encode(secret) + " end", "auth *** end"},
        // Inside a longer Base64 text (Basic auth), at each offset modulo 3, with and
        // without more bytes after it: only the characters the neighbours share stay.
        {"Basic dG9rLWFiYzEyM0Bo", "Basic ***0Bo"},          // tok-abc123@h
        {"Basic dXRvay1hYmMxMjM=", "Basic dX***"},           // utok-abc123
        {"Basic dXRvay1hYmMxMjNAaA==", "Basic dX***NAaA=="}, // utok-abc123@h
        {"Basic dTp0b2stYWJjMTIz", "Basic dTp***"},          // u:tok-abc123
        {"Basic dTp0b2stYWJjMTIzQGg=", "Basic dTp***QGg="},  // u:tok-abc123@h
        {"Basic bWU6dG9rLWFiYzEyMw==", "Basic bWU6***"},     // me:tok-abc123
        {"tok-abc123tok-abc123", "******"},
        {"abc is too short to mask", "abc is too short to mask"},
        {"TOK-ABC123 differs in case", "TOK-ABC123 differs in case"},
    };
    // Ten bytes are 80 bits, or 13 full Base64 characters and 2 bits over. In "dG9rLWFiYzEyM0Bo"
    // the first 13 characters are replaced, while the 0 stays because it mixes those 2 bits with 4
    // from the following @.
    for (const auto& c : cases) {
        EXPECT_EQ(masker.mask(c.text), c.expected) << c.text;
    }
}

TEST(Masker, LineFeedsAccentsOverlapsAndPrefixes) {
    // The secret holds a real line feed, while the text holds a backslash and an n, as an escaped
    // string would print it.
    EXPECT_EQ(Masker({"line1\nline2"}).mask("v=line1\\nline2."), "v=***.");
    // Composed and decomposed forms of "café-key".
    Masker accented({"caf\u00e9-key"});
    EXPECT_EQ(accented.mask("a caf\u00e9-key b"), "a *** b");
    // Only the composed spelling was registered; e followed by the combining accent U+0301 must
    // match as well.
    EXPECT_EQ(accented.mask("a cafe\u0301-key b"), "a *** b");
    // Overlapping occurrences become one placeholder, touching ones two.
    EXPECT_EQ(Masker({"aaaa"}).mask("aaaaa"), "***");
    EXPECT_EQ(Masker({"abcd"}).mask("abcdabcd"), "******");
    // The longest form wins at a position.
    EXPECT_EQ(Masker({"secret", "secret-long"}).mask("secret-long!"), "***!");
}

TEST(Masker, ShortSecretsGiveAnEmptyMaskerThatPassesEverything) {
    // Each of these is too short, the empty string included, so no secret is left to search for
    // and a stream has nothing to hold back.
    Masker masker({"abc", "x", ""});
    EXPECT_TRUE(masker.isEmpty());
    EXPECT_EQ(masker.mask("abc x"), "abc x");
    StreamMasker stream(masker);
    EXPECT_EQ(stream.feed("abc"), "abc");
    EXPECT_EQ(stream.flush(), "");
    // Four user-perceived characters, many more bytes: masked.
    EXPECT_FALSE(Masker({"e\u0301e\u0301e\u0301e\u0301"}).isEmpty());
}

TEST(StreamMasker, HoldsBackOnlyWhatLaterBytesCouldComplete) {
    Masker masker({"supersecret"});
    StreamMasker stream(masker);
    // "sup" may be the start of the secret, so nothing comes out until the next piece settles it.
    EXPECT_EQ(stream.feed("sup"), "");
    EXPECT_EQ(stream.feed("ersecret ok"), "*** ok");
    EXPECT_EQ(stream.flush(), "");

    StreamMasker plain(masker);
    // No ending of this text begins the secret, so it passes through at once.
    EXPECT_EQ(plain.feed("nothing to hold here"), "nothing to hold here");
    EXPECT_EQ(plain.flush(), "");

    StreamMasker cut(masker);
    // Only "supers" is held back. At flush() nothing more can follow to complete the secret, so
    // those letters are released as they are.
    EXPECT_EQ(cut.feed("value: supers"), "value: ");
    EXPECT_EQ(cut.flush(), "supers");
}

TEST(StreamMasker, AnyCutOfTheStreamGivesTheSameOutput) {
    // The fixed seed makes a failing round repeatable. The numbers are reduced with % because the
    // sequence of mt19937 is set by the standard, while the results of the library's distributions
    // are not.
    std::mt19937 rng(20261221);
    // The two bytes of é are drawn separately, so the text can contain broken UTF-8. So few
    // symbols also make partial matches frequent.
    const std::string alphabet = "ab-\n\xc3\xa9%=";
    auto randomText = [&](std::size_t length) {
        std::string s;
        for (std::size_t i = 0; i < length; ++i) {
            s.push_back(alphabet[rng() % alphabet.size()]);
        }
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> secrets;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            // Lengths run from 4 to 9 bytes in odd rounds and from 4 to 43 in even ones.
            secrets.push_back(randomText(4 + rng() % (round % 2 ? 6 : 40)));
        }
        Masker masker(secrets);
        std::string text = randomText(rng() % 400);
        // Plant some occurrences.
        for (const auto& s : secrets) {
            // A later insertion may split a secret planted earlier, so not each planted copy has
            // to survive.
            text.insert(rng() % (text.size() + 1), s);
        }
        const std::string whole = streamed(masker, {text});
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size();) {
            // Pieces have 1 to 9 bytes, and the cap at the remaining length lets the loop end
            // exactly at the end of the text.
            const std::size_t len = std::min<std::size_t>(1 + rng() % 9, text.size() - at);
            pieces.push_back(text.substr(at, len));
            at += len;
        }
        ASSERT_EQ(streamed(masker, pieces), whole) << "round " << round;
        for (const auto& s : secrets) {
            // The length is counted in characters: four bytes that form two é are only two
            // characters, which is too short to be masked, so such a secret may remain in the
            // output.
            if (Unicode::characterCount(s) >= Masker::minimumLength) {
                ASSERT_EQ(whole.find(s), std::string::npos) << "round " << round;
            }
        }
    }
}

TEST(StreamMasker, EveryEncodedFormIsMaskedWhereverTheStreamIsCut) {
    // A dash (percent-encoded), a line feed (escaped, percent-encoded) and an accented
    // letter (two normal forms); twelve bytes, so its Base64 needs no padding.
    const std::string secret = "caf\u00e9-key\nx9";
    Masker masker({secret});
    struct Case {
        std::string name, form, expected;
    } cases[] = {
        {"NFC", secret, "***"},
        {"NFD", "cafe\u0301-key\nx9", "***"},
        {"percent, upper case", "caf\u00e9%2Dkey%0Ax9", "***"},
        {"percent, lower case", "caf\u00e9%2dkey%0ax9", "***"},
        {"escaped line feed", "caf\u00e9-key\\nx9", "***"},
        {"Base64", "Y2Fmw6kta2V5Cng5", "***"},
        {"Base64 at offset 0, more after", "Y2Fmw6kta2V5Cng5QGg=", "***QGg="},
        {"Base64 at offset 1", "dWNhZsOpLWtleQp4OQ==", "dW***"},
        {"Base64 at offset 1, more after", "dWNhZsOpLWtleQp4OUBo", "dW***UBo"},
        {"Base64 at offset 2", "dTpjYWbDqS1rZXkKeDk=", "dTp***"},
        {"Base64 at offset 2, more after", "dTpjYWbDqS1rZXkKeDlAaA==", "dTp***lAaA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "before " + c.form + " after";
        const std::string expected = "before " + c.expected + " after";
        // The uncut text is checked first, so a failure below points to the streaming and not to
        // the search for this form.
        ASSERT_EQ(masker.mask(text), expected);
        // These loops try each pair of cut points, including equal ones and both ends, so empty
        // pieces occur too. A text of 29 bytes gives 30 * 31 / 2 = 465 pairs.
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                ASSERT_EQ(streamed(masker, {text.substr(0, first), text.substr(first, second - first),
                                            text.substr(second)}),
                          expected)
                    << "cut at " << first << " and " << second;
            }
        }
        // Single bytes also split the accented letter in the middle of its encoding.
        std::vector<std::string> bytes;
        for (char c : text) {
            bytes.emplace_back(1, c);
        }
        ASSERT_EQ(streamed(masker, bytes), expected) << "byte by byte";
    }
}

TEST(StreamMasker, LongRunsOfASecretsPrefixStayBoundedAndCorrect) {
    // The real secret is these 64 letters plus a Z, so each long run of a keeps looking like its
    // beginning.
    const std::string secret(64, 'a');
    Masker masker({secret + "Z"});
    StreamMasker stream(masker);
    std::string out;
    const std::string run(1 << 16, 'a');
    for (int i = 0; i < 16; ++i) {
        out += stream.feed(run);
        // Whatever the length of the run, less than the longest form may be kept, so memory does
        // not grow with the stream.
        EXPECT_LT(stream.pendingSize(), masker.longest());
    }
    out += stream.feed("Z tail");
    out += stream.flush();
    // The 16 runs give 1,048,576 letters. The last 64 belong to the secret once the Z arrives, so
    // 1,048,512 remain in front of the placeholder.
    EXPECT_EQ(out, std::string(16 * (1 << 16) - 64, 'a') + "*** tail");
}
