#include "App/Terminal/ScrollbackStore.hpp"
#include "App/Terminal/TerminalEngine.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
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
        return c.isDefault
                   ? std::string("default")
                   : std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
    };
    return out + " fg " + color(cell.foreground) + " bg " + color(cell.background) + "]";
}

void expectSameCells(const std::vector<Cell>& actual, const std::vector<Cell>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t column = 0; column < actual.size(); ++column) {
        EXPECT_EQ(actual[column], expected[column]) << "column " << column << ": " << describe(actual[column])
                                                    << " != " << describe(expected[column]);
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
         "\x1b[7mrev\x1b[0m\x1b[4mund\x1b[0m\x1b[21mdbl\x1b[0m\x1b[3mita\x1b[0m\x1b[9mstr\x1b[0m\x1b["
         "5mblk\x1b[0m",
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

// A line whose last cells hold a wide character comes back into a screen made taller and
// one column narrower at once: the character's first half ends the row.
TEST(TerminalScrollback, AWideCharacterCutByANarrowerScreenComesBackOneCellWide) {
    TerminalEngine engine(3, 10);
    engine.feed("abcdefgh日\r\n\r\n\r\n");
    ASSERT_EQ(engine.scrollbackSize(), 1u);
    ASSERT_EQ(engine.scrollbackCells(0).at(8).width, 2);
    engine.resize(5, 9);
    EXPECT_EQ(engine.scrollbackSize(), 0u);
    EXPECT_EQ(engine.lineText(0), "abcdefgh日");
    EXPECT_EQ(engine.cell(0, 8).width, 1);
    engine.feed("more\r\n");
    EXPECT_EQ(engine.lineText(engine.cursor().row - 1), "more");
}

// The memory cap: a flood of lines coloured cell by cell, in a wide terminal, would take
// many times the cap if every line were kept; the oldest go instead, the newest stay
// readable, and plain lines afterwards fill the scrollback to its line limit again. The
// flood comes as one write of megabytes, more than libvterm takes in one call.
TEST(TerminalScrollback, AFloodOfColouredLinesStaysWithinTheMemoryCap) {
    const int columns = 200;
    TerminalEngine engine(24, columns);
    const int lines = 3000;
    const std::uint64_t pushedBefore = engine.scrollbackEnd();
    std::string flood;
    for (int line = 0; line < lines; ++line) {
        std::string output = std::to_string(line) + " ";
        for (int column = static_cast<int>(output.size()); column < columns; ++column) {
            output += "\x1b[38;5;" + std::to_string((line + column) % 256) + "m#";
        }
        flood += output + "\x1b[0m\r\n";
    }
    ASSERT_GT(flood.size(), 4u << 20);
    engine.feed(flood);
    EXPECT_LE(engine.scrollbackBytes(), TerminalEngine::scrollbackMemoryLimit);
    const std::size_t kept = engine.scrollbackSize();
    EXPECT_GT(kept, 100u);
    EXPECT_LT(kept, static_cast<std::size_t>(lines - 24));
    // The lines kept are the newest, in order, and the numbering still counts every line.
    const std::uint64_t end = engine.scrollbackEnd();
    EXPECT_EQ(end - pushedBefore, static_cast<std::uint64_t>(lines - 23));
    const auto firstKept = static_cast<int>(end - kept);
    EXPECT_EQ(engine.scrollbackText(0).substr(0, std::to_string(firstKept).size() + 1),
              std::to_string(firstKept) + " ");
    EXPECT_EQ(engine.scrollbackText(kept - 1).substr(0, 5), std::to_string(lines - 24) + " ");
    EXPECT_EQ(engine.scrollbackCells(kept - 1).size(), static_cast<std::size_t>(columns));

    std::string plain;
    for (std::size_t line = 0; line < TerminalEngine::scrollbackLimit + 10; ++line) {
        plain += "plain " + std::to_string(line) + "\r\n";
    }
    engine.feed(plain);
    EXPECT_EQ(engine.scrollbackSize(), TerminalEngine::scrollbackLimit);
    EXPECT_LT(engine.scrollbackBytes(), TerminalEngine::scrollbackMemoryLimit / 4);
}

// --- the store on its own: every field libvterm gives a cell, and the limits ------------

VTermScreenCell rawCell(std::initializer_list<std::uint32_t> chars) {
    VTermScreenCell cell{};
    std::size_t i = 0;
    for (const std::uint32_t c : chars) {
        cell.chars[i++] = c;
    }
    cell.width = 1;
    vterm_color_rgb(&cell.fg, 240, 240, 240);
    cell.fg.type |= VTERM_COLOR_DEFAULT_FG;
    vterm_color_rgb(&cell.bg, 0, 0, 0);
    cell.bg.type |= VTERM_COLOR_DEFAULT_BG;
    return cell;
}

void expectSameRaw(const std::vector<VTermScreenCell>& actual, const std::vector<VTermScreenCell>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t column = 0; column < actual.size(); ++column) {
        SCOPED_TRACE("column " + std::to_string(column));
        const VTermScreenCell& a = actual[column];
        const VTermScreenCell& e = expected[column];
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
            EXPECT_EQ(a.chars[i], e.chars[i]) << "character " << i;
            if (e.chars[i] == 0) {
                break;
            }
        }
        EXPECT_EQ(a.width, e.width);
        EXPECT_EQ(a.attrs.bold, e.attrs.bold);
        EXPECT_EQ(a.attrs.underline, e.attrs.underline);
        EXPECT_EQ(a.attrs.italic, e.attrs.italic);
        EXPECT_EQ(a.attrs.blink, e.attrs.blink);
        EXPECT_EQ(a.attrs.reverse, e.attrs.reverse);
        EXPECT_EQ(a.attrs.strike, e.attrs.strike);
        EXPECT_EQ(a.attrs.font, e.attrs.font);
        EXPECT_EQ(a.attrs.dwl, e.attrs.dwl);
        EXPECT_EQ(a.attrs.dhl, e.attrs.dhl);
        EXPECT_TRUE(vterm_color_is_equal(&a.fg, &e.fg));
        EXPECT_TRUE(vterm_color_is_equal(&a.bg, &e.bg));
    }
}

