#pragma once
// The page header's layout: the title on the left, the actions on the title's row when
// they fit beside it with `gap` between, otherwise 14 below the title (and below the
// subtitle, which always starts 4 below the row). The title is never wider than the
// header; a header without actions (zero wide) keeps one row.
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

namespace lirm {

struct PageHeaderGeometry {
    // The width used (the one offered, or 760 without one) and the lowest bottom edge.
    QSizeF size;
    QRectF title;
    QRectF actions;
    std::optional<QRectF> subtitle;
    bool actionsWrapped = false;
};

// `title` and `actions` are the children's ideal sizes; `subtitle`, when given, answers
// the subtitle's size for a width it is offered (wrapping text grows taller).
PageHeaderGeometry pageHeaderGeometry(std::optional<qreal> width, qreal gap, QSizeF title, QSizeF actions,
                                      const std::function<QSizeF(qreal width)>& subtitle = {});

} // namespace lirm
