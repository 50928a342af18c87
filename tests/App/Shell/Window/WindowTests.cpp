// The main window's QML on a real hub, offscreen: it loads without a warning, its
// sidebar shows the fixture's rows, the palette answers Return and Escape, and the menus
// and the dock answer the keyboard beside a terminal. And the Ctrl+Return rewrite.
#include "App/Model/AppServices.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/HubAccess.hpp"
#include "App/Shell/Window/CommandReturn.hpp"
#include "App/Shell/Window/MainWindow.hpp"
#include "App/Terminal/TerminalManager.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

// Loads the main window on the fixture's hub, drives it with key and mouse events, and reads the
// outcome from named QML objects and the hub's model. open() must come first in a window test,
// because find, press and type use the window it sets. Focus, menus and queued events need the
// event loop, so settle() runs it between an action and the checks. This pointer is set only while
// open() runs, so that the message handler can add warnings to the fixture's list.
std::vector<std::string>* warnings = nullptr;

// Qt takes a plain function here, which cannot carry the fixture, so the list is reached through
// the pointer above. Debug and info messages are left out.
void noteWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (warnings && type != QtDebugMsg && type != QtInfoMsg) {
        warnings->push_back(message.toStdString());
    }
}

class WindowTest : public test::RequestHubTest {
protected:
    // The body runs before the engine and then the base fixture are destroyed, so HubAccess no
    // longer points to the hub while they go.
    ~WindowTest() override { HubAccess::use(nullptr); }

    QQuickWindow& open() {
        warnings = &seen;
        // Installed before the load, as QML reports many of its warnings while the components are
        // being created.
        const QtMessageHandler previous = qInstallMessageHandler(noteWarning);
        window = MainWindow::load(engine, hub());
        if (window) {
            window->show();
            window->requestActivate();
            settle();
        }
        // Put back before the throw below, so a failed load leaves neither the handler nor a
        // pointer into this fixture behind.
        qInstallMessageHandler(previous);
        warnings = nullptr;
        if (!window) {
            // A googletest ASSERT needs a function that returns void, so an exception ends the
            // test here.
            throw std::runtime_error("the window did not load");
        }
        return *window;
    }

    // Keeps handling events until the whole time is up, even when none are waiting, so that timers
    // and animations get their share too.
    void settle(int milliseconds = 150) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // Through the item tree too: a Repeater's rows are items of its parent, not its children.
    QObject* find(const std::string& name) {
        return findIn(window->contentItem(), QString::fromStdString(name));
    }
    // Searches depth first: the item itself, then its visual children, then its QObject children,
    // which also reaches objects that are not items, such as menus. Gives null if nothing has the
    // name.
    static QObject* findIn(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findIn(child, name)) {
                return found;
            }
        }
        return item->findChild<QObject*>(name);
    }

    // Hands both events straight to the window and returns once they are handled. They skip the
    // window system's queue, so a test of shortcuts uses QTest::keyClick instead.
    void press(int key, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(window, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(window, &up);
    }
    void type(const QString& text) {
        for (const QChar c : text) {
            // Counts on from Key_A, so "c" gives Key_A + 2. That holds for the letters a to z and
            // the space alone; digits or punctuation would come out as the wrong key.
            press(c == ' ' ? Qt::Key_Space : Qt::Key_A + (c.toLower().unicode() - 'a'), QString(c));
        }
    }

    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    std::vector<std::string> seen;
};

TEST_F(WindowTest, loadsWithoutWarningsAndShowsTheSidebarRows) {
    QQuickWindow& main = open();
    // Comparing with an empty list, and not just its size, prints the warnings when the test
    // fails.
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_EQ(main.title(), "Lirm");
    EXPECT_EQ(main.objectName(), "main");
    EXPECT_EQ(main.minimumWidth(), 680);
    EXPECT_EQ(main.minimumHeight(), 480);

    QObject* accounts = find("row-accounts");
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(accounts->property("trailing").toString(), "2");
    EXPECT_TRUE(accounts->property("selected").toBool());
    QObject* folder = find("row-folder:" + project().string());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->property("title").toString(), "project");
    EXPECT_FALSE(find("addProjectHint")->property("visible").toBool());
    EXPECT_EQ(find("serverText")->property("text").toString(), "Server off");

    hub().model().setRoute(Route::folder(project().string()));
    // No settle() is needed: the bindings follow the route's change signal directly.
    EXPECT_TRUE(folder->property("selected").toBool());
    EXPECT_FALSE(accounts->property("selected").toBool());
}

