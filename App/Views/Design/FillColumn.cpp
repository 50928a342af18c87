#include "App/Views/Design/FillColumn.hpp"

#include <algorithm>

namespace lirm {

FillColumn::FillColumn(QQuickItem* parent) : ChildLayoutItem(parent) {}

void FillColumn::setSpacing(qreal spacing) {
    if (spacing == spacing_) {
        return;
    }
    spacing_ = spacing;
    emit spacingChanged();
    polish();
}

void FillColumn::layoutChildren() {
    qreal y = 0;
    qreal widest = 0;
    bool first = true;
    // Hidden children take no place but keep the column's width and their own height, so
    // that a section shut to zero is exactly zero high.
    for (QQuickItem* child : childItems()) {
        if (!takesPlace(child) && !child->inherits("QQuickRepeater")) {
            child->setSize(QSizeF(width(), child->implicitHeight()));
        }
    }
    for (QQuickItem* child : placedChildren()) {
        if (!first) {
            y += spacing_;
        }
        first = false;
        child->setPosition(QPointF(0, y));
        child->setSize(QSizeF(width(), child->implicitHeight()));
        y += child->implicitHeight();
        widest = std::max(widest, child->implicitWidth());
    }
    setImplicitSize(widest, y);
}

} // namespace lirm
