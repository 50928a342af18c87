/*
 * Feeds the children's implicit sizes to flowGeometry() and applies the positions it returns. Only
 * the implicit height is written back; the implicit width stays 600, so a pass does not alter the
 * width it wraps at.
 */
#include "App/Views/Design/FlowLayout.hpp"

#include "App/Views/Design/FlowGeometry.hpp"

namespace lirm {

FlowLayout::FlowLayout(QQuickItem* parent) : ChildLayoutItem(parent) {
    setImplicitWidth(600);
}

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing == spacing_) {
        return;
    }
    spacing_ = spacing;
    emit spacingChanged();
    polish();
}

void FlowLayout::layoutChildren() {
    const std::vector<QQuickItem*> children = placedChildren();
    std::vector<QSizeF> sizes;
    sizes.reserve(children.size());
    for (QQuickItem* child : children) {
        sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
    }
    const FlowGeometry geometry = flowGeometry(width(), spacing_, sizes);
    for (std::size_t i = 0; i < children.size(); ++i) {
        // Positions come back in the order of the sizes, so one index serves both.
        children[i]->setPosition(geometry.positions[i]);
        children[i]->setSize(sizes[i]);
    }
    setImplicitHeight(geometry.size.height());
}

} // namespace lirm
