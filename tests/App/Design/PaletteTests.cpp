/*
 * Pins down the colours at three levels: the table that turns a name, an appearance and the user's
 * accent into a colour, the object that applies a forced scheme or follows the watcher, and the
 * choice of a readable label for a filled background. The object tests build their own watcher on
 * an unconnected bus and hand it to a palette of their own, so they leave the shared palette
 * alone.
 */
#include "App/Views/Design/AppearanceWatcher.hpp"
#include "App/Views/Design/Palette.hpp"

#include <QDBusConnection>
#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace lirm;

namespace {

// One row holds the expected text for both appearances, in the form that hex() produces.
struct ColorCase {
    PaletteColor name;
    const char* light;
    const char* dark;
};

// Every named colour, light and dark; "#AARRGGBB" where the colour is not opaque.
const ColorCase colorCases[] = {
    {PaletteColor::canvas, "#FAFAFA", "#0B0B0D"},
    {PaletteColor::surface, "#FFFFFF", "#17171B"},
    {PaletteColor::sunken, "#F4F5F7", "#131317"},
    {PaletteColor::hover, "#EEF0F3", "#222228"},
    {PaletteColor::selected, "#E7E9EE", "#2A2A31"},
    {PaletteColor::border, "#E5E7EB", "#26262C"},
    {PaletteColor::borderStrong, "#D4D8DF", "#36363E"},
    {PaletteColor::text, "#0B0B0D", "#EDEDF0"},
    {PaletteColor::textSecondary, "#5C616B", "#A0A3AD"},
    {PaletteColor::textTertiary, "#6B7079", "#8B8E98"},
    {PaletteColor::ink, "#0B0B0D", "#EDEDF0"},
    {PaletteColor::onInk, "#FAFAFA", "#0B0B0D"},
    {PaletteColor::green, "#1E8A4C", "#4ADE80"},
    {PaletteColor::orange, "#C0650E", "#FBBF24"},
    {PaletteColor::red, "#CF3A3A", "#F87171"},
    {PaletteColor::purple, "#7C4DDB", "#B79CFA"},
    {PaletteColor::accent, "#3584E4", "#3584E4"},
    {PaletteColor::cardShadow, "#0D000000", "#00000000"},
    {PaletteColor::ambientShadow, "#0A000000", "#00000000"},
    {PaletteColor::terminalBackground, "#141416", "#141416"},
    {PaletteColor::terminalForeground, "#E4E4E7", "#E4E4E7"},
};

// The alpha is written only when the colour is not opaque, so an opaque colour gives "#RRGGBB" and
// a shadow "#AARRGGBB". Upper case makes the text comparable with the table.
std::string hex(const QColor& color) {
    const QColor::NameFormat format = color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb;
    return color.name(format).toUpper().toStdString();
}

// A watcher on a bus that is not connected: it answers from the system palette.
QDBusConnection noBus() {
    return QDBusConnection(QStringLiteral("lirm-no-bus"));
}

} // namespace

TEST(PaletteTable, EveryColourInBothAppearances) {
    // The same value as the table's accent row, which expects the accent to come back unchanged in
    // both appearances.
    const QColor accent(0x35, 0x84, 0xE4);
    std::set<PaletteColor> seen;
    for (const ColorCase& c : colorCases) {
        SCOPED_TRACE(std::string(paletteColorName(c.name)));
        EXPECT_EQ(hex(paletteColor(c.name, Appearance::light, accent)), c.light);
        EXPECT_EQ(hex(paletteColor(c.name, Appearance::dark, accent)), c.dark);
        seen.insert(c.name);
    }
    // The set drops duplicates, so its size matches the count only if the rows above name every
    // colour. A new colour without a row fails here.
    EXPECT_EQ(seen.size(), paletteColorCount);
    EXPECT_EQ(allPaletteColors().size(), paletteColorCount);
}

TEST(PaletteTable, ShadowsAreBlackAtFiveAndFourPercentInLightAndClearInDark) {
    const QColor accent(Qt::blue);
    // QColor keeps 16 bits a channel.
    EXPECT_NEAR(paletteColor(PaletteColor::cardShadow, Appearance::light, accent).alphaF(), 0.05, 1e-4);
    // The tolerance is finer than an 8-bit channel can meet: 0.04 * 255 = 10.2 is stored as 10, or
    // 0.0392, which is off by 0.0008. An alpha set from the rounded hex value would therefore
    // fail.
    EXPECT_NEAR(paletteColor(PaletteColor::ambientShadow, Appearance::light, accent).alphaF(), 0.04, 1e-4);
    // rgb() reports an opaque alpha in the top byte, so the mask leaves red, green and blue.
    EXPECT_EQ(paletteColor(PaletteColor::cardShadow, Appearance::light, accent).rgb() & 0xFFFFFF, 0U);
    EXPECT_EQ(paletteColor(PaletteColor::cardShadow, Appearance::dark, accent).alpha(), 0);
    EXPECT_EQ(paletteColor(PaletteColor::ambientShadow, Appearance::dark, accent).alpha(), 0);
}

