#include "App/Views/Design/PageHeaderLayout.hpp"

#include "App/Views/Design/PageHeaderGeometry.hpp"

#include <algorithm>

namespace lirm {

PageHeaderLayout::PageHeaderLayout(QQuickItem* parent) : ChildLayoutItem(parent) {
    setImplicitWidth(760);
}

void PageHeaderLayout::setGap(qreal gap) {
    if (gap == gap_) {
        return;
    }
    gap_ = gap;
    emit gapChanged();
    polish();
}

void PageHeaderLayout::layoutChildren() {
    // The three places go by position among all children, so that hiding the actions
    // row (an empty one is zero wide anyway) never moves the subtitle into its place.
    const QList<QQuickItem*> children = childItems();
    if (children.isEmpty()) {
        setImplicitHeight(0);
        return;
    }
    QQuickItem* title = children.value(0);
    QQuickItem* actions = children.value(1);
    QQuickItem* subtitle = children.value(2);
    const auto idealSize = [this](QQuickItem* item) {
        return item && takesPlace(item) ? QSizeF(item->implicitWidth(), item->implicitHeight()) : QSizeF();
    };
    std::function<QSizeF(qreal)> measureSubtitle;
    if (subtitle && takesPlace(subtitle)) {
        // A wrapping text keeps its one-line width as its implicit width and grows in
        // height once it is given a narrower width.
        measureSubtitle = [subtitle](qreal offered) {
            const qreal subtitleWidth = std::min(subtitle->implicitWidth(), offered);
            subtitle->setWidth(subtitleWidth);
            return QSizeF(subtitleWidth, subtitle->implicitHeight());
        };
    }
    const PageHeaderGeometry geometry =
        pageHeaderGeometry(width(), gap_, idealSize(title), idealSize(actions), measureSubtitle);
    const auto place = [](QQuickItem* item, const QRectF& rect) {
        if (item) {
            item->setPosition(rect.topLeft());
            item->setSize(rect.size());
        }
    };
    place(title, geometry.title);
    place(actions, geometry.actions);
    if (geometry.subtitle) {
        place(subtitle, *geometry.subtitle);
    }
    setImplicitHeight(geometry.size.height());
    if (geometry.actionsWrapped != actionsWrapped_) {
        actionsWrapped_ = geometry.actionsWrapped;
        emit actionsWrappedChanged();
    }
}

} // namespace lirm
