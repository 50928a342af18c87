#include "App/Views/Design/PageHeaderGeometry.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace lirm;

namespace {

struct HeaderCase {
    const char* name;
    std::optional<qreal> width;
    QSizeF title;
    QSizeF actions;
    std::optional<QSizeF> subtitle;
    QRectF expectedTitle;
    QRectF expectedActions;
    std::optional<QRectF> expectedSubtitle;
    QSizeF expectedSize;
    bool wrapped;
};

const HeaderCase headerCases[] = {
    // 16 + 300 + 150 = 466 fits in 500: the actions end at the right edge.
    {"fits at 500",
     500,
     {300, 32},
     {150, 32},
     std::nullopt,
     {0, 0, 300, 32},
     {350, 0, 150, 32},
     std::nullopt,
     {500, 32},
     false},
    // 466 > 460: below the title, 14 further down, at x 0.
    {"wraps at 460",
     460,
     {300, 32},
     {150, 32},
     std::nullopt,
     {0, 0, 300, 32},
     {0, 46, 150, 32},
     std::nullopt,
     {460, 78},
     true},
    // Wrapped actions go below the subtitle, which starts 4 below the row.
    {"wraps below the subtitle",
     460,
     {300, 32},
     {150, 32},
     QSizeF(400, 36),
     {0, 0, 300, 32},
     {0, 86, 150, 32},
     QRectF(0, 36, 400, 36),
     {460, 118},
     true},
    // Zero-wide actions always share the row, however wide the title.
    {"no actions",
     200,
     {300, 32},
     {0, 0},
     std::nullopt,
     {0, 0, 200, 32},
     {200, 16, 0, 0},
     std::nullopt,
     {200, 32},
     false},
    // The row takes the actions' height and centres the title in it.
    {"tall actions",
     500,
     {300, 32},
     {150, 40},
     QSizeF(300, 18),
     {0, 4, 300, 32},
     {350, 0, 150, 40},
     QRectF(0, 44, 300, 18),
     {500, 62},
     false},
    // A title wider than the header is clamped to it and the actions wrap.
    {"title wider than the header",
     400,
     {520, 32},
     {90, 32},
     std::nullopt,
     {0, 0, 400, 32},
     {0, 46, 90, 32},
     std::nullopt,
     {400, 78},
     true},
    // Without a width the header is 760 wide.
    {"no width",
     std::nullopt,
     {300, 32},
     {150, 32},
     std::nullopt,
     {0, 0, 300, 32},
     {610, 0, 150, 32},
     std::nullopt,
     {760, 32},
     false},
    // Exactly enough room: the comparison is ≥.
    {"exactly fits",
     466,
     {300, 32},
     {150, 32},
     std::nullopt,
     {0, 0, 300, 32},
     {316, 0, 150, 32},
     std::nullopt,
     {466, 32},
     false},
};

} // namespace

TEST(PageHeaderGeometry, Cases) {
    for (const HeaderCase& c : headerCases) {
        SCOPED_TRACE(c.name);
        std::function<QSizeF(qreal)> subtitle;
        if (c.subtitle) {
            subtitle = [size = *c.subtitle](qreal) { return size; };
        }
        const PageHeaderGeometry geometry = pageHeaderGeometry(c.width, 16, c.title, c.actions, subtitle);
        EXPECT_EQ(geometry.title, c.expectedTitle);
        EXPECT_EQ(geometry.actions, c.expectedActions);
        EXPECT_EQ(geometry.subtitle, c.expectedSubtitle);
        EXPECT_EQ(geometry.size, c.expectedSize);
        EXPECT_EQ(geometry.actionsWrapped, c.wrapped);
    }
}

TEST(PageHeaderGeometry, TheSubtitleIsMeasuredAtTheHeadersWidth) {
    qreal offered = -1;
    const auto subtitle = [&offered](qreal width) {
        offered = width;
        // A wrapping text: two lines once narrower than its 600 of one line.
        return width < 600 ? QSizeF(width, 36) : QSizeF(600, 18);
    };
    const PageHeaderGeometry narrow = pageHeaderGeometry(420, 16, {200, 32}, {100, 32}, subtitle);
    EXPECT_EQ(offered, 420);
    EXPECT_EQ(narrow.subtitle, QRectF(0, 36, 420, 36));
    EXPECT_EQ(narrow.size.height(), 72);

    const PageHeaderGeometry wide = pageHeaderGeometry(std::nullopt, 16, {200, 32}, {100, 32}, subtitle);
    EXPECT_EQ(offered, 760);
    EXPECT_EQ(wide.subtitle, QRectF(0, 36, 600, 18));
}
