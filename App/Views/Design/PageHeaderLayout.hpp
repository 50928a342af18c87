#pragma once
// `PageHeaderLayout`: lays out its first three children, the title, the actions row and
// the optional subtitle, by PageHeaderGeometry at its own width. Its implicit width is
// 760, the width it takes when none is set. Children beyond the third are not placed.
#include "App/Views/Design/ChildLayoutItem.hpp"

namespace lirm {

class PageHeaderLayout : public ChildLayoutItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal gap READ gap WRITE setGap NOTIFY gapChanged)
    Q_PROPERTY(bool actionsWrapped READ actionsWrapped NOTIFY actionsWrappedChanged)

public:
    explicit PageHeaderLayout(QQuickItem* parent = nullptr);

    qreal gap() const { return gap_; }
    void setGap(qreal gap);
    bool actionsWrapped() const { return actionsWrapped_; }

signals:
    void gapChanged();
    void actionsWrappedChanged();

protected:
    void layoutChildren() override;

private:
    qreal gap_ = 16;
    bool actionsWrapped_ = false;
};

} // namespace lirm
