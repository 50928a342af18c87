/*
 * Decides when a layout runs, while subclasses decide how in layoutChildren(). Changes only call
 * polish(), so several of them before a frame lead to a single pass in updatePolish(); completion
 * lays out directly.
 */
#include "App/Views/Design/ChildLayoutItem.hpp"

namespace lirm {

ChildLayoutItem::ChildLayoutItem(QQuickItem* parent) : QQuickItem(parent) {
    // The item's own visibility changes which children takesPlace() accepts, so it needs a new
    // pass too.
    connect(this, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

bool ChildLayoutItem::takesPlace(QQuickItem* child) const {
    return (child->isVisible() || !isVisible()) && !child->inherits("QQuickRepeater");
}

std::vector<QQuickItem*> ChildLayoutItem::placedChildren() const {
    std::vector<QQuickItem*> children;
    for (QQuickItem* child : childItems()) {
        if (takesPlace(child)) {
            children.push_back(child);
        }
    }
    return children;
}

void ChildLayoutItem::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange && value.item) {
        QQuickItem* child = value.item;
        connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange && value.item) {
        // Drops all connections made on adding, so a child moved to another parent no longer
        // triggers this layout.
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void ChildLayoutItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height is ignored because a pass sets the implicit size and can thereby change the height
    // itself; reacting would schedule another pass for nothing.
    if (newGeometry.width() != oldGeometry.width()) {
        polish();
    }
}

void ChildLayoutItem::componentComplete() {
    QQuickItem::componentComplete();
    // Laid out at once, so that a parent reading the implicit size before the first
    // frame sees the real one.
    layoutChildren();
}

void ChildLayoutItem::updatePolish() {
    layoutChildren();
}

} // namespace lirm
