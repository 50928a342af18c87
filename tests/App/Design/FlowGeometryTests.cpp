#include "App/Views/Design/FlowGeometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace lirm;

namespace {

struct FlowCase {
    const char* name;
    std::optional<qreal> width;
    qreal spacing;
    std::vector<QSizeF> items;
    std::vector<QPointF> positions;
    QSizeF size;
};

const std::vector<FlowCase>& flowCases() {
    static const std::vector<FlowCase> cases{
        // x reaches 216 after two items, and 216 + 100 > 300: the third starts a row.
        {"three of 100 in 300",
         300,
         8,
         {{100, 20}, {100, 30}, {100, 24}},
         {{0, 0}, {108, 0}, {0, 38}},
         {300, 62}},
        {"no width takes 600", std::nullopt, 8, {{100, 20}}, {{0, 0}}, {600, 20}},
        {"no children", 300, 8, {}, {}, {300, 0}},
        {"no children, no width", std::nullopt, 8, {}, {}, {600, 0}},
        // An item ending exactly at the edge stays on the row.
        {"ends at the edge", 208, 8, {{100, 20}, {100, 20}}, {{0, 0}, {108, 0}}, {208, 20}},
        // One pixel short: it wraps.
        {"one pixel over", 207, 8, {{100, 20}, {100, 20}}, {{0, 0}, {0, 28}}, {207, 48}},
        // Wider than the row: alone on its row, at its start, overflowing.
        {"item wider than the row",
         300,
         8,
         {{50, 20}, {400, 20}, {50, 20}},
         {{0, 0}, {0, 28}, {0, 56}},
         {300, 76}},
        {"first item wider than the row", 300, 8, {{400, 20}}, {{0, 0}}, {300, 20}},
        // Items are top-aligned; the row is as tall as its tallest item.
        {"rows take their tallest item",
         250,
         10,
         {{100, 10}, {100, 40}, {100, 15}},
         {{0, 0}, {110, 0}, {0, 50}},
         {250, 65}},
    };
    return cases;
}

} // namespace

TEST(FlowGeometry, Cases) {
    for (const FlowCase& c : flowCases()) {
        SCOPED_TRACE(c.name);
        const FlowGeometry geometry = flowGeometry(c.width, c.spacing, c.items);
        EXPECT_EQ(geometry.positions, c.positions);
        EXPECT_EQ(geometry.size, c.size);
    }
}
