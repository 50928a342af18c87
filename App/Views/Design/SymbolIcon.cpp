/*
 * Paints a theme icon in a single colour. setName() looks the icon up once and keeps it, and
 * paint() renders it at device resolution, replaces its colours and draws it centred. Size only
 * sets the implicit size; what is painted follows the item's actual width and height.
 */
#include "App/Views/Design/SymbolIcon.hpp"

#include "App/Views/Design/SymbolNames.hpp"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace lirm {

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(edgeFor(size_), edgeFor(size_));
}

qreal SymbolIcon::edgeFor(qreal size) {
    // Rounded to whole logical pixels: the default size 13 gives 17.33, so 17.
    return std::round(size * 4.0 / 3.0);
}

void SymbolIcon::setName(const QString& name) {
    if (name == name_) {
        return;
    }
    name_ = name;
    // The icon is replaced before the signal, because `found` reads it and shares nameChanged.
    icon_ = name.isEmpty() ? QIcon() : symbolIcon(name);
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    emit colorChanged();
    update();
}

void SymbolIcon::setSize(qreal size) {
    if (size == size_) {
        return;
    }
    size_ = size;
    setImplicitSize(edgeFor(size), edgeFor(size));
    emit sizeChanged();
    update();
}

void SymbolIcon::paint(QPainter* painter) {
    if (icon_.isNull()) {
        return;
    }
    const qreal edge = std::min(width(), height());
    if (edge <= 0) {
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so that the image is not coarser than the screen: an edge of 17 at ratio 1.25
    // takes 22 pixels.
    const int pixels = static_cast<int>(std::ceil(edge * ratio));
    // Symbolic icons come in one theme colour; only their shape is kept.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter tint(&image);
        icon_.paint(&tint, QRect(0, 0, pixels, pixels));
        // SourceIn keeps the alpha already drawn and takes the colour from the fill, so soft edges
        // survive.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), color_);
    }
    image.setDevicePixelRatio(ratio);
    const QRectF target((width() - edge) / 2, (height() - edge) / 2, edge, edge);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image);
}

} // namespace lirm
