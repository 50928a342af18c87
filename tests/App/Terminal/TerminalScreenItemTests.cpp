/*
 * Drives one terminal screen item in a real window, from input events to the bytes a child process
 * reads, and from output back to the painted cells. Some tests start a shell child and send keys
 * to it; others feed text straight into the engine, which makes the screen's content exact without
 * waiting. The tab owns the engine and the item, while a host gives the item its size and its
 * place in the window. Tests with a child wait for its process ID, and where it matters for its
 * terminal settings, before they type.
 */
#include "App/Terminal/TerminalScreenItem.hpp"

#include "App/Terminal/TerminalEngine.hpp"
#include "App/Terminal/TerminalScreenHost.hpp"
#include "App/Terminal/TerminalTab.hpp"

#include "App/Terminal/TerminalTestSupport.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::runFor;
using test::runUntil;
using Position = TerminalScreenItem::Position;

// Each test gets its own window, host and tab. The tab comes from its member initialiser, so it
// already exists when the constructor body hands it to the host.
class TerminalScreen : public ::testing::Test {
protected:
    TerminalScreen() {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 500);
        window->show();
        host = new TerminalScreenHost(window->contentItem());
        host->setSize(QSizeF(640, 400));
        host->setTab(tab.get());
    }
    ~TerminalScreen() override {
        // The tab goes first, so its item is taken down while the host and the window still exist.
        // The host hangs below the window's content item and has no delete of its own here.
        tab.reset();
        window.reset();
    }

    TerminalScreenItem* screen() const { return tab->screen(); }
    TerminalEngine* terminal() const { return tab->view(); }

    // The child gets a fixed PATH and TERM, so results do not depend on the terminal the tests
    // were started from.
    void start(const std::string& script) {
        terminal()->startProcess("/bin/sh", {"-c", script},
                                 {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}});
    }

    // Events go straight to the item, so the keys arrive whether or not the window has the focus.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(screen(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(screen(), &release);
    }

    void type(const QString& text) {
        for (const QChar character : text) {
            // Key code 0 leaves the text as the sole source of what is typed, which is how
            // characters such as ö can be sent without a key of their own.
            key(0, Qt::NoModifier, QString(character));
        }
    }

    // The middle of a cell, in the item's coordinates.
    QPointF cellPoint(int row, int column) const {
        // Half a cell is added in both directions, so rounding cannot push the point into a
        // neighbouring cell.
        return QPointF((column + 0.5) * screen()->cellWidth(), (row + 0.5) * screen()->cellHeight());
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        const QPointF scene = screen()->mapToScene(at);
        // The left button is named in each event, moves included; whether it is still held is what
        // the caller says through buttons.
        QMouseEvent event(type, at, scene, screen()->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(screen(), &event);
    }

    void wheel(int notches) {
        const QPointF at = cellPoint(1, 1);
        // Qt counts 120 units for one wheel notch. Positive notches scroll back into older lines,
        // negative ones towards the bottom.
        QWheelEvent event(at, screen()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(screen(), &event);
    }

    bool screenHas(const std::string& text) const {
        return terminal()->screenText().find(text) != std::string::npos;
    }

    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<TerminalTab> tab = std::make_unique<TerminalTab>("test");
    TerminalScreenHost* host = nullptr;
};

// The item's size is the terminal's: rows and columns of whole cells.
TEST_F(TerminalScreen, TheItemsSizeBecomesTheChildsTerminalSize) {
    // Each Return completes one read, and the loop then prints the size that the child sees, so
    // one process can report both sizes.
    start("while read line; do stty size; done");
    ASSERT_TRUE(runUntil([&] { return terminal()->processId() != 0; }));
    for (const QSizeF size : {QSizeF(640, 400), QSizeF(333, 217)}) {
        host->setSize(size);
        // The cast cuts off a partial row or column: a height of 10.9 cells gives 10 rows.
        const int rows = static_cast<int>(size.height() / screen()->cellHeight());
        const int columns = static_cast<int>(size.width() / screen()->cellWidth());
        EXPECT_EQ(terminal()->rows(), rows);
        EXPECT_EQ(terminal()->columns(), columns);
        key(Qt::Key_Return);
        const std::string expected = std::to_string(rows) + " " + std::to_string(columns);
        EXPECT_TRUE(runUntil([&] { return screenHas(expected); })) << expected << "\n"
                                                                   << terminal()->screenText();
    }
}

// Typed text reaches the child through the terminal (echoed by it, printed back by cat),
// and Ctrl+C is the interrupt character.
TEST_F(TerminalScreen, TypedKeysReachTheChild) {
    // Ctrl+C ends cat with the interrupt signal, while the shell survives because it has a trap,
    // and goes on to print "after". Seeing that word therefore proves that the signal was
    // delivered.
    start("trap 'echo interrupted' INT; cat; echo after");
    ASSERT_TRUE(runUntil([&] { return terminal()->processId() != 0; }));
    // Lets the shell set its trap and start cat; an interrupt that arrived before the trap would
    // end the shell.
    runFor(100ms);
    type(QStringLiteral("hello wörld"));
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_TRUE(runUntil([&] { return terminal()->lineText(1) == "hello wörld"; }))
        << terminal()->screenText();
    EXPECT_EQ(terminal()->lineText(0), "hello wörld");
    key(Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    EXPECT_TRUE(runUntil([&] { return screenHas("after"); })) << terminal()->screenText();
}

// Each key as the bytes a program reads in raw mode.
TEST_F(TerminalScreen, KeysAreEncodedAsTheTerminalsSequences) {
    // The bytes are written as hex pairs to match what od prints. With modifiers, cursor keys
    // carry a number of 1 plus the modifier's value: Ctrl is 4, so Ctrl+Left is ESC [ 1 ; 5 D, and
    // Shift is 1, so Shift+End is ESC [ 1 ; 2 F.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {0, Qt::NoModifier, QStringLiteral("a"), "61"},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), "0d"},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\x08"), "7f"},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), "09"},
        {Qt::Key_Backtab, Qt::ShiftModifier, {}, "1b5b5a"},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), "1b"},
        {Qt::Key_Up, Qt::NoModifier, {}, "1b5b41"},
        {Qt::Key_Left, Qt::ControlModifier, {}, "1b5b313b3544"},
        {Qt::Key_Home, Qt::NoModifier, {}, "1b5b48"},
        {Qt::Key_End, Qt::ShiftModifier, {}, "1b5b313b3246"},
        {Qt::Key_PageUp, Qt::NoModifier, {}, "1b5b357e"},
        {Qt::Key_Delete, Qt::NoModifier, {}, "1b5b337e"},
        {Qt::Key_F1, Qt::NoModifier, {}, "1b4f50"},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), "01"},
        {Qt::Key_D, Qt::ControlModifier, QStringLiteral("\x04"), "04"},
        {Qt::Key_X, Qt::AltModifier, QStringLiteral("x"), "1b78"},
    };
    std::string expected;
    for (const Case& c : cases) {
        expected += c.bytes;
    }
    // Two digits make one byte, so the table's 82 digits give 41. The child's head stops after
    // exactly that many, which lets od finish and print; one byte too few would leave it waiting.
    const std::size_t total = expected.size() / 2;
    // Raw mode keeps the terminal from acting on Ctrl+D or turning Return into a line feed, and
    // -echo keeps the typed keys off the screen. In od, -An drops the offsets, which would be
    // counted as hex digits, and -v prints repeated lines in full.
    start("stty raw -echo; head -c " + std::to_string(total) + " | od -An -tx1 -v; sleep 5");
    ASSERT_TRUE(runUntil([&] { return terminal()->processId() != 0; }));
    // The process ID exists before stty has run, so the keys wait a little for raw mode to be set.
    runFor(200ms);
    for (const Case& c : cases) {
        key(c.key, c.modifiers, c.text);
    }
    std::string seen;
    const bool complete = runUntil([&] {
        // The screen is read afresh on each try, keeping just the hex digits; the blanks and line
        // breaks that od puts between bytes fall away.
        seen.clear();
        for (char character : terminal()->screenText()) {
            if (std::isxdigit(static_cast<unsigned char>(character))) {
                seen += character;
            }
        }
        return seen.size() >= expected.size();
    });
    EXPECT_TRUE(complete) << terminal()->screenText();
    EXPECT_EQ(seen, expected);
}

