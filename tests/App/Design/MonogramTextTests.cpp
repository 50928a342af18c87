/*
 * Checks that a monogram is the first user-visible character of a name in upper case, by the full
 * Unicode mapping, so the result can be empty or longer than one letter. Nothing is trimmed: a
 * leading space is itself the letter.
 */
#include "App/Views/Design/MonogramText.hpp"

#include <gtest/gtest.h>

using namespace lirm;

TEST(MonogramText, FirstCharacterInFullUpperCase) {
    struct Case {
        const char* name;
        QString input;
        QString letter;
    };
    // The flag is two code points and the emoji sequence three, each kept whole; taking only the
    // first QChar would leave half a surrogate pair.
    const Case cases[] = {
        {"lower-case letter", "vercel", "V"},
        {"already upper case", "GitHub", "G"},
        // The full mapping: one sharp s gives two letters.
        {"sharp s", QString::fromUtf8("ßtudio"), "SS"},
        {"empty name", "", ""},
        {"precomposed accent", QString::fromUtf8("émile"), QString::fromUtf8("É")},
        // A base letter and its combining mark are one character.
        {"combining accent", QString::fromUtf8("e\u0301mile"), QString::fromUtf8("E\u0301")},
        {"ligature", QString::fromUtf8("ﬁles"), "FI"},
        {"digit", "1password", "1"},
        {"flag", QString::fromUtf8("\U0001F1E9\U0001F1EAberlin"), QString::fromUtf8("\U0001F1E9\U0001F1EA")},
        {"emoji sequence", QString::fromUtf8("\U0001F469\u200D\U0001F4BBdev"),
         QString::fromUtf8("\U0001F469\u200D\U0001F4BB")},
        {"leading space", " x", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monogramLetter(c.input), c.letter);
    }
}
