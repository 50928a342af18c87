#pragma once
// The named colours every view draws with, in a light and a dark value each, and the
// QML singleton `Palette` that resolves them for the current appearance.
//
// The appearance is the one forced by `scheme` (the window's "appearance" setting), or,
// with `scheme` System, the desktop's: the portal's colour scheme, else the system
// palette (AppearanceWatcher). `accent` follows the desktop's accent colour the same
// way. A change of either re-announces every colour, so bound views redraw at once.
// Main thread only.
//
// QtQuick has a `Palette` type too, and the first import that names a type wins: every
// view imports Lirm before QtQuick, or reads QtQuick's Palette, whose colours are all
// undefined.
#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <string_view>

class QQmlEngine;
class QJSEngine;

namespace lirm {

class AppearanceWatcher;

enum class Appearance { light, dark };

// The sixteen colours with a light and a dark value, then accent,
// the two card shadows and the two fixed terminal colours.
enum class PaletteColor {
    canvas,
    surface,
    sunken,
    hover,
    selected,
    border,
    borderStrong,
    text,
    textSecondary,
    textTertiary,
    ink,
    onInk,
    green,
    orange,
    red,
    purple,
    accent,
    cardShadow,
    ambientShadow,
    terminalBackground,
    terminalForeground
};

inline constexpr std::size_t paletteColorCount = 21;

// The colour's name as views spell it ("borderStrong").
std::string_view paletteColorName(PaletteColor color);
// The colour for one appearance; `accent` is the desktop's accent colour, returned
// unchanged for PaletteColor::accent.
QColor paletteColor(PaletteColor color, Appearance appearance, const QColor& accent);
std::array<PaletteColor, paletteColorCount> allPaletteColors();

// The contrast ratio of two opaque colours as WCAG defines it, 1 to 21.
double contrastRatio(const QColor& one, const QColor& other);
// The label colour on a filled control: white while it keeps 4.5:1 on `fill`, else the
// near-black text colour (a light red or a light accent would make white unreadable).
QColor labelColorOn(const QColor& fill);

class Palette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Scheme scheme READ scheme WRITE setScheme NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor sunken READ sunken NOTIFY changed)
    Q_PROPERTY(QColor hover READ hover NOTIFY changed)
    Q_PROPERTY(QColor selected READ selected NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
    Q_PROPERTY(QColor ink READ ink NOTIFY changed)
    Q_PROPERTY(QColor onInk READ onInk NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor purple READ purple NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor cardShadow READ cardShadow NOTIFY changed)
    Q_PROPERTY(QColor ambientShadow READ ambientShadow NOTIFY changed)
    Q_PROPERTY(QColor terminalBackground READ terminalBackground CONSTANT)
    Q_PROPERTY(QColor terminalForeground READ terminalForeground CONSTANT)

public:
    enum class Scheme { System, Light, Dark };
    Q_ENUM(Scheme)

    // The process's palette, following AppearanceWatcher::shared(); made on first use.
    static Palette* shared();
    // QML's access to the shared palette; C++ keeps ownership.
    static Palette* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // A palette following `watcher` (which must outlive it).
    explicit Palette(AppearanceWatcher& watcher, QObject* parent = nullptr);

    Scheme scheme() const { return scheme_; }
    void setScheme(Scheme scheme);
    Appearance appearance() const;
    bool dark() const { return appearance() == Appearance::dark; }
    QColor color(PaletteColor name) const;

    // `color` with its alpha multiplied by `opacity` (a fill "at opacity 0.1").
    Q_INVOKABLE QColor faded(const QColor& color, qreal opacity) const;
    // labelColorOn for QML.
    Q_INVOKABLE QColor labelOn(const QColor& fill) const { return labelColorOn(fill); }

    QColor canvas() const { return color(PaletteColor::canvas); }
    QColor surface() const { return color(PaletteColor::surface); }
    QColor sunken() const { return color(PaletteColor::sunken); }
    QColor hover() const { return color(PaletteColor::hover); }
    QColor selected() const { return color(PaletteColor::selected); }
    QColor border() const { return color(PaletteColor::border); }
    QColor borderStrong() const { return color(PaletteColor::borderStrong); }
    QColor text() const { return color(PaletteColor::text); }
    QColor textSecondary() const { return color(PaletteColor::textSecondary); }
    QColor textTertiary() const { return color(PaletteColor::textTertiary); }
    QColor ink() const { return color(PaletteColor::ink); }
    QColor onInk() const { return color(PaletteColor::onInk); }
    QColor green() const { return color(PaletteColor::green); }
    QColor orange() const { return color(PaletteColor::orange); }
    QColor red() const { return color(PaletteColor::red); }
    QColor purple() const { return color(PaletteColor::purple); }
    QColor accent() const { return color(PaletteColor::accent); }
    QColor cardShadow() const { return color(PaletteColor::cardShadow); }
    QColor ambientShadow() const { return color(PaletteColor::ambientShadow); }
    QColor terminalBackground() const { return color(PaletteColor::terminalBackground); }
    QColor terminalForeground() const { return color(PaletteColor::terminalForeground); }

signals:
    void changed();

private:
    AppearanceWatcher& watcher_;
    Scheme scheme_ = Scheme::System;
};

} // namespace lirm
