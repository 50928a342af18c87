/*
 * Tests the terminal dock at three depths: the drag arithmetic on a bare model, the model's rows
 * and selection over a real hub, and the QML dock in a window. Tabs run short shell scripts, so
 * the tests wait for process states before they check rows. The view tests send mouse events to
 * the window and then read the tabs' screen items, which belong to the tabs and move in and out of
 * the dock as it is built and destroyed.
 */
#include "App/Terminal/TerminalDockModel.hpp"

#include "App/Model/AppModel.hpp"
#include "App/Shell/HubAccess.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalScreenHost.hpp"
#include "App/Views/Design/DesignTypes.hpp"
#include "App/Views/Design/Palette.hpp"

#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::runFor;
using test::runUntil;

// Each drag starts from the height at its start; the height stays within 140...620.
TEST(TerminalDockDrag, ClampsAndStartsEachDragFromTheCurrentHeight) {
    struct Step {
        double current;     // the dock's height when the move arrives
        double translation; // since the drag began, down positive
        bool ends;          // the drag ends after this move
        double expected;
    };
    // The third row shows why the start height matters. At 310 with a translation of -20 the
    // result is 300 + 20 = 320, because the translation counts from the drag's start at 300;
    // adding it to the current height would give 330. After the drag ends at 330, a translation of
    // 5 gives 325.
    const std::vector<Step> steps = {
        {260, -1000, false, 620}, {620, -2000, true, 620}, // far up stops at 620
        {620, 1000, true, 140},                            // far down stops at 140
        {300, -10, false, 310},   {310, -20, false, 320},  // one drag: from 300 throughout
        {320, -30, true, 330},    {330, 5, true, 325},     // a new drag starts from 330
    };
    TerminalDockModel model;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.current) + " " + std::to_string(step.translation));
        EXPECT_EQ(model.dragTo(step.current, step.translation), step.expected);
        // Until endDrag is called, the model keeps the height from the drag's first move and
        // ignores the current height passed with later ones.
        if (step.ends) {
            model.endDrag();
        }
    }
}

class TerminalDock : public test::RequestHubTest {
protected:
    TerminalDock() {
        // Software rendering lets the windows of the derived fixture draw without a GPU. The
        // choice has to be made before a window sets up its renderer, so the base constructor
        // makes it.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        hub().model().setShowTerminals(true);
        model.setServices(&hub());
    }
    // Clears the hub that the view fixture registers, so QML cannot reach one that is about to be
    // destroyed.
    ~TerminalDock() override { HubAccess::use(nullptr); }

    TerminalManager& terminals() { return hub().terminals(); }

    TerminalTab* open(const std::string& title, const std::string& script) {
        return terminals().open(title, script, {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}});
    }

    // Reads the titles through the model's role, as a QML delegate would, and not from the tabs,
    // so a missed row update shows up here.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out.push_back(
                model.data(model.index(row), TerminalDockModel::TitleRole).toString().toStdString());
        }
        return out;
    }

    TerminalDockModel model;
};

TEST_F(TerminalDock, ChipsFollowTheTabsAndTheSelection) {
    TerminalTab* first = open("first", "sleep 30");
    TerminalTab* second = open("second", "sleep 30");
    EXPECT_EQ(titles(), (std::vector<std::string>{"first", "second"}));
    // Opening a tab also selects it, so the second is current without a select call.
    EXPECT_EQ(model.selectedTab(), second);
    EXPECT_TRUE(model.data(model.index(1), TerminalDockModel::SelectedRole).toBool());

    model.select(first);
    EXPECT_EQ(model.selectedTab(), first);
    EXPECT_TRUE(model.data(model.index(0), TerminalDockModel::SelectedRole).toBool());
    EXPECT_FALSE(model.data(model.index(1), TerminalDockModel::SelectedRole).toBool());

    second->setTitle("renamed");
    // The model has to follow a title changed on the tab itself, not just tabs that come and go.
    EXPECT_EQ(titles(), (std::vector<std::string>{"first", "renamed"}));

    // Closing the selected chip moves the selection to the last tab left, and the
    // process of the other tab keeps running.
    model.close(first);
    EXPECT_EQ(titles(), (std::vector<std::string>{"renamed"}));
    EXPECT_EQ(model.selectedTab(), second);
    EXPECT_TRUE(second->running());
    EXPECT_TRUE(hub().model().showTerminals());

    // The last one closed with its chip hides the dock.
    model.close(second);
    // Closing the last tab by its chip leaves no selection and hides the dock, in contrast to
    // closeFinished() in the next test.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.selectedTab(), nullptr);
    EXPECT_FALSE(hub().model().showTerminals());
}