// While a terminal has the focus it wins over window shortcuts for the keys a program
// needs (Ctrl+letters, typing, its own copy and paste); other combinations stay the window's.
TEST_F(TerminalScreen, ClaimsTheKeysAProgramNeedsOverShortcuts) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool claimed;
    };
    const std::vector<Case> cases = {
        {Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), true},
        {Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"), true},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, {}, true},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, {}, true},
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true},
        {Qt::Key_Up, Qt::NoModifier, {}, true},
        {Qt::Key_1, Qt::ControlModifier, {}, false},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, {}, false},
        {Qt::Key_Comma, Qt::ControlModifier, {}, false},
    };
    for (const Case& c : cases) {
        QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers, c.text);
        // A new key event starts out accepted, so it is ignored first. If it is accepted
        // afterwards, the item claimed it, and Qt then sends it as a normal key press instead of
        // triggering the shortcut.
        override.ignore();
        QCoreApplication::sendEvent(screen(), &override);
        EXPECT_EQ(override.isAccepted(), c.claimed) << c.key << " " << c.modifiers.toInt();
    }
}

// A paste is one piece with Return for each line end, bracketed when the program asked.
TEST_F(TerminalScreen, PastesAreBracketedWhenTheProgramAsks) {
    // The printf turns bracketed paste on. The count is 6 bytes for the opening marker, 5 for the
    // text and 6 for the closing one, 17 together.
    start("stty raw -echo; printf '\\033[?2004h'; head -c 17 | od -An -tx1 -v; sleep 5");
    ASSERT_TRUE(runUntil([&] { return terminal()->processId() != 0; }));
    // The request for brackets has to reach the terminal before the paste, or the text would be
    // sent without markers.
    runFor(200ms);
    // Both kinds of line end appear: the lone line feed and the CR LF pair each become a single
    // Return.
    screen()->pasteText(QStringLiteral("a\nb\r\nc"));
    // ESC [ 2 0 0 ~, then "a\rb\rc", then ESC [ 2 0 1 ~.
    const std::string expected = "1b5b3230307e"
                                 "610d620d63"
                                 "1b5b3230317e";
    std::string seen;
    runUntil([&] {
        seen.clear();
        for (char character : terminal()->screenText()) {
            if (std::isxdigit(static_cast<unsigned char>(character))) {
                seen += character;
            }
        }
        return seen.size() >= expected.size();
    });
    EXPECT_EQ(seen, expected) << terminal()->screenText();
}

