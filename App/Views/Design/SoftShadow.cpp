#include "App/Views/Design/SoftShadow.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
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
    const float scale = 1.0F / static_cast<float>(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> float& {
            return horizontal ? values[static_cast<std::size_t>(l * width + i)]
                              : values[static_cast<std::size_t>(i * width + l)];
        };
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
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(values, width, height, r, true);
        boxPass(values, width, height, r, false);
    }
    QImage mask(canvas, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        uchar* row = mask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x] =
                static_cast<uchar>(std::clamp(values[static_cast<std::size_t>(y * width + x)], 0.0F, 255.0F));
        }
    }
    return mask;
}

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &QQuickItem::widthChanged, this, [this] { maskValid_ = false; });
    connect(this, &QQuickItem::heightChanged, this, [this] { maskValid_ = false; });
}

void SoftShadow::changed() {
    maskValid_ = false;
    emit shapeChanged();
    update();
}

void SoftShadow::setColor(const QColor& color) {
    if (color != color_) {
        color_ = color;
        emit shapeChanged();
        update();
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

void SoftShadow::paint(QPainter* painter) {
    if (color_.alpha() == 0 || width() <= 2 * inset_ || height() <= 2 * inset_) {
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                       static_cast<int>(std::ceil(height() * ratio)));
    if (!maskValid_ || maskSize_ != pixels) {
        const QRectF shape(inset_ * ratio, inset_ * ratio, (width() - 2 * inset_) * ratio,
                           (height() - 2 * inset_) * ratio);
        mask_ = blurredRoundedRect(pixels, shape, cornerRadius_ * ratio, radius_ * ratio);
        maskSize_ = pixels;
        maskValid_ = true;
    }
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color_);
    {
        QPainter alpha(&shadow);
        alpha.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        alpha.drawImage(0, 0, mask_);
    }
    shadow.setDevicePixelRatio(ratio);
    painter->drawImage(QRectF(0, 0, width(), height()), shadow);
}

} // namespace lirm
