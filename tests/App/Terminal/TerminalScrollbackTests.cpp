#include "App/Terminal/TerminalEngine.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using Cell = TerminalEngine::Cell;

std::string describe(const Cell& cell) {
    std::string out = "[";
    for (const char32_t c : cell.text) {
        out += "U+" + std::to_string(static_cast<unsigned>(c)) + " ";
    }
    out += "w" + std::to_string(cell.width);
    out += cell.bold ? " b" : "";
    out += cell.italic ? " i" : "";
    out += cell.blink ? " k" : "";
    out += cell.reverse ? " r" : "";
    out += cell.strike ? " s" : "";
    out += " u" + std::to_string(cell.underline);
    const auto color = [](const TerminalEngine::Color& c) {
        return c.isDefault ? std::string("default")
                           : std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
    };
    return out + " fg " + color(cell.foreground) + " bg " + color(cell.background) + "]";
}

void expectSameCells(const std::vector<Cell>& actual, const std::vector<Cell>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t column = 0; column < actual.size(); ++column) {
        EXPECT_EQ(actual[column], expected[column])
            << "column " << column << ": " << describe(actual[column]) << " != " << describe(expected[column]);
    }
}

struct LineCase {
    const char* name;
    std::string output;
    // What the scrollback gives as the line's text, and how many cells it keeps (the
    // trailing blanks go).
    std::string text;
    std::size_t kept;
};

// Each line is read from the screen while it is still there, then compared with what the
// scrollback holds once it scrolled off, and with what comes back when a taller screen
// takes it back: the screen's own cells are the reference, whatever the scrollback keeps.
TEST(TerminalScrollback, LinesComeBackCellByCellAsTheScreenShowedThem) {
    const std::vector<LineCase> cases = {
        {"empty", "", "", 0},
        {"plain ASCII", "hello, world", "hello, world", 12},
        {"full width", std::string(80, 'x'), std::string(80, 'x'), 80},
        {"non-ASCII narrow", "héllo ✓ → ©", "héllo ✓ → ©", 11},
        {"wide CJK", "日本語のテキスト", "日本語のテキスト", 16},
        {"combining marks", "e\u0301a\u0300 n\u0303\u0323", "e\u0301a\u0300 n\u0303\u0323", 4},
        {"emoji", "ok \U0001F44D done", "ok \U0001F44D done", 0},
        {"colour and bold segments", "\x1b[31mred\x1b[0m plain \x1b[1;32mbold green\x1b[0m end",
         "red plain bold green end", 24},
        {"256 colours and true colour", "\x1b[38;5;208morange\x1b[48;2;10;20;30mrgb\x1b[0m", "orangergb", 9},
        {"every attribute",
         "\x1b[7mrev\x1b[0m\x1b[4mund\x1b[0m\x1b[21mdbl\x1b[0m\x1b[3mita\x1b[0m\x1b[9mstr\x1b[0m\x1b[5mblk\x1b[0m",
         "revunddblitastrblk", 18},
        {"trailing blanks", "abc      ", "abc", 3},
        {"bold blanks at the end", "ab\x1b[1m    \x1b[0m", "ab", 2},
        {"only attributes on blanks", "\x1b[44m      \x1b[0m", "", 6},
        {"underlined blanks", "\x1b[4m   \x1b[0m", "", 3},
        {"gap left by a cursor move", "ab\x1b[5Ccd", "ab     cd", 9},
        {"coloured wide characters", "\x1b[35m日本\x1b[0m x", "日本 x", 6},
    };
    const int rows = 4, columns = 80;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEngine engine(rows, columns);
        const std::vector<Cell> blank = engine.rowCells(rows - 1);
        engine.feed(c.output + "\r\n");
        const std::vector<Cell> shown = engine.rowCells(0);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(columns));

        engine.feed(std::string("\r\n\r\n\r\n"));
        ASSERT_EQ(engine.scrollbackSize(), 1u);
        // The emoji's width is libvterm's to decide; the line keeps every cell it took.
        std::size_t kept = c.kept;
        if (kept == 0 && !c.text.empty()) {
            kept = engine.scrollbackCells(0).size();
            EXPECT_GE(kept, 10u);
        }
        EXPECT_EQ(engine.scrollbackText(0), c.text);
        expectSameCells(engine.scrollbackCells(0),
                        std::vector<Cell>(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kept)));

        engine.resize(rows + 1, columns);
        ASSERT_EQ(engine.scrollbackSize(), 0u);
        std::vector<Cell> expected(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kept));
        expected.insert(expected.end(), blank.begin() + static_cast<std::ptrdiff_t>(kept), blank.end());
        expectSameCells(engine.rowCells(0), expected);
        EXPECT_EQ(engine.lineText(0), c.text);
    }
}

} // namespace
} // namespace lirm