TEST_F(WindowTest, paletteRunsTheSelectionOnReturnAndClosesOnEscape) {
    open();
    auto* field = qobject_cast<QQuickItem*>(find("paletteField"));
    ASSERT_NE(field, nullptr);

    hub().model().setShowPalette(true);
    settle();
    // The keys below go to whichever item has the focus, so without it the rest would test
    // nothing.
    ASSERT_TRUE(field->hasActiveFocus());
    type("all folders");
    EXPECT_EQ(field->property("text").toString(), "all folders");
    press(Qt::Key_Return, "\r");
    EXPECT_FALSE(hub().model().showPalette());
    EXPECT_EQ(hub().model().route(), Route::folder("global"));

    // Opened again: empty, the first entry selected; Escape closes and runs nothing.
    hub().model().setShowPalette(true);
    settle();
    EXPECT_EQ(field->property("text").toString(), "");
    type("settings");
    press(Qt::Key_Escape);
    EXPECT_FALSE(hub().model().showPalette());
    // Still the folder from before: had Escape run the typed entry, the route would have changed.
    EXPECT_EQ(hub().model().route(), Route::folder("global"));
    EXPECT_EQ(field->property("text").toString(), "");

    // Up from the first entry selects the last; with no match Return does nothing.
    hub().model().setShowPalette(true);
    settle();
    press(Qt::Key_Up);
    press(Qt::Key_Return, "\r");
    EXPECT_EQ(hub().model().route(), Route::accounts()); // the last entry, "Accounts"
    hub().model().setShowPalette(true);
    settle();
    type("zzz");
    EXPECT_TRUE(find("paletteNoMatches")->property("visible").toBool());
    press(Qt::Key_Return, "\r");
    // Still open, because Return had no entry to run.
    EXPECT_TRUE(hub().model().showPalette());
}

