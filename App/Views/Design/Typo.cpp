#include "App/Views/Design/Typo.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlEngine>

namespace lirm {

TypoMetrics typoMetrics(TypoStyle style) {
    switch (style) {
    case TypoStyle::largeTitle:
        return {"largeTitle", 26, QFont::DemiBold, false};
    case TypoStyle::title:
        return {"title", 15, QFont::DemiBold, false};
    case TypoStyle::section:
        return {"section", 13, QFont::DemiBold, false};
    case TypoStyle::body:
        return {"body", 13, QFont::Normal, false};
    case TypoStyle::bodyMedium:
        return {"bodyMedium", 13, QFont::Medium, false};
    case TypoStyle::small:
        return {"small", 12, QFont::Normal, false};
    case TypoStyle::caption:
        return {"caption", 11, QFont::Normal, false};
    case TypoStyle::mono:
        return {"mono", 12, QFont::Normal, true};
    case TypoStyle::monoMedium:
        return {"monoMedium", 12, QFont::Medium, true};
    }
    return {"body", 13, QFont::Normal, false};
}

namespace {

// The desktop's fixed font, as long as it is one: some font sets map it to a proportional
// face, and names and values must line up all the same. The style hint and the fixed pitch
// make Qt's matching pick a fixed-pitch face wherever the family does not settle it.
QFont fixedPitchFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFont(QStringLiteral("monospace"));
    }
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

} // namespace

QFont systemFont(int pixelSize, QFont::Weight weight, bool monospaced) {
    QFont font = monospaced ? fixedPitchFont() : QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont typoFont(TypoStyle style) {
    const TypoMetrics metrics = typoMetrics(style);
    return systemFont(metrics.pixelSize, metrics.weight, metrics.monospaced);
}

Typo::Typo() {
    for (std::size_t i = 0; i < allTypoStyles.size(); ++i) {
        fonts_[i] = typoFont(allTypoStyles[i]);
    }
}

Typo* Typo::shared() {
    static Typo* typo = new Typo();
    return typo;
}

Typo* Typo::create(QQmlEngine*, QJSEngine*) {
    Typo* typo = shared();
    QJSEngine::setObjectOwnership(typo, QJSEngine::CppOwnership);
    return typo;
}

QFont Typo::system(int pixelSize, int weight) const {
    return systemFont(pixelSize, static_cast<QFont::Weight>(weight));
}

} // namespace lirm
