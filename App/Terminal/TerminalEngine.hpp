#pragma once
// A terminal without a window: the screen state machine (libvterm) fed by the output of a
// TerminalProcess, with the screen's cells and lines and the lines scrolled off the top, for a
// view to paint. Input (typed characters, keys, pastes, raw bytes) goes to the process through
// the terminal's own encoding; the bell and the process's end are reported as signals.
//
// Text handed to feed() is shown as if the process had printed it; the application's own
// lines reach the screen that way, never through the process. Main thread only.
#include "App/Terminal/TerminalExit.hpp"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lirm {

class TerminalProcess;

class TerminalEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(int rows READ rows NOTIFY sizeChanged)
    Q_PROPERTY(int columns READ columns NOTIFY sizeChanged)

public:
    enum class BellStyle { none, sound, visual, soundAndVisual };
    Q_ENUM(BellStyle)

    enum class Key {
        enter,
        tab,
        backspace,
        escape,
        up,
        down,
        left,
        right,
        insert,
        del,
        home,
        end,
        pageUp,
        pageDown,
        f1,
        f2,
        f3,
        f4,
        f5,
        f6,
        f7,
        f8,
        f9,
        f10,
        f11,
        f12
    };
    Q_ENUM(Key)

    // Modifier bits for sendCharacter and sendKey.
    static constexpr unsigned shift = 1, alt = 2, control = 4;

    struct Color {
        // The terminal's default colour (the view's own foreground or background).
        bool isDefault = true;
        std::uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const Color&) const = default;
    };

    struct Cell {
        // The character with its combining marks; empty for a blank cell.
        std::u32string text;
        // 2 for the first half of a wide character; its second half is not a cell of its own.
        int width = 1;
        bool bold = false, italic = false, blink = false, reverse = false, strike = false;
        int underline = 0; // 0 none, 1 single, 2 double, 3 curly
        Color foreground, background;
        bool operator==(const Cell&) const = default;
    };

    struct Cursor {
        int row = 0;
        int column = 0;
        bool visible = true;
    };

    static constexpr int defaultRows = 24;
    static constexpr int defaultColumns = 80;
    // Lines kept above the screen, and the bytes they may take (scrollbackBytes); past
    // either, the oldest lines are dropped. A full scrollback of plain 80-column lines
    // takes under a megabyte; lines coloured cell by cell, or very wide ones, reach the
    // bytes before the number of lines.
    static constexpr std::size_t scrollbackLimit = 5000;
    static constexpr std::size_t scrollbackMemoryLimit = 4 * 1024 * 1024;

    explicit TerminalEngine(int rows = defaultRows, int columns = defaultColumns, QObject* parent = nullptr);
    // A process still running (or a session still being ended) is ended with its session
    // in the background (TerminalProcess::abandon).
    ~TerminalEngine() override;
    TerminalEngine(const TerminalEngine&) = delete;
    TerminalEngine& operator=(const TerminalEngine&) = delete;

    // --- the process ------------------------------------------------------------------
    // Starts the process on this terminal (see TerminalProcess::start); once only. Throws
    // LaunchError.
    void startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const std::optional<std::string>& cwd = std::nullopt);
    // 0 before the start.
    pid_t processId() const;
    bool processRunning() const;
    // Ends the process and its session (SIGHUP and SIGTERM, SIGKILL after a grace).
    void terminate();

    // --- output to the screen ---------------------------------------------------------
    void feed(std::string_view bytes);

    // --- input to the process ---------------------------------------------------------
    void send(std::string_view bytes);
    void sendCharacter(char32_t character, unsigned modifiers = 0);
    void sendKey(Key key, unsigned modifiers = 0);
    // Text pasted as one piece (bracketed when the program asked for it).
    void paste(std::string_view text);

    // --- the screen -------------------------------------------------------------------
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // Sizes below 1 × 1 are ignored. The process is told the new size.
    void resize(int rows, int columns);

    Cell cell(int row, int column) const;
    // One screen row, a Cell per column (empty outside the screen).
    std::vector<Cell> rowCells(int row) const;
    // One screen row as UTF-8, trailing blanks removed.
    std::string lineText(int row) const;
    // Every screen row, joined by "\n", without the blank rows at the bottom.
    std::string screenText() const;
    Cursor cursor() const { return cursor_; }

    // Oldest first.
    std::size_t scrollbackSize() const;
    std::vector<Cell> scrollbackCells(std::size_t line) const;
    std::string scrollbackText(std::size_t line) const;
    // The memory the scrollback's lines hold (at most scrollbackMemoryLimit).
    std::size_t scrollbackBytes() const;
    // Lines pushed into the scrollback so far, less those a taller screen took back: the
    // number of the screen's first row when every line ever shown is numbered from 0. It
    // keeps counting when the oldest lines are dropped, so a position in these numbers
    // stays on its line while output scrolls.
    std::uint64_t scrollbackEnd() const { return scrollbackEnd_; }

    BellStyle bellStyle() const { return bellStyle_; }
    void setBellStyle(BellStyle style) { bellStyle_ = style; }

signals:
    // Something on the screen, the cursor or the scrollback changed.
    void screenChanged();
    void sizeChanged();
    // The program rang the bell; the style is the one set on this terminal.
    void bellRang(lirm::TerminalEngine::BellStyle style);
    // Once, after the output the process wrote before it ended.
    void processExited(lirm::TerminalExit exit);

private:
    struct Machine;
    friend struct Machine;

    void write(std::string_view bytes);
    void flushDamage();

    std::unique_ptr<Machine> machine_;
    TerminalProcess* process_ = nullptr;
    int rows_;
    int columns_;
    Cursor cursor_;
    BellStyle bellStyle_ = BellStyle::sound;
    bool dirty_ = false;
    std::uint64_t scrollbackEnd_ = 0;
};

} // namespace lirm
