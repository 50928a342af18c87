/*
 * Draws a blurred rounded rectangle as a nine-patch whose texture is kept between frames. The
 * setters mark that texture stale through changed(), while a resize only asks for a repaint.
 * updatePaintNode() then compares the cached image's size and pixel ratio with what it needs, and
 * only on a difference calls blurredRoundedRect(), tints the mask and uploads it. The blur works
 * in device pixels, the node's bounds and padding in logical ones.
 */
#include "App/Views/Design/SoftShadow.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGNinePatchNode>
#include <QSGTexture>
#include <algorithm>
#include <cmath>
#include <vector>

namespace lirm {

namespace {

// One box pass of half-width r along rows (horizontal) or columns, in place.
void boxPass(std::vector<float>& values, int width, int height, int r, bool horizontal) {
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    std::vector<float> line(static_cast<std::size_t>(length));
    // The divisor is the full window width even at the ends, where part of the window lies outside
    // and adds nothing.
    const float scale = 1.0F / static_cast<float>(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> float& {
            return horizontal ? values[static_cast<std::size_t>(l * width + i)]
                              : values[static_cast<std::size_t>(i * width + l)];
        };
        // The pass writes its results over the input, so the sliding sum needs a copy of the old
        // values to subtract later.
        for (int i = 0; i < length; ++i) {
            line[static_cast<std::size_t>(i)] = at(i);
        }
        // Outside the image counts as empty, so the blur fades to nothing at its edges.
        float sum = 0;
        for (int i = 0; i <= std::min(r, length - 1); ++i) {
            sum += line[static_cast<std::size_t>(i)];
        }
        for (int i = 0; i < length; ++i) {
            at(i) = sum * scale;
            const int add = i + r + 1;
            const int remove = i - r;
            if (add < length) {
                sum += line[static_cast<std::size_t>(add)];
            }
            if (remove >= 0) {
                sum -= line[static_cast<std::size_t>(remove)];
            }
        }
    }
}

} // namespace

QImage blurredRoundedRect(QSize canvas, QRectF shape, qreal cornerRadius, qreal sigma) {
    QImage shapeImage(canvas, QImage::Format_ARGB32_Premultiplied);
    shapeImage.fill(Qt::transparent);
    {
        // The painter's block must close before the pixels are read below, so that drawing has
        // ended.
        QPainter painter(&shapeImage);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(shape, cornerRadius, cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    const int width = canvas.width();
    const int height = canvas.height();
    std::vector<float> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(shapeImage.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            values[static_cast<std::size_t>(y * width + x)] = static_cast<float>(qAlpha(row[x]));
        }
    }
    // Three box blurs of this half-width come close to a Gaussian of sigma.
    const int r =
        std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    // The variances of repeated blurs add up: three boxes of width 2r + 1 have ((2r + 1)^2 - 1) /
    // 4, which the formula for r sets equal to sigma squared. Sigma 2 gives 1.56, rounded to 2.
    // The lower bound of 1 means that even sigma 0 blurs a little.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(values, width, height, r, true);
        boxPass(values, width, height, r, false);
    }
    QImage mask(canvas, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        uchar* row = mask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Rounding in the running sums can leave a value slightly below 0 or above 255, which
            // must not reach the cast to uchar.
            row[x] =
                static_cast<uchar>(std::clamp(values[static_cast<std::size_t>(y * width + x)], 0.0F, 255.0F));
        }
    }
    return mask;
}

// Without this flag the scene graph does not call updatePaintNode().
SoftShadow::SoftShadow(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void SoftShadow::changed() {
    textureStale_ = true;
    emit shapeChanged();
    update();
}

void SoftShadow::setColor(const QColor& color) {
    if (color != color_) {
        color_ = color;
        changed();
    }
}

void SoftShadow::setRadius(qreal radius) {
    if (radius != radius_) {
        radius_ = radius;
        changed();
    }
}

void SoftShadow::setCornerRadius(qreal radius) {
    if (radius != cornerRadius_) {
        cornerRadius_ = radius;
        changed();
    }
}

void SoftShadow::setInset(qreal inset) {
    if (inset != inset_) {
        inset_ = inset;
        changed();
    }
}

void SoftShadow::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // The texture is not marked stale here: a card that grows beyond its corner squares keeps the
    // same image and is only stretched further.
    if (now.size() != before.size()) {
        update();
    }
}

QSGNode* SoftShadow::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
    if (color_.alpha() == 0 || width() <= 2 * inset_ || height() <= 2 * inset_ || window() == nullptr) {
        // Returning null does not free the old node, so it is deleted here. The next visible frame
        // arrives with a null node and builds a new one.
        delete node;
        return nullptr;
    }
    const qreal ratio = window()->effectiveDevicePixelRatio();
    // Away from the corners the blurred edge is the same all along it, so a long card's
    // shadow is a small one stretched. The blur reaches three box widths past the shape,
    // and the corner's curve its radius: that bounds the corner squares. A card smaller
    // than two of them gets its shadow at its own size.
    const int reach = static_cast<int>(std::ceil((inset_ + cornerRadius_) * ratio)) +
                      3 * static_cast<int>(std::ceil(radius_ * ratio)) + 2;
    const int wide = static_cast<int>(std::ceil(width() * ratio));
    const int tall = static_cast<int>(std::ceil(height() * ratio));
    // The extra pixel is the middle one that gets stretched. With inset 10, corner radius 12, blur
    // radius 4 and ratio 1, reach is 22 + 12 + 2 = 36, so a 400 by 60 item needs an image of 73 by
    // 60.
    const QSize small(std::min(wide, 2 * reach + 1), std::min(tall, 2 * reach + 1));
    auto* patch = static_cast<QSGNinePatchNode*>(node);
    if (patch == nullptr) {
        patch = window()->createNinePatchNode();
        // A new node has no texture yet, even if the cached image still matches.
        textureStale_ = true;
    }
    if (textureStale_ || image_.size() != small || imageRatio_ != ratio) {
        const QRectF shape(inset_ * ratio, inset_ * ratio, small.width() - 2 * inset_ * ratio,
                           small.height() - 2 * inset_ * ratio);
        const QImage mask = blurredRoundedRect(small, shape, cornerRadius_ * ratio, radius_ * ratio);
        image_ = QImage(small, QImage::Format_ARGB32_Premultiplied);
        image_.fill(color_);
        {
            QPainter alpha(&image_);
            // DestinationIn multiplies the filled colour by the mask's alpha, so the colour's own
            // alpha is kept as the shadow's peak strength.
            alpha.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            alpha.drawImage(0, 0, mask);
        }
        imageRatio_ = ratio;
        textureStale_ = false;
        // The node owns the texture and drops the one before.
        patch->setTexture(window()->createTextureFromImage(image_));
    }
    // The halving is in whole device pixels, and the division by ratio makes it logical: 73 pixels
    // give a padding of 36 at ratio 1 and 18 at ratio 2.
    const qreal left = (small.width() / 2) / ratio;
    const qreal top = (small.height() / 2) / ratio;
    patch->setBounds(QRectF(0, 0, width(), height()));
    patch->setDevicePixelRatio(ratio);
    patch->setPadding(left, top, left, top);
    // Applies the texture, bounds, ratio and padding set above, so it has to come after them.
    patch->update();
    return patch;
}

} // namespace lirm
