#include "App/Views/Design/DesignTypes.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace lirm;

namespace {

std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& source, std::string& errors) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("file:///probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    errors = component.errorString().toStdString();
    return object;
}

} // namespace

// The linker may drop the generated registration from the static library: every C++
// type must still be reachable from QML, the singletons with their values.
TEST(QmlTypes, EveryCppTypeIsCreatableFromQml) {
    registerQmlTypes();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::string errors;
    const std::unique_ptr<QObject> object = create(engine, R"(
        import Lirm
        import QtQuick
        Item {
            property color canvas: Palette.canvas
            property int body: Typo.body.pixelSize
            property string letter: MonogramText.letter("ßx")
            property bool clipboard: typeof Clipboard.setText === "function"
            FlowLayout { objectName: "flow" }
            FillColumn { objectName: "column" }
            PageHeaderLayout { objectName: "header" }
            SymbolIcon { objectName: "icon"; name: "xmark" }
            SoftShadow { objectName: "shadow" }
        })",
                                                   errors);
    ASSERT_TRUE(object) << errors;
    EXPECT_TRUE(object->property("canvas").value<QColor>().isValid());
    EXPECT_EQ(object->property("body").toInt(), 13);
    EXPECT_EQ(object->property("letter").toString(), QStringLiteral("SS"));
    EXPECT_TRUE(object->property("clipboard").toBool());
    for (const char* name : {"flow", "column", "header", "icon", "shadow"}) {
        EXPECT_NE(object->findChild<QQuickItem*>(QString::fromLatin1(name)), nullptr) << name;
    }
    auto* icon = object->findChild<QQuickItem*>(QStringLiteral("icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->property("found").toBool()) << "the theme's xmark icon";
}

// QtQuick has a `Palette` type of its own, and in Qt 6.4 the first import that has a name
// wins: a view importing QtQuick before Lirm reads QtQuick's Palette, whose colours are all
// undefined (and whose compiled bindings can spin). Every view imports Lirm first.
TEST(QmlTypes, ViewsImportLirmBeforeQtQuick) {
    registerQmlTypes();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::string errors;
    const auto shadowed =
        create(engine, "import QtQuick\nimport Lirm\nQtObject { property var c: Palette.canvas }", errors);
    ASSERT_TRUE(shadowed) << errors;
    EXPECT_FALSE(shadowed->property("c").value<QColor>().isValid())
        << "QtQuick's Palette no longer shadows ours";

    const std::filesystem::path views = std::filesystem::path(LIRM_TEST_FIXTURES) / "../../App/Views";
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(views)) {
        if (entry.path().extension() != ".qml") {
            continue;
        }
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        const std::string source = text.str();
        const auto lirm = source.find("import Lirm\n");
        const auto quick = source.find("import QtQuick");
        if (lirm != std::string::npos && quick != std::string::npos) {
            EXPECT_LT(lirm, quick) << entry.path();
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}
