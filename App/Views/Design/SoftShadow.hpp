#pragma once
// `SoftShadow`: the blurred shadow of a rounded rectangle, for the card shadows of
// `Elevated` (QML has no blur without extra modules). The rectangle is the item's own
// rectangle less `inset` on every side, which leaves room for the blur to spread; the
// blur is Gaussian with a standard deviation of `radius`. A transparent colour (the
// dark appearance's shadows) draws nothing. However large the card, the blur is made
// once at the size of its corners and stretched by the scene graph as a nine-patch.
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace lirm {

// The alpha mask of a rounded rectangle of `shape` inside an image of `canvas`, blurred
// by three box passes approximating a Gaussian of `sigma` (Format_Alpha8).
QImage blurredRoundedRect(QSize canvas, QRectF shape, qreal cornerRadius, qreal sigma);

class SoftShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal inset READ inset WRITE setInset NOTIFY shapeChanged)

public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    qreal inset() const { return inset_; }
    void setInset(qreal inset);

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

signals:
    void shapeChanged();

private:
    void changed();

    QColor color_ = Qt::transparent;
    qreal radius_ = 1;
    qreal cornerRadius_ = 0;
    qreal inset_ = 0;
    // The shadow at the size of its corners, and whether the texture made from it is stale.
    QImage image_;
    qreal imageRatio_ = 0;
    bool textureStale_ = true;
};

} // namespace lirm
