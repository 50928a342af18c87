#pragma once
// The type scale: nine text styles, each the system font at a size in logical pixels,
// a weight and, for the two code styles, the system's monospaced family; and the QML
// singleton `Typo` that hands them to views (`font: Typo.body`). Main thread only.
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <string_view>

class QQmlEngine;
class QJSEngine;

namespace lirm {

enum class TypoStyle { largeTitle, title, section, body, bodyMedium, small, caption, mono, monoMedium };

struct TypoMetrics {
    std::string_view name;
    int pixelSize;
    QFont::Weight weight;
    bool monospaced;
};

inline constexpr std::array<TypoStyle, 9> allTypoStyles{
    TypoStyle::largeTitle, TypoStyle::title,      TypoStyle::section,
    TypoStyle::body,       TypoStyle::bodyMedium, TypoStyle::small,
    TypoStyle::caption,    TypoStyle::mono,       TypoStyle::monoMedium};

TypoMetrics typoMetrics(TypoStyle style);
// The system font (or the system's fixed-pitch font) at a pixel size and weight.
QFont systemFont(int pixelSize, QFont::Weight weight, bool monospaced = false);
QFont typoFont(TypoStyle style);

class Typo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont largeTitle READ largeTitle CONSTANT)
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont section READ section CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont small READ small CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont mono READ mono CONSTANT)
    Q_PROPERTY(QFont monoMedium READ monoMedium CONSTANT)

public:
    static Typo* shared();
    static Typo* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    QFont largeTitle() const { return fonts_[0]; }
    QFont title() const { return fonts_[1]; }
    QFont section() const { return fonts_[2]; }
    QFont body() const { return fonts_[3]; }
    QFont bodyMedium() const { return fonts_[4]; }
    QFont small() const { return fonts_[5]; }
    QFont caption() const { return fonts_[6]; }
    QFont mono() const { return fonts_[7]; }
    QFont monoMedium() const { return fonts_[8]; }

    // A system font outside the scale (a pill's 11 medium, an icon's 28), for the few
    // components whose sizes are their own. `weight` is a QFont/Font weight (400 regular).
    Q_INVOKABLE QFont system(int pixelSize, int weight = QFont::Normal) const;

private:
    Typo();
    std::array<QFont, allTypoStyles.size()> fonts_;
};

} // namespace lirm
