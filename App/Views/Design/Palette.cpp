/*
 * Resolves each named colour from one table of light and dark values, with the accent supplied
 * from outside. A read goes from a Palette getter through color(), which asks appearance() for the
 * mode and the watcher for the accent, and ends in the free function paletteColor(). Palette
 * caches no colours, so a change needs only the changed() signal for bindings to read again. The
 * contrast functions work on plain colours and need no Palette.
 */
#include "App/Views/Design/Palette.hpp"

#include "App/Views/Design/AppearanceWatcher.hpp"

#include <QJSEngine>
#include <QQmlEngine>
#include <algorithm>
#include <cmath>

namespace lirm {

namespace {

// A row's position in the table must equal its enum value, because entry() indexes by that value
// and does not search by name. The alphas stand apart because QColor::fromRgb ignores the alpha
// bits of a QRgb.
struct Entry {
    PaletteColor name;
    std::string_view key;
    QRgb light;
    QRgb dark;
    float lightAlpha = 1;
    float darkAlpha = 1;
};

// The shadows are black at a few percent in light mode and fully transparent in dark
// mode, so cards lose their shadows there. The accent's row is a placeholder; its value
// comes from the desktop.
constexpr std::array<Entry, paletteColorCount> entries{{
    {PaletteColor::canvas, "canvas", 0xFAFAFA, 0x0B0B0D},
    {PaletteColor::surface, "surface", 0xFFFFFF, 0x17171B},
    {PaletteColor::sunken, "sunken", 0xF4F5F7, 0x131317},
    {PaletteColor::hover, "hover", 0xEEF0F3, 0x222228},
    {PaletteColor::selected, "selected", 0xE7E9EE, 0x2A2A31},
    {PaletteColor::border, "border", 0xE5E7EB, 0x26262C},
    {PaletteColor::borderStrong, "borderStrong", 0xD4D8DF, 0x36363E},
    {PaletteColor::text, "text", 0x0B0B0D, 0xEDEDF0},
    {PaletteColor::textSecondary, "textSecondary", 0x5C616B, 0xA0A3AD},
    {PaletteColor::textTertiary, "textTertiary", 0x6B7079, 0x8B8E98},
    {PaletteColor::ink, "ink", 0x0B0B0D, 0xEDEDF0},
    {PaletteColor::onInk, "onInk", 0xFAFAFA, 0x0B0B0D},
    {PaletteColor::green, "green", 0x1E8A4C, 0x4ADE80},
    {PaletteColor::orange, "orange", 0xC0650E, 0xFBBF24},
    {PaletteColor::red, "red", 0xCF3A3A, 0xF87171},
    {PaletteColor::purple, "purple", 0x7C4DDB, 0xB79CFA},
    {PaletteColor::accent, "accent", 0, 0},
    {PaletteColor::cardShadow, "cardShadow", 0x000000, 0x000000, 0.05F, 0},
    {PaletteColor::ambientShadow, "ambientShadow", 0x000000, 0x000000, 0.04F, 0},
    {PaletteColor::terminalBackground, "terminalBackground", 0x141416, 0x141416},
    {PaletteColor::terminalForeground, "terminalForeground", 0xE4E4E7, 0xE4E4E7},
}};

const Entry& entry(PaletteColor color) {
    // A value outside the enum makes at() throw instead of reading past the table.
    return entries.at(static_cast<std::size_t>(color));
}

// Undoes the sRGB transfer curve for one channel in 0 to 1, so that luminance() adds up linear
// light. For 0x0B, 11 / 255 = 0.043 is just above the linear part and gives about 0.0033.
double channel(float value) {
    const double v = value;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    // The weights add up to 1, so black gives 0 and white 1. Alpha plays no part.
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

std::string_view paletteColorName(PaletteColor color) {
    return entry(color).key;
}

QColor paletteColor(PaletteColor color, Appearance appearance, const QColor& accent) {
    if (color == PaletteColor::accent) {
        return accent;
    }
    const Entry& e = entry(color);
    const bool dark = appearance == Appearance::dark;
    QColor value = QColor::fromRgb(dark ? e.dark : e.light);
    value.setAlphaF(dark ? e.darkAlpha : e.lightAlpha);
    return value;
}

std::array<PaletteColor, paletteColorCount> allPaletteColors() {
    std::array<PaletteColor, paletteColorCount> all{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        all[i] = entries[i].name;
    }
    return all;
}

double contrastRatio(const QColor& one, const QColor& other) {
    const double a = luminance(one);
    const double b = luminance(other);
    // Taking the larger value on top makes the order of the arguments irrelevant. The 0.05 keeps
    // the divisor above zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor labelColorOn(const QColor& fill) {
    const QColor white(Qt::white);
    // White passes while the fill's luminance is at most 1.05 / 4.5 - 0.05, about 0.183. The light
    // red 0xCF3A3A (about 0.17) gets white, the dark red 0xF87171 (about 0.33) the dark text.
    if (contrastRatio(white, fill) >= 4.5) {
        return white;
    }
    return QColor::fromRgb(entry(PaletteColor::text).light);
}

Palette* Palette::shared() {
    static Palette* palette = new Palette(*AppearanceWatcher::shared());
    return palette;
}

Palette* Palette::create(QQmlEngine*, QJSEngine*) {
    Palette* palette = shared();
    // Without this the QML engine would own the singleton and delete it, while shared() goes on
    // returning the same pointer.
    QJSEngine::setObjectOwnership(palette, QJSEngine::CppOwnership);
    return palette;
}

Palette::Palette(AppearanceWatcher& watcher, QObject* parent) : QObject(parent), watcher_(watcher) {
    // Forwarded even when the scheme is forced, since the accent still comes from the watcher.
    connect(&watcher_, &AppearanceWatcher::changed, this, [this] { emit changed(); });
}

void Palette::setScheme(Scheme scheme) {
    if (scheme == scheme_) {
        return;
    }
    scheme_ = scheme;
    emit changed();
}

Appearance Palette::appearance() const {
    switch (scheme_) {
    case Scheme::Light:
        return Appearance::light;
    case Scheme::Dark:
        return Appearance::dark;
    case Scheme::System:
        break;
    }
    return watcher_.dark() ? Appearance::dark : Appearance::light;
}

QColor Palette::color(PaletteColor name) const {
    return paletteColor(name, appearance(), watcher_.accent());
}

QColor Palette::faded(const QColor& color, qreal opacity) const {
    QColor result = color;
    result.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return result;
}

} // namespace lirm
