#pragma once
// The base of the design system's layouts written in C++: an item that places its child
// items itself and lays them out again (at the next polish) whenever a child comes or
// goes, changes its implicit size or visibility, or the item's own width changes.
// Main thread only.
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace lirm {

class ChildLayoutItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit ChildLayoutItem(QQuickItem* parent = nullptr);

protected:
    // Places the children and sets the implicit size; called from updatePolish.
    virtual void layoutChildren() = 0;
    // The children in order, without hidden items and without repeaters (which make
    // items but take no place themselves).
    std::vector<QQuickItem*> placedChildren() const;
    // Whether a child takes its place. Only an item's effective visibility is public, and
    // inside a hidden layout every child reads as hidden: there all children count, so
    // that a hidden layout (a shut section) still knows its natural size.
    bool takesPlace(QQuickItem* child) const;

    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;
};

} // namespace lirm
