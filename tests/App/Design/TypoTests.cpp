/*
 * Compares each text style's name, size, weight and pitch with a fixed table. The values are read
 * from the QFont request, not from the face the system resolves, so the result does not depend on
 * the installed fonts.
 */
#include "App/Views/Design/Typo.hpp"

#include <QFontInfo>
#include <gtest/gtest.h>

using namespace lirm;

TEST(Typo, TheNineStylesInLogicalPixels) {
    struct Case {
        TypoStyle style;
        const char* name;
        int pixelSize;
        QFont::Weight weight;
        bool monospaced;
    };
    const Case cases[] = {
        {TypoStyle::largeTitle, "largeTitle", 26, QFont::DemiBold, false},
        {TypoStyle::title, "title", 15, QFont::DemiBold, false},
        {TypoStyle::section, "section", 13, QFont::DemiBold, false},
        {TypoStyle::body, "body", 13, QFont::Normal, false},
        {TypoStyle::bodyMedium, "bodyMedium", 13, QFont::Medium, false},
        {TypoStyle::small, "small", 12, QFont::Normal, false},
        {TypoStyle::caption, "caption", 11, QFont::Normal, false},
        {TypoStyle::mono, "mono", 12, QFont::Normal, true},
        {TypoStyle::monoMedium, "monoMedium", 12, QFont::Medium, true},
    };
    // A style added without a row here stops the test before the loop.
    ASSERT_EQ(std::size(cases), allTypoStyles.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TypoMetrics metrics = typoMetrics(c.style);
        EXPECT_EQ(metrics.name, c.name);
        const QFont font = typoFont(c.style);
        EXPECT_EQ(font.pixelSize(), c.pixelSize);
        // QFont holds either a pixel or a point size and reports -1 for the one not set.
        EXPECT_EQ(font.pointSize(), -1) << "sizes are logical pixels, never points";
        EXPECT_EQ(font.weight(), c.weight);
        // What is asked of Qt; which face answers is the machine's font set.
        EXPECT_EQ(font.fixedPitch(), c.monospaced);
        // The hint steers Qt to another monospaced face when the requested family is not
        // installed.
        if (c.monospaced) {
            EXPECT_EQ(font.styleHint(), QFont::Monospace);
        }
    }
}
