#include "App/Views/Design/FlowGeometry.hpp"

#include <algorithm>

namespace lirm {

FlowGeometry flowGeometry(std::optional<qreal> width, qreal spacing, const std::vector<QSizeF>& items) {
    const qreal maxWidth = width.value_or(600);
    FlowGeometry geometry;
    geometry.positions.reserve(items.size());
    // x includes the spacing after the row's last item; y counts the closed rows, each
    // with the spacing below it.
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (const QSizeF& item : items) {
        if (x + item.width() > maxWidth && x > 0) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        geometry.positions.emplace_back(x, y);
        x += item.width() + spacing;
        rowHeight = std::max(rowHeight, item.height());
    }
    geometry.size = QSizeF(maxWidth, y + rowHeight);
    return geometry;
}

} // namespace lirm