// A drag selects cells in reading order, both ends included, each line without its
// trailing blanks; a wide character is one character however many cells it covers.
TEST_F(TerminalScreen, ADragSelectsTheTextBetweenItsEnds) {
    // The bytes on the third line are two wide characters of two cells each, in columns 0 to 3,
    // followed by a space and an x in column 5.
    terminal()->feed("alpha beta   \r\ngamma delta\r\n\xe5\xae\xbd\xe5\xad\x97 x");
    // Column 6 of the first line is the b of "beta", and column 4 of the second is the last a of
    // "gamma". Both end cells count, and the three blanks after "beta" are dropped.
    mouse(QEvent::MouseButtonPress, cellPoint(0, 6), Qt::LeftButton);
    mouse(QEvent::MouseMove, cellPoint(1, 4), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellPoint(1, 4), Qt::NoButton);
    EXPECT_TRUE(screen()->hasSelection());
    EXPECT_EQ(screen()->selectedText().toStdString(), "beta\ngamma");

    // Backwards, from the wide characters' line up into the first line.
    mouse(QEvent::MouseButtonPress, cellPoint(2, 10), Qt::LeftButton);
    mouse(QEvent::MouseMove, cellPoint(1, 6), Qt::LeftButton);
    // The drag began at column 10 of the third line, beyond its text, and ended on the d of
    // "delta". The ends are put in reading order, and the empty cells after the x add nothing.
    EXPECT_EQ(screen()->selectedText().toStdString(), "delta\n\xe5\xae\xbd\xe5\xad\x97 x");

    // A click without a drag selects nothing.
    mouse(QEvent::MouseButtonPress, cellPoint(0, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellPoint(0, 0), Qt::NoButton);
    EXPECT_FALSE(screen()->hasSelection());

    // Columns 0 to 4 inclusive are the five letters of "alpha". The copy shortcut has to put them
    // on the clipboard and not send an interrupt.
    screen()->select(Position{0, 0}, Position{0, 4});
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x03"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "alpha");
}

// Lines scrolled off the top stay readable: the wheel scrolls back, output that arrives
// meanwhile leaves the lines where they are, and typing returns to the bottom.
TEST_F(TerminalScreen, ScrollbackKeepsLinesAndTheWheelReachesThem) {
    start("cat");
    ASSERT_TRUE(runUntil([&] { return terminal()->processId() != 0; }));
    const int rows = terminal()->rows();
    std::string output;
    for (int line = 1; line <= 200; ++line) {
        output += "line " + std::to_string(line) + "\r\n";
    }
    terminal()->feed(output);
    // The last line end leaves the cursor on an empty line, so there are 201 lines in all, and
    // those that do not fit on the screen have scrolled off. With 20 rows that is 181.
    ASSERT_EQ(terminal()->scrollbackSize(), static_cast<std::size_t>(201 - rows));
    EXPECT_EQ(terminal()->scrollbackText(0), "line 1");

    wheel(2);
    EXPECT_EQ(screen()->scrollOffset(), 2 * TerminalScreenItem::wheelLines);
    const Position top = screen()->positionAt(QPointF(0, 0));
    // Column 1000 lies beyond the line's end, so the whole line is returned.
    const QString topText = screen()->textBetween(top, Position{top.line, 1000});
    // Unscrolled, the top line would be number 201 - rows + 1. Two notches of three lines move it
    // up by 6: with 20 rows, from 182 to 176.
    EXPECT_EQ(topText.toStdString(), "line " + std::to_string(201 - rows - 6 + 1));

    terminal()->feed("more 1\r\nmore 2\r\n");
    const Position stillTop = screen()->positionAt(QPointF(0, 0));
    // Two more lines have gone into the scrollback, so the offset from the bottom has to grow by
    // as much for the same text to stay on top.
    EXPECT_EQ(screen()->textBetween(stillTop, Position{stillTop.line, 1000}), topText);

    // Far more than there is to scroll: the offset stops at the scrollback's size, where the
    // oldest line is on top.
    wheel(1000);
    EXPECT_EQ(screen()->scrollOffset(), static_cast<int>(terminal()->scrollbackSize()));
    const Position oldest = screen()->positionAt(QPointF(0, 0));
    EXPECT_EQ(screen()->textBetween(oldest, Position{oldest.line, 1000}).toStdString(), "line 1");

    wheel(-1);
    EXPECT_EQ(screen()->scrollOffset(), static_cast<int>(terminal()->scrollbackSize()) - 3);
    type(QStringLiteral("x"));
    EXPECT_EQ(screen()->scrollOffset(), 0);
}

// A burst of output is painted at the frame rate, not once per write.
TEST_F(TerminalScreen, ABurstOfOutputRepaintsOncePerFrame) {
    // Waits for the first paint, so that it is not counted as part of the burst.
    runUntil([&] { return screen()->paintCount() > 0; });
    const int before = screen()->paintCount();
    // The loop does not return to the event loop, so nothing can be painted until runFor() below,
    // however many writes there are.
    for (int line = 0; line < 5000; ++line) {
        terminal()->feed("x" + std::to_string(line) + "\r\n");
    }
    runFor(100ms);
    const int paints = screen()->paintCount() - before;
    // At least one paint proves that the output is shown at all. The upper limit leaves room for a
    // few frames within the wait, far below the 5000 writes.
    EXPECT_GE(paints, 1);
    EXPECT_LE(paints, 3);
}

// The item belongs to its tab: hosts come and go around it, the same object keeps its
// screen, and a host that is gone leaves it alive and out of every window.
TEST_F(TerminalScreen, TheItemOutlivesItsHostsAndMovesBetweenThem) {
    terminal()->feed("kept line");
    QPointer<TerminalScreenItem> item = screen();
    EXPECT_EQ(item->parentItem(), host);

    auto* second = new TerminalScreenHost(window->contentItem());
    second->setSize(QSizeF(300, 200));
    // Giving the same tab to another host moves its item there and fits it to that host's size,
    // without a call on the first host.
    second->setTab(tab.get());
    EXPECT_EQ(second->screen(), item.data());
    EXPECT_EQ(item->parentItem(), second);
    EXPECT_EQ(item->size(), QSizeF(300, 200));
    // The first host no longer shows it and must not take it back when it ends.
    delete host;
    // The pointer is cleared because the host was deleted by hand and the fixture still holds this
    // member.
    host = nullptr;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->parentItem(), second);

    delete second;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->parentItem(), nullptr);
    EXPECT_EQ(item->window(), nullptr);
    // The text fed in at the start is still there, so moving between hosts and resizing did not
    // reset the terminal.
    EXPECT_EQ(terminal()->lineText(0), "kept line");

    auto* again = new TerminalScreenHost(window->contentItem());
    again->setTab(tab.get());
    EXPECT_EQ(again->screen(), item.data());
    EXPECT_EQ(item->window(), window.get());
    // Being shown in a new host gives the item the focus again. Focus within its scope is enough
    // here, since active focus also depends on the window being active.
    EXPECT_TRUE(runUntil([&] { return item->hasActiveFocus() || item->hasFocus(); }));
}

} // namespace
} // namespace lirm
