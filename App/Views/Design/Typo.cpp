#include "App/Views/Design/Typo.hpp"

#include <QFontDatabase>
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

QFont systemFont(int pixelSize, QFont::Weight weight, bool monospaced) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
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