TEST(ScrollbackStoreTest, EveryFieldOfEveryCellComesBack) {
    std::vector<VTermScreenCell> line = {
        rawCell({'A'}),
        rawCell({}),
        rawCell({0x65E5}),
        // A second half keeps what the cell held before the wide character covered it.
        rawCell({0xFFFFFFFF, 0x301}),
        rawCell({'e', 0x301, 0x302, 0x303, 0x304, 0x305}),
        rawCell({0x80}),
        rawCell({0x7FF}),
        rawCell({0x800}),
        rawCell({0xFFFF}),
        rawCell({0x10000}),
        rawCell({0x1F44D}),
        rawCell({0x10FFFF}),
        rawCell({0x200000}),
        rawCell({0x3FFFFFF}),
        rawCell({0x4000000}),
        rawCell({0x7FFFFFFF}),
        rawCell({' '}),
        rawCell({' '}),
    };
    line[2].width = 2;
    VTermScreenCell& styled = line[0];
    styled.attrs.bold = 1;
    styled.attrs.underline = 3;
    styled.attrs.italic = 1;
    styled.attrs.blink = 1;
    styled.attrs.reverse = 1;
    styled.attrs.strike = 1;
    styled.attrs.font = 9;
    styled.attrs.dwl = 1;
    styled.attrs.dhl = 2;
    vterm_color_indexed(&styled.fg, 200);
    vterm_color_rgb(&styled.bg, 1, 2, 3);
    line[2].attrs.underline = 2;
    line[3].attrs.underline = 2;
    vterm_color_indexed(&line[5].bg, 4);
    line[6].bg = line[5].bg;
    line[6].bg.rgb.blue = 99; // the bytes an indexed colour leaves undefined
    line[17].attrs.reverse = 1;

    ScrollbackStore store(10, 1 << 20);
    store.push(line.data(), line.size());
    store.push(line.data() + 1, 3);
    ASSERT_EQ(store.size(), 2u);
    expectSameRaw(store.cells(0), line);
    expectSameRaw(store.cells(1), std::vector<VTermScreenCell>(line.begin() + 1, line.begin() + 4));
    EXPECT_TRUE(store.cells(2).empty());

    const auto newest = store.popNewest();
    ASSERT_TRUE(newest.has_value());
    expectSameRaw(*newest, std::vector<VTermScreenCell>(line.begin() + 1, line.begin() + 4));
    expectSameRaw(store.popNewest().value(), line);
    EXPECT_FALSE(store.popNewest().has_value());
    EXPECT_EQ(store.bytes(), 0u);
}

TEST(ScrollbackStoreTest, TheOldestLinesGoPastEitherLimit) {
    const auto numbered = [](std::uint32_t n, bool coloured) {
        std::vector<VTermScreenCell> cells;
        for (int column = 0; column < 80; ++column) {
            cells.push_back(rawCell({'0' + n % 10}));
            if (coloured) {
                vterm_color_indexed(&cells.back().fg, static_cast<std::uint8_t>(column));
            }
        }
        return cells;
    };
    ScrollbackStore byLines(3, 1 << 20);
    for (std::uint32_t n = 0; n < 5; ++n) {
        byLines.push(numbered(n, false).data(), 80);
    }
    ASSERT_EQ(byLines.size(), 3u);
    EXPECT_EQ(byLines.cells(0)[0].chars[0], U'2');
    EXPECT_EQ(byLines.cells(2)[0].chars[0], U'4');

    ScrollbackStore byBytes(1000, 16 * 1024);
    std::size_t most = 0;
    for (std::uint32_t n = 0; n < 100; ++n) {
        byBytes.push(numbered(n, true).data(), 80);
        EXPECT_LE(byBytes.bytes(), byBytes.byteLimit());
        most = std::max(most, byBytes.size());
    }
    EXPECT_GT(most, 2u);
    EXPECT_LT(most, 100u);
    EXPECT_EQ(byBytes.cells(byBytes.size() - 1)[0].chars[0], U'9');

    // A line larger than the whole cap is not kept, and takes nothing with it into the count.
    ScrollbackStore tiny(1000, 256);
    tiny.push(numbered(1, true).data(), 80);
    EXPECT_EQ(tiny.size(), 0u);
    EXPECT_EQ(tiny.bytes(), 0u);
}

} // namespace
} // namespace lirm
