#pragma once
// `FillColumn`: stacks its visible children top to bottom with `spacing` between them,
// each as wide as the column and as tall as its implicit height; the column's implicit
// size is the widest child's implicit width and the sum of the heights. The cards, sheets
// and sections use it so that rows span their container without each row saying so.
#include "App/Views/Design/ChildLayoutItem.hpp"

namespace lirm {

class FillColumn : public ChildLayoutItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FillColumn(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void layoutChildren() override;

private:
    qreal spacing_ = 0;
};

} // namespace lirm
