#pragma once
// Where a flow layout puts its items: left to right at their ideal sizes, `spacing`
// between items and between rows, a new row when an item would pass the right edge
// (strictly; an item ending exactly at the edge stays). An item wider than the whole
// row starts a row of its own and overflows it. Items are top-aligned in their row.
#include <QPointF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace lirm {

struct FlowGeometry {
    // The full available width (never the widest row's) and the height of all rows.
    QSizeF size;
    // The top-left corner of each item, in the items' order.
    std::vector<QPointF> positions;
};

// `width` is the width offered; without one the layout takes 600.
FlowGeometry flowGeometry(std::optional<qreal> width, qreal spacing, const std::vector<QSizeF>& items);

} // namespace lirm