TEST_F(WindowTest, menusOpenFromTheKeyboardUnlessATerminalHasIt) {
    open();
    QObject* go = find("goMenu");
    QObject* file = find("fileMenu");
    ASSERT_NE(go, nullptr);
    ASSERT_NE(file, nullptr);
    // Through the window system's queue, as a keyboard gives them: shortcuts included.
    const auto chord = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(window, key, modifiers);
        settle(100);
    };
    // The longer wait lets the menu finish closing, so that it neither counts as visible nor takes
    // the next key.
    const auto close = [&](QObject* menu) {
        QMetaObject::invokeMethod(menu, "close");
        settle(300);
    };
    chord(Qt::Key_G, Qt::AltModifier);
    EXPECT_TRUE(go->property("visible").toBool());
    close(go);
    chord(Qt::Key_F10, Qt::NoModifier);
    EXPECT_TRUE(file->property("visible").toBool());
    close(file);

    // A terminal with the keyboard keeps Alt+letter and F10; Ctrl+Shift+J still toggles
    // the dock, and a click on the page takes the keyboard back.
    hub().terminals().open("shell", "sleep 30", {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}});
    // The session just opened gives the dock a tab; the sidebar's toggle does nothing without one.
    settle(100);
    QQuickItem terminal;
    // This property is what marks an item as a terminal, so a bare item with the focus is enough
    // for the test.
    terminal.setProperty("lirmTerminal", true);
    terminal.setParentItem(window->contentItem());
    terminal.setSize({1, 1});
    terminal.forceActiveFocus();
    settle(50);
    ASSERT_TRUE(terminal.hasActiveFocus());
    chord(Qt::Key_G, Qt::AltModifier);
    chord(Qt::Key_F10, Qt::NoModifier);
    EXPECT_FALSE(go->property("visible").toBool());
    EXPECT_FALSE(file->property("visible").toBool());
    // Kept for comparison, so the checks do not depend on whether opening the session showed the
    // dock.
    const bool shown = hub().model().showTerminals();
    chord(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(hub().model().showTerminals(), shown) << "Ctrl+J is the terminal's line feed";
    chord(Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(hub().model().showTerminals(), shown);

    // 40 pixels from the right edge lies on the page and well clear of the sidebar.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() - 40, 200));
    settle(50);
    EXPECT_FALSE(terminal.hasActiveFocus());
    chord(Qt::Key_G, Qt::AltModifier);
    EXPECT_TRUE(go->property("visible").toBool());
    close(go);
    // The item is a local variable, so it is taken out of the window's tree before it goes out of
    // scope.
    terminal.setParentItem(nullptr);
}

TEST(CommandReturnTest, rewritesCtrlReturnAlone) {
    // The keypad flag is the one modifier allowed beside Ctrl, as the keypad's Enter carries it.
    // Shift, Alt or Meta makes it another shortcut, which must pass unchanged.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool rewritten;
    } cases[] = {
        {"ctrl return", Qt::Key_Return, Qt::ControlModifier, true},
        {"ctrl keypad enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, true},
        {"plain return", Qt::Key_Return, Qt::NoModifier, false},
        {"ctrl shift return", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"ctrl alt return", Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, false},
        {"ctrl meta return", Qt::Key_Return, Qt::ControlModifier | Qt::MetaModifier, false},
        {"ctrl k", Qt::Key_K, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        // Made as a repeated key, so that the check below can show the repeat flag is carried
        // over.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString(), true);
        const std::unique_ptr<QKeyEvent> plain = CommandReturn::rewritten(event);
        ASSERT_EQ(plain != nullptr, c.rewritten) << c.name;
        if (plain) {
            EXPECT_EQ(plain->key(), Qt::Key_Return) << c.name;
            EXPECT_EQ(plain->modifiers(), Qt::NoModifier) << c.name;
            EXPECT_EQ(plain->text(), "\r") << c.name;
            EXPECT_TRUE(plain->isAutoRepeat()) << c.name;
        }
    }
    // Only presses are rewritten; a release gives null even with the right key and modifier.
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(CommandReturn::rewritten(release), nullptr);
}

TEST(CommandReturnTest, aTerminalAndWhatIsInsideItKeepTheKey) {
    QQuickItem terminal;
    terminal.setProperty("lirmTerminal", true);
    QQuickItem inside;
    // The inner item lacks the property itself, so the answer has to come from its parent.
    inside.setParentItem(&terminal);
    QQuickItem field;
    EXPECT_TRUE(CommandReturn::isTerminal(&terminal));
    EXPECT_TRUE(CommandReturn::isTerminal(&inside));
    EXPECT_FALSE(CommandReturn::isTerminal(&field));
    EXPECT_FALSE(CommandReturn::isTerminal(nullptr));
}

TEST_F(WindowTest, ctrlReturnReachesAFieldAsReturn) {
    open();
    // Has to run before the key is sent, or Return would reach the field with Ctrl still held.
    CommandReturn::start();
    auto* field = qobject_cast<QQuickItem*>(find("paletteField"));
    hub().model().setShowPalette(true);
    settle();
    type("all folders");
    // Built by hand because press() sends its keys without modifiers.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, "\r");
    QCoreApplication::sendEvent(window, &down);
    // The palette closes and its entry runs just as with a plain Return, which shows that the
    // field received the rewritten key.
    EXPECT_FALSE(hub().model().showPalette());
    EXPECT_EQ(hub().model().route(), Route::folder("global"));
    EXPECT_EQ(field->property("text").toString(), "");
}

} // namespace
} // namespace lirm