TEST_F(TerminalDock, CloseFinishedClosesOnlyFinishedTabsAndKeepsTheDock) {
    EXPECT_FALSE(model.canCloseFinished()) << "no tab";
    // Both finished tabs exit with a non-zero code. Auto-close is on by default, and the test
    // needs these tabs to stay in the list after their processes end.
    open("done 1", "exit 1");
    open("running", "sleep 30");
    EXPECT_FALSE(model.canCloseFinished()) << "while every tab runs";
    open("done 2", "exit 2");
    // The two scripts can end in either order, so both are awaited before closing; otherwise
    // closeFinished() could meet a tab that is still running.
    ASSERT_TRUE(runUntil([&] { return model.canCloseFinished() && !terminals().tabs()[2]->running(); }));
    ASSERT_TRUE(runUntil([&] { return !terminals().tabs()[0]->running(); }));

    std::vector<std::string> closed;
    // The signal comes before the row disappears, so its title can still be read. Just the first
    // index is recorded, which fits rows removed one at a time; a removal of a longer range would
    // show up as a missing title.
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model,
                     [&](const QModelIndex&, int first, int) { closed.push_back(titles()[first]); });
    model.closeFinished();
    EXPECT_EQ(closed, (std::vector<std::string>{"done 1", "done 2"}));
    EXPECT_EQ(titles(), (std::vector<std::string>{"running"}));
    EXPECT_FALSE(model.canCloseFinished());

    // Even when it leaves no tab, "Close finished" does not hide the dock.
    terminals().tabs()[0]->view()->terminate();
    // A terminated process counts as finished too, which leaves a list with nothing but finished
    // tabs.
    ASSERT_TRUE(runUntil([&] { return model.canCloseFinished(); }));
    model.closeFinished();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(hub().model().showTerminals());
}

TEST_F(TerminalDock, AutoCloseIsStoredAsABoolean) {
    EXPECT_TRUE(model.autoClose());
    model.setAutoClose(false);
    EXPECT_FALSE(model.autoClose());
    EXPECT_TRUE(defaults.contains("terminals.autoClose"));
    // The fallback passed here is true, so reading false proves that a value was stored and not
    // merely assumed.
    EXPECT_FALSE(defaults.getBool("terminals.autoClose", true));
    EXPECT_FALSE(terminals().autoClose());
}

// The dock as the window shows it: QML over this hub.
class TerminalDockView : public TerminalDock {
protected:
    // The types, the import path and the hub must be in place before makeDock() loads the QML that
    // uses them. Waiting for exposure matters because focus and rendering checks need a window
    // that is really shown.
    TerminalDockView() {
        registerQmlTypes();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        HubAccess::use(&hub());
        window.resize(900, 320);
        window.show();
        runUntil([&] { return window.isExposed(); });
    }
    ~TerminalDockView() override {
        dock.reset();
        // The tabs' items must leave the window before it goes.
        for (TerminalTab* tab : terminals().tabs()) {
            // Clears the visual parent, so an item still attached to the window is not caught in
            // the window's teardown while its tab owns it.
            tab->screen()->setParentItem(nullptr);
        }
    }

    // A dock filling the window, `dockHeight` bound to nothing.
    QQuickItem* makeDock() {
        // The QML comes from a string, so a component that fails to load gives a null item. The
        // expectation then prints the component's errors, and callers assert on the result before
        // using it.
        QQmlComponent component(&engine);
        component.setData("import Lirm\nimport QtQuick\nTerminalDock { dockHeight: 300 }\n",
                          QUrl(QStringLiteral("file:///dock.qml")));
        auto* item = qobject_cast<QQuickItem*>(component.create());
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        if (item != nullptr) {
            item->setParentItem(window.contentItem());
            item->setWidth(window.width());
        }
        // The fixture owns the dock, and resetting this pointer is how the tests hide it. An
        // earlier dock is destroyed only here, after the new one has been created.
        dock.reset(item);
        return item;
    }

