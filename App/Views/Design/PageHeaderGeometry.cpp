/*
 * Computes the rectangles of a page header's title, actions and optional subtitle. The actions
 * share the title's row if they fit and otherwise move below the text.
 */
#include "App/Views/Design/PageHeaderGeometry.hpp"

#include <algorithm>

namespace lirm {

PageHeaderGeometry pageHeaderGeometry(std::optional<qreal> width, qreal gap, QSizeF title, QSizeF actions,
                                      const std::function<QSizeF(qreal width)>& subtitle) {
    const qreal available = width.value_or(760);
    PageHeaderGeometry geometry;
    const qreal titleWidth = available < title.width() ? available : title.width();
    // With 760 available, gap 16, title 300 and actions 200, 516 fits in one row. A title of 800
    // is cut to 760 and pushes the actions down; actions without width never wrap.
    const bool sameRow = actions.width() == 0 || available >= gap + titleWidth + actions.width();
    geometry.actionsWrapped = !sameRow;
    const qreal rowHeight = sameRow ? std::max(title.height(), actions.height()) : title.height();
    geometry.title = QRectF(0, (rowHeight - title.height()) * 0.5, titleWidth, title.height());

    qreal textBottom = rowHeight;
    if (subtitle) {
        // Measured at the full width, since the subtitle's height may depend on it.
        const QSizeF measured = subtitle(available);
        geometry.subtitle = QRectF(0, rowHeight + 4, measured.width(), measured.height());
        textBottom = rowHeight + 4 + measured.height();
    }
    if (sameRow) {
        geometry.actions = QRectF(available - actions.width(), (rowHeight - actions.height()) * 0.5,
                                  actions.width(), actions.height());
    } else {
        geometry.actions = QRectF(0, textBottom + 14, actions.width(), actions.height());
    }

    // The lowest edge sets the height, whether that is the subtitle's or the wrapped actions'.
    qreal bottom = std::max(geometry.title.bottom(), geometry.actions.bottom());
    if (geometry.subtitle) {
        bottom = std::max(bottom, geometry.subtitle->bottom());
    }
    geometry.size = QSizeF(available, bottom);
    return geometry;
}

} // namespace lirm
