#pragma once
// `FlowLayout`: places its children at their implicit sizes in rows that wrap at its
// width (FlowGeometry). Its implicit width is 600, the width it takes when none is set;
// its implicit height is that of all rows at its width.
#include "App/Views/Design/ChildLayoutItem.hpp"

namespace lirm {

class FlowLayout : public ChildLayoutItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlowLayout(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void layoutChildren() override;

private:
    qreal spacing_ = 8;
};

} // namespace lirm