    // By objectName among the dock's items (a Repeater's delegates are no QObject children).
    template <typename T = QQuickItem> T* find(const std::string& name) {
        // Walks the visual tree with an explicit stack, depth first. An item whose name matches
        // but whose type does not is passed over and its children are still searched; without a
        // dock the result is null.
        std::vector<QQuickItem*> pending{dock.get()};
        while (!pending.empty()) {
            QQuickItem* item = pending.back();
            pending.pop_back();
            if (item == nullptr) {
                continue;
            }
            if (item->objectName().toStdString() == name) {
                if (auto* typed = qobject_cast<T*>(item)) {
                    return typed;
                }
            }
            const QList<QQuickItem*> children = item->childItems();
            pending.insert(pending.end(), children.begin(), children.end());
        }
        return nullptr;
    }

    void press(QEvent::Type type, QPointF scene) {
        // A move has no button that caused it, but the left button is still held; a release names
        // the left button but holds none. Drag handling relies on this difference.
        QMouseEvent event(type, scene, scene, window.mapToGlobal(scene),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }

    // Members are destroyed in reverse order, so the dock would go before the window and the
    // window before the engine that its QML items depend on.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> dock;
};

TEST_F(TerminalDockView, ShowsTheSelectedTabsOwnTerminalAcrossHideAndShow) {
    TerminalTab* first = open("first", "echo first-marker; sleep 30");
    TerminalTab* second = open("second", "echo second-marker; sleep 30");
    ASSERT_TRUE(
        runUntil([&] { return first->view()->screenText().find("first-marker") != std::string::npos; }));

    ASSERT_NE(makeDock(), nullptr);
    auto* host = find<TerminalScreenHost>("terminalHost");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->screen(), second->screen());
    EXPECT_FALSE(find("noTerminals")->isVisible());
    // A guarded pointer, so the checks after the dock is gone can tell a surviving item from a
    // deleted one.
    QPointer<TerminalScreenItem> item = second->screen();
    EXPECT_EQ(item->window(), &window);
    EXPECT_GT(item->width(), 100);
    EXPECT_TRUE(runUntil([&] { return item->hasActiveFocus(); }));

    // Another chip: the other tab's item, the first one's process untouched.
    auto* chip = find("chip-" + first->id().toString(QUuid::WithoutBraces).toStdString());
    ASSERT_NE(chip, nullptr);
    // Gives the layout time to place the chips; a position mapped earlier could miss the chip.
    runFor(50ms);
    // The press lands near the chip's left edge, at mid height, and so stays away from controls
    // further right.
    const QPointF chipCentre = chip->mapToScene(QPointF(8, chip->height() / 2));
    press(QEvent::MouseButtonPress, chipCentre);
    press(QEvent::MouseButtonRelease, chipCentre);
    EXPECT_EQ(terminals().selected(), first);
    EXPECT_EQ(host->screen(), first->screen());
    // Being replaced takes the item out of the window altogether instead of hiding it there, while
    // its process goes on.
    EXPECT_EQ(item->window(), nullptr);
    EXPECT_TRUE(second->running());

    // Hidden (the dock destroyed) and shown again: the same items, the same screens.
    dock.reset();
    // The dock's destruction must not take the tab's item with it. The item is merely detached,
    // and the next dock picks up the same object with its text intact.
    ASSERT_TRUE(item);
    EXPECT_EQ(first->screen()->parentItem(), nullptr);
    model.select(second);
    ASSERT_NE(makeDock(), nullptr);
    EXPECT_EQ(find<TerminalScreenHost>("terminalHost")->screen(), item.data());
    EXPECT_EQ(item->window(), &window);
    EXPECT_NE(second->view()->screenText().find("second-marker"), std::string::npos);
}