TEST(PaletteTable, NamesAreTheViewsSpelling) {
    EXPECT_EQ(paletteColorName(PaletteColor::borderStrong), "borderStrong");
    EXPECT_EQ(paletteColorName(PaletteColor::terminalForeground), "terminalForeground");
    std::set<std::string_view> names;
    for (PaletteColor color : allPaletteColors()) {
        names.insert(paletteColorName(color));
    }
    // Two colours sharing a name would collapse into one entry and make the set too small.
    EXPECT_EQ(names.size(), paletteColorCount);
}

TEST(PaletteObject, ForcedSchemesAndTheSystemAppearance) {
    // The watcher is declared first and so outlives the palette built on it.
    AppearanceWatcher watcher(noBus());
    Palette palette(watcher);
    int changed = 0;
    QObject::connect(&palette, &Palette::changed, [&changed] { ++changed; });

    palette.setScheme(Palette::Scheme::Dark);
    EXPECT_TRUE(palette.dark());
    EXPECT_EQ(hex(palette.canvas()), "#0B0B0D");
    EXPECT_EQ(hex(palette.onInk()), "#0B0B0D");
    EXPECT_EQ(hex(palette.ink()), "#EDEDF0");

    palette.setScheme(Palette::Scheme::Light);
    EXPECT_FALSE(palette.dark());
    EXPECT_EQ(hex(palette.text()), "#0B0B0D");
    palette.setScheme(Palette::Scheme::Light);
    // Three calls but two signals: Dark and Light each changed something, the repeated Light did
    // not.
    EXPECT_EQ(changed, 2);

    palette.setScheme(Palette::Scheme::System);
    // The system's own appearance depends on the machine, so the palette is compared with the
    // watcher and not with a fixed value.
    EXPECT_EQ(palette.dark(), watcher.dark());
    EXPECT_EQ(palette.accent(), watcher.accent());
    // The terminal's colours stay whatever the appearance.
    EXPECT_EQ(hex(palette.terminalBackground()), "#141416");
}

TEST(PaletteObject, FadedMultipliesTheAlpha) {
    AppearanceWatcher watcher(noBus());
    Palette palette(watcher);
    EXPECT_NEAR(palette.faded(QColor(255, 0, 0), 0.1).alphaF(), 0.1, 0.005);
    QColor half(0, 0, 0);
    half.setAlphaF(0.5F);
    // The factor scales the alpha already there: 0.5 * 0.5 = 0.25. Replacing the alpha would give
    // 0.5.
    EXPECT_NEAR(palette.faded(half, 0.5).alphaF(), 0.25, 0.005);
    EXPECT_EQ(palette.faded(QColor(1, 2, 3), 0.5).red(), 1);
}

namespace {

// A filled button's label: white while it keeps 4.5:1, the near-black text colour below.
TEST(PaletteContrast, TheLabelOnAFillIsChosenByContrast) {
    struct Case {
        const char* fill;
        double whiteRatio;
        const char* label;
    };
    // The white ratio decides the label: 4.77 on "#1C71D8" keeps white, while 3.76 on "#3584E4"
    // falls below 4.5 and takes the dark text.
    const Case cases[] = {
        {"#F87171", 2.77, "#0B0B0D"}, // the dark red
        {"#308CC6", 3.69, "#0B0B0D"}, // a light user accent
        {"#3584E4", 3.76, "#0B0B0D"},
        {"#CF3A3A", 4.86, "#FFFFFF"}, // the light red
        {"#1C71D8", 4.77, "#FFFFFF"},
        {"#000000", 21.0, "#FFFFFF"},
        {"#FFFFFF", 1.0, "#0B0B0D"},
    };
    for (const Case& c : cases) {
        const QColor fill(c.fill);
        EXPECT_NEAR(contrastRatio(Qt::white, fill), c.whiteRatio, 0.01) << c.fill;
        const QColor label = labelColorOn(fill);
        EXPECT_EQ(label.name(QColor::HexRgb).toUpper().toStdString(), c.label) << c.fill;
        EXPECT_GE(contrastRatio(label, fill), 4.5) << c.fill;
    }
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        // Red does not depend on the accent, so an invalid colour can stand in for it.
        const QColor red = paletteColor(PaletteColor::red, appearance, QColor());
        EXPECT_GE(contrastRatio(labelColorOn(red), red), 4.5);
    }
}

} // namespace
