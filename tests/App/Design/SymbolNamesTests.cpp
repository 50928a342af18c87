/*
 * Checks the mapping from the app's symbol names to icon theme names from both ends: each mapped
 * name must lead to an icon that can be drawn, and each icon name written in the app's sources
 * must be in the mapping. It then paints one item into an image to check shape and colour. The
 * icon checks need the icon theme to be installed on the machine.
 */
#include "App/Views/Design/SymbolIcon.hpp"
#include "App/Views/Design/SymbolNames.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace lirm;

TEST(SymbolNames, EveryMappedSymbolIsAThemeIcon) {
    const auto& names = symbolThemeNames();
    // Sorted order alone would let equal neighbours pass; the lookup of each pair below catches a
    // symbol listed twice with different icons.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    for (const auto& [symbol, theme] : names) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_EQ(themeIconName(symbol), theme);
        const QIcon icon = symbolIcon(symbol);
        ASSERT_FALSE(icon.isNull()) << theme.toStdString();
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    }
}

// Every icon the view models give their action items has a shape: an unmapped symbol
// name draws nothing.
TEST(SymbolNames, EveryActionItemIconIsMapped) {
    namespace fs = std::filesystem;
    // The fixtures folder lies two levels below the source root, so two steps up reach the folder
    // that holds App.
    const fs::path app = fs::path(LIRM_TEST_FIXTURES).parent_path().parent_path() / "App";
    // The group captures the second argument, and only where both arguments are string literals.
    // The raw string needs its own delimiter because the pattern itself contains a parenthesis
    // followed by a quote.
    const std::regex made(R"re(ActionItem::make\("[^"]*",\s*"([^"]+)")re");
    int seen = 0;
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(app)) {
        if (file.path().extension() != ".cpp") {
            continue;
        }
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        // The regex iterators point into this string, so it must be a named variable that outlives
        // the loop.
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), made), end; it != end; ++it, ++seen) {
            const QString symbol = QString::fromStdString((*it)[1]);
            // An unmapped name comes back unchanged, so getting the same text means there is no
            // mapping.
            EXPECT_NE(themeIconName(symbol), symbol) << (*it)[1] << " in " << file.path().filename();
        }
    }
    // Without this, a wrong folder or a renamed function would let the test pass with nothing
    // checked.
    EXPECT_GT(seen, 0);
}

TEST(SymbolNames, OtherNamesAreThemeNames) {
    EXPECT_EQ(themeIconName(QStringLiteral("edit-copy-symbolic")), QStringLiteral("edit-copy-symbolic"));
    EXPECT_FALSE(symbolIcon(QStringLiteral("edit-copy-symbolic")).isNull());
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

TEST(SymbolIcon, DrawsTheThemeShapeInItsOwnColour) {
    SymbolIcon item;
    item.setName(QStringLiteral("xmark"));
    item.setColor(QColor(0xCF, 0x3A, 0x3A));
    item.setSize(12);
    EXPECT_TRUE(item.found());
    // A requested size of 12 still yields an item 16 wide.
    EXPECT_EQ(item.implicitWidth(), 16);
    item.setSize(item.implicitWidth());
    item.setWidth(16);
    item.setHeight(16);
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        item.paint(&painter);
    }
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Only opaque pixels are compared: partly covered edge pixels lose precision in the
            // premultiplied format.
            if (pixel.alpha() == 255) {
                ++drawn;
                // Adwaita draws its symbolic icons in #2E3436; the item repaints them.
                EXPECT_EQ(pixel.rgb(), QColor(0xCF, 0x3A, 0x3A).rgb());
            }
        }
    }
    EXPECT_GT(drawn, 10);

    item.setName(QStringLiteral("no.such.symbol"));
    EXPECT_FALSE(item.found());
}