TEST_F(TerminalDockView, DraggingTheHandleResizesWithinTheLimits) {
    open("tab", "sleep 30");
    QQuickItem* view = makeDock();
    ASSERT_NE(view, nullptr);
    QQuickItem* handle = find("dockHandle");
    ASSERT_NE(handle, nullptr);
    runFor(50ms);
    const QPointF start = handle->mapToScene(QPointF(handle->width() / 2, 4));
    press(QEvent::MouseButtonPress, start);
    // The dock starts at 300, so 40 pixels up gives 340. The next move is measured from the press
    // again: 300 + 1000 is cut to 620.
    press(QEvent::MouseMove, start + QPointF(0, -40));
    EXPECT_EQ(view->property("dockHeight").toDouble(), 340);
    press(QEvent::MouseMove, start + QPointF(0, -1000));
    EXPECT_EQ(view->property("dockHeight").toDouble(), 620);
    press(QEvent::MouseButtonRelease, start + QPointF(0, -1000));
    EXPECT_EQ(view->height(), 620);

    // The handle has moved with the dock's top edge, so its position is mapped anew. This second
    // drag starts from 620, and 2000 pixels down stops at 140.
    const QPointF again = handle->mapToScene(QPointF(handle->width() / 2, 4));
    press(QEvent::MouseButtonPress, again);
    press(QEvent::MouseMove, again + QPointF(0, 2000));
    press(QEvent::MouseButtonRelease, again + QPointF(0, 2000));
    EXPECT_EQ(view->property("dockHeight").toDouble(), 140);
}

TEST_F(TerminalDockView, ReadsNoTerminalsWithoutATab) {
    ASSERT_NE(makeDock(), nullptr);
    EXPECT_TRUE(find("noTerminals")->isVisible());
    EXPECT_FALSE(find("terminalHost")->isVisible());
    EXPECT_FALSE(find("closeFinished")->isEnabled());
}

// Renders the dock with live tabs in both appearances; with LIRM_SCREENSHOTS set to a
// folder (scripts/screenshots does), the pictures are kept there as dock-<appearance>.png.
TEST_F(TerminalDockView, RendersInBothAppearances) {
    // Optional: without the variable the test still renders and checks both images, but writes
    // nothing.
    const char* folder = std::getenv("LIRM_SCREENSHOTS");
    // The script mixes colour, inverse, underline, italic and wide characters, so one picture
    // covers the styles the screen has to draw.
    open("Log in: work", "printf '\\033[1;36m[lirm]\\033[0m Log in as work@example.com\\n'; "
                         "printf '\\033[32m✔\\033[0m token stored  \\033[7m inverse \\033[0m "
                         "\\033[4munderlined\\033[0m \\033[3mitalic\\033[0m 宽字 done\\n'; "
                         "printf '$ '; sleep 30");
    // Ends with code 1, so the picture includes a chip for a finished tab beside the running ones.
    TerminalTab* finished = open("Install fakecli", "echo installed; exit 1");
    TerminalTab* shell = open("Shell: personal", "for i in 1 2 3; do echo \"line $i\"; done; sleep 30");
    ASSERT_TRUE(runUntil([&] { return !finished->running(); }));
    model.select(terminals().tabs()[0]);
    ASSERT_TRUE(runUntil([&] { return shell->view()->screenText().find("line 3") != std::string::npos; }));
    ASSERT_NE(makeDock(), nullptr);
    ASSERT_TRUE(runUntil(
        [&] { return terminals().tabs()[0]->view()->screenText().find("done") != std::string::npos; }));

    for (const auto& [scheme, name] :
         {std::pair{Palette::Scheme::Light, "light"}, {Palette::Scheme::Dark, "dark"}}) {
        Palette::shared()->setScheme(scheme);
        // Gives the bindings and the scene time to take up the new palette before the window is
        // grabbed.
        runFor(50ms);
        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        if (folder && *folder) {
            const std::filesystem::path out(folder);
            std::filesystem::create_directories(out);
            const std::string file = (out / (std::string("dock-") + name + ".png")).string();
            EXPECT_TRUE(image.save(QString::fromStdString(file)));
        }
    }
    // The palette is shared by the whole process, so the scheme is put back for the tests that
    // follow.
    Palette::shared()->setScheme(Palette::Scheme::System);
}

} // namespace
} // namespace lirm
