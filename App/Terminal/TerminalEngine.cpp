/*
 * Output and input cross here in opposite directions. Bytes from the process or from feed() go
 * through write() into libvterm, whose callbacks in Machine update the cursor, the scrollback and
 * dirty_, and flushDamage() then turns dirty_ into one screenChanged. Typed characters and keys go
 * to libvterm first, which encodes them and hands the bytes back through Machine::output to the
 * process. Screen contents are not cached: the readers fetch cells from libvterm or the scrollback
 * store on request and convert them.
 */
#include "App/Terminal/TerminalEngine.hpp"

#include "App/Terminal/ScrollbackStore.hpp"
#include "App/Terminal/TerminalProcess.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <vterm.h>

namespace lirm {

namespace {

bool isContinuation(const VTermScreenCell& cell) {
    // libvterm marks the second half of a wide character this way.
    return cell.chars[0] == static_cast<uint32_t>(-1);
}

// A space with its own background, reversed or underlined is still visible, so it does not count
// as blank. The second half of a wide character is not blank either, so pushLine cannot cut such a
// pair in two.
bool isBlank(const VTermScreenCell& cell) {
    return (cell.chars[0] == 0 || cell.chars[0] == ' ') && cell.chars[1] == 0 &&
           VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !cell.attrs.reverse && !cell.attrs.underline;
}

// Serves both screen rows and scrollback lines, so the two read alike. Empty cells become spaces
// to keep gaps between words, and the spaces at the end are then dropped, printed ones included:
// "ab" in an 80-column row gives "ab", and a blank row gives an empty string.
std::string rowText(const std::vector<VTermScreenCell>& cells) {
    std::u32string text;
    for (const VTermScreenCell& cell : cells) {
        if (isContinuation(cell)) {
            continue;
        }
        if (cell.chars[0] == 0) {
            text.push_back(U' ');
            continue;
        }
        // A cell with all its places taken has no closing zero, so the index must be bounded too.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            text.push_back(static_cast<char32_t>(cell.chars[i]));
        }
    }
    while (!text.empty() && text.back() == U' ') {
        text.pop_back();
    }
    return Unicode::fromCodePoints(text);
}

// Maps bit by bit, so combinations carry over: shift | control, 1 | 4 = 5, becomes VTERM_MOD_SHIFT
// | VTERM_MOD_CTRL.
VTermModifier modifierBits(unsigned modifiers) {
    unsigned bits = 0;
    if (modifiers & TerminalEngine::shift) {
        bits |= VTERM_MOD_SHIFT;
    }
    if (modifiers & TerminalEngine::alt) {
        bits |= VTERM_MOD_ALT;
    }
    if (modifiers & TerminalEngine::control) {
        bits |= VTERM_MOD_CTRL;
    }
    return static_cast<VTermModifier>(bits);
}

VTermKey vtermKey(TerminalEngine::Key key) {
    switch (key) {
    case TerminalEngine::Key::enter:
        return VTERM_KEY_ENTER;
    case TerminalEngine::Key::tab:
        return VTERM_KEY_TAB;
    case TerminalEngine::Key::backspace:
        return VTERM_KEY_BACKSPACE;
    case TerminalEngine::Key::escape:
        return VTERM_KEY_ESCAPE;
    case TerminalEngine::Key::up:
        return VTERM_KEY_UP;
    case TerminalEngine::Key::down:
        return VTERM_KEY_DOWN;
    case TerminalEngine::Key::left:
        return VTERM_KEY_LEFT;
    case TerminalEngine::Key::right:
        return VTERM_KEY_RIGHT;
    case TerminalEngine::Key::insert:
        return VTERM_KEY_INS;
    case TerminalEngine::Key::del:
        return VTERM_KEY_DEL;
    case TerminalEngine::Key::home:
        return VTERM_KEY_HOME;
    case TerminalEngine::Key::end:
        return VTERM_KEY_END;
    case TerminalEngine::Key::pageUp:
        return VTERM_KEY_PAGEUP;
    case TerminalEngine::Key::pageDown:
        return VTERM_KEY_PAGEDOWN;
    case TerminalEngine::Key::f1:
    case TerminalEngine::Key::f2:
    case TerminalEngine::Key::f3:
    case TerminalEngine::Key::f4:
    case TerminalEngine::Key::f5:
    case TerminalEngine::Key::f6:
    case TerminalEngine::Key::f7:
    case TerminalEngine::Key::f8:
    case TerminalEngine::Key::f9:
    case TerminalEngine::Key::f10:
    case TerminalEngine::Key::f11:
    case TerminalEngine::Key::f12:
        // Counts from f1, so f1 to f12 must stay consecutive and in order in Key. For f5 the
        // difference is 4, which gives VTERM_KEY_FUNCTION(5).
        return static_cast<VTermKey>(
            VTERM_KEY_FUNCTION(1 + static_cast<int>(key) - static_cast<int>(TerminalEngine::Key::f1)));
    }
    // Reached by a value outside the enumerators. With no default label, a compiler can warn when
    // a key is added to Key but not here.
    return VTERM_KEY_NONE;
}

} // namespace

// The libvterm side: the terminal, its screen and the scrollback, with the callbacks that
// libvterm calls while output is written into it.
struct TerminalEngine::Machine {
    // The callbacks write the engine's cursor_, dirty_ and scrollbackEnd_ and read its process_
    // through this reference.
    TerminalEngine& owner;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    // Each line trimmed of its trailing blank cells.
    ScrollbackStore scrollback{scrollbackLimit, scrollbackMemoryLimit};

    Machine(TerminalEngine& engine, int rows, int columns) : owner(engine) {
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, &Machine::output, this);
        screen = vterm_obtain_screen(vt);
        // libvterm keeps the pointer to this table, not a copy, so the table must be static. The
        // entries go by position; the null ones are moverect and resize.
        static const VTermScreenCallbacks callbacks = {
            &Machine::damage, nullptr, &Machine::moveCursor, &Machine::setProperty,
            &Machine::bell,   nullptr, &Machine::pushLine,   &Machine::popLine,
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        // Merged damage can be held back until vterm_screen_flush_damage, which is why
        // flushDamage() calls that before it looks at dirty_.
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        // Gives full-screen programs a buffer of their own. Lines that scroll off it do not reach
        // pushLine.
        vterm_screen_enable_altscreen(screen, 1);
        // The reset can already run callbacks, so they have to be set by now. The engine's
        // machine_ is still empty at this point, so callbacks must reach the Machine through their
        // user pointer.
        vterm_screen_reset(screen, 1);
    }

    ~Machine() { vterm_free(vt); }

    // libvterm holds this object's address as the user pointer, and a copy would free vt a second
    // time.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    VTermScreenCell blankCell() const {
        VTermScreenCell cell{};
        cell.width = 1;
        // A zeroed colour means RGB black. The defaults taken from libvterm carry their default
        // mark, so isBlank can trim these cells when the line is pushed again.
        vterm_state_get_default_colors(vterm_obtain_state(vt), &cell.fg, &cell.bg);
        return cell;
    }

    // Receives encoded keys as well as libvterm's own replies to queries in the output. The bytes
    // are copied into the QByteArray, since the buffer belongs to libvterm; without a process they
    // are dropped.
    static void output(const char* bytes, size_t length, void* user) {
        auto* self = static_cast<Machine*>(user);
        if (self->owner.process_ != nullptr) {
            self->owner.process_->write(QByteArray(bytes, static_cast<qsizetype>(length)));
        }
    }

    // The rectangle is ignored: a change is reported for the screen as a whole, through dirty_.
    static int damage(VTermRect, void* user) {
        static_cast<Machine*>(user)->owner.dirty_ = true;
        return 1;
    }

    static int moveCursor(VTermPos position, VTermPos, int visible, void* user) {
        auto& owner = static_cast<Machine*>(user)->owner;
        owner.cursor_.row = position.row;
        owner.cursor_.column = position.col;
        owner.cursor_.visible = visible != 0;
        owner.dirty_ = true;
        return 1;
    }

    static int setProperty(VTermProp property, VTermValue* value, void* user) {
        auto& owner = static_cast<Machine*>(user)->owner;
        if (property == VTERM_PROP_CURSORVISIBLE) {
            owner.cursor_.visible = value->boolean != 0;
            owner.dirty_ = true;
        }
        // A return of 0 would tell libvterm that the property is refused, so properties of no
        // interest here return 1 as well.
        return 1;
    }

    // Emits at once instead of going through dirty_, so the bell is signalled before the
    // screenChanged of the same write.
    static int bell(void* user) {
        auto& owner = static_cast<Machine*>(user)->owner;
        emit owner.bellRang(owner.bellStyle_);
        return 1;
    }

    static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Machine*>(user);
        // In an 80-column row that shows "ls", kept falls from 80 to 2. A blank row is stored with
        // no cells but still counts as a line.
        int kept = columns;
        while (kept > 0 && isBlank(cells[kept - 1])) {
            --kept;
        }
        self->scrollback.push(cells, static_cast<std::size_t>(kept));
        ++self->owner.scrollbackEnd_;
        self->owner.dirty_ = true;
        return 1;
    }

    // A screen that grows taller takes its lines back from the scrollback.
    static int popLine(int columns, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Machine*>(user);
        const std::optional<std::vector<VTermScreenCell>> line = self->scrollback.popNewest();
        if (!line) {
            // Tells libvterm that there is no line to take back; scrollbackEnd_ stays as it is.
            return 0;
        }
        VTermScreenCell blank = self->blankCell();
        // The stored line was trimmed and may come from another width. Two stored cells on an
        // 80-column screen leave columns 2 to 79 blank; a longer line is cut at columns.
        for (int column = 0; column < columns; ++column) {
            cells[column] = static_cast<std::size_t>(column) < line->size() ? (*line)[column] : blank;
        }
        // A screen taller and narrower at once can end the row on the first half of a wide
        // character. libvterm would write its second half past the row's end; the cell is
        // one wide instead, as libvterm shows a row it cut short itself.
        if (columns > 0 && cells[columns - 1].width == 2) {
            cells[columns - 1].width = 1;
        }
        // Undoes pushLine's count. After ten pushes and one pop it is 9, the number of the line
        // that is now the first screen row.
        --self->owner.scrollbackEnd_;
        self->owner.dirty_ = true;
        return 1;
    }

    // Reads the live screen. The callers check that row is in range.
    std::vector<VTermScreenCell> screenRow(int row) const {
        std::vector<VTermScreenCell> cells(static_cast<std::size_t>(owner.columns_));
        for (int column = 0; column < owner.columns_; ++column) {
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cells[static_cast<std::size_t>(column)]);
        }
        return cells;
    }

    // The second half of a wide character becomes a Cell with empty text, so positions in the
    // result still match columns.
    Cell convert(const VTermScreenCell& raw) const {
        Cell cell;
        if (!isContinuation(raw)) {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
                cell.text.push_back(static_cast<char32_t>(raw.chars[i]));
            }
        }
        cell.width = raw.width;
        cell.bold = raw.attrs.bold;
        cell.italic = raw.attrs.italic;
        cell.blink = raw.attrs.blink;
        cell.reverse = raw.attrs.reverse;
        cell.strike = raw.attrs.strike;
        cell.underline = static_cast<int>(raw.attrs.underline);
        cell.foreground = color(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg));
        cell.background = color(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg));
        return cell;
    }

    // Takes value by copy because the conversion rewrites it in place, turning a palette index
    // into RGB and dropping the default marks. That is why convert() works out isDefault from the
    // raw colour beforehand.
    Color color(VTermColor value, bool isDefault) const {
        Color out;
        out.isDefault = isDefault;
        vterm_screen_convert_color_to_rgb(screen, &value);
        out.red = value.rgb.red;
        out.green = value.rgb.green;
        out.blue = value.rgb.blue;
        return out;
    }
};

TerminalEngine::TerminalEngine(int rows, int columns, QObject* parent)
    : QObject(parent), rows_(std::max(rows, 1)), columns_(std::max(columns, 1)) {
    // machine_ is declared before rows_, columns_ and cursor_, so in the initialiser list it would
    // be built before them. Here the sizes are set and the members that the callbacks write exist.
    machine_ = std::make_unique<Machine>(*this, rows_, columns_);
}

TerminalEngine::~TerminalEngine() {
    if (process_ != nullptr) {
        // Comes first, so that no output or exit signal reaches an engine that is being destroyed.
        process_->disconnect(this);
        if (!process_->settled()) {
            // The session gets its grace period even though this terminal is gone.
            process_->setParent(QCoreApplication::instance());
            process_->abandon();
        } else {
            delete process_;
        }
        process_ = nullptr;
    }
}

void TerminalEngine::startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment,
                                  const std::optional<std::string>& cwd) {
    // process_ keeps its value after the process has ended, so a second start is refused then too.
    if (process_ != nullptr) {
        throw LaunchError(executable, "this terminal already runs a process");
    }
    // If start() throws, the unique_ptr deletes the process and process_ stays null, so
    // startProcess can be called again.
    auto process = std::make_unique<TerminalProcess>(this);
    process->start(executable, arguments, environment, cwd, rows_, columns_);
    process_ = process.release();
    connect(process_, &TerminalProcess::output, this,
            [this](const QByteArray& bytes) { write(std::string_view(bytes.constData(), bytes.size())); });
    connect(process_, &TerminalProcess::finished, this,
            [this](const TerminalExit& exit) { emit processExited(exit); });
}

pid_t TerminalEngine::processId() const {
    return process_ != nullptr ? process_->pid() : 0;
}

bool TerminalEngine::processRunning() const {
    return process_ != nullptr && process_->running();
}

void TerminalEngine::terminate() {
    if (process_ != nullptr) {
        process_->terminate();
    }
}

void TerminalEngine::feed(std::string_view bytes) {
    write(bytes);
}

void TerminalEngine::write(std::string_view bytes) {
    // libvterm takes stack in proportion to one write (four bytes for each byte given), so a
    // few megabytes at once overflow the thread's stack; its parser keeps its place between
    // writes, so pieces read as the whole.
    constexpr std::size_t piece = 16 * 1024;
    // 40,000 bytes go in as pieces of 16,384, 16,384 and 7,232. The flush waits until after the
    // last piece, so listeners do not get a screenChanged per piece.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view part = bytes.substr(at, piece);
        vterm_input_write(machine_->vt, part.data(), part.size());
    }
    flushDamage();
}

// Flushing can call damage(), which sets dirty_, so it has to come before the test. The flag is
// cleared before the signal, so a change made by a listener marks the screen again instead of
// being lost.
void TerminalEngine::flushDamage() {
    vterm_screen_flush_damage(machine_->screen);
    if (dirty_) {
        dirty_ = false;
        emit screenChanged();
    }
}

// Sends the bytes as they are, without libvterm's encoding; without a process they are dropped.
void TerminalEngine::send(std::string_view bytes) {
    if (process_ != nullptr && !bytes.empty()) {
        process_->write(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
}

void TerminalEngine::sendCharacter(char32_t character, unsigned modifiers) {
    vterm_keyboard_unichar(machine_->vt, static_cast<uint32_t>(character), modifierBits(modifiers));
}

// The bytes depend on modes the program has set, such as application cursor keys, so the encoding
// is left to libvterm, which calls Machine::output before this returns.
void TerminalEngine::sendKey(Key key, unsigned modifiers) {
    vterm_keyboard_key(machine_->vt, vtermKey(key), modifierBits(modifiers));
}

// The start and end marks leave through Machine::output, and only if the program turned bracketed
// paste on. They and the text reach process_->write in call order, which keeps the text between
// them.
void TerminalEngine::paste(std::string_view text) {
    vterm_keyboard_start_paste(machine_->vt);
    send(text);
    vterm_keyboard_end_paste(machine_->vt);
}

void TerminalEngine::resize(int rows, int columns) {
    if (rows < 1 || columns < 1 || (rows == rows_ && columns == columns_)) {
        return;
    }
    rows_ = rows;
    columns_ = columns;
    // Can call popLine and pushLine before it returns. The screen changes size before the process
    // is told, so output drawn for the new size meets a matching grid.
    vterm_set_size(machine_->vt, rows, columns);
    if (process_ != nullptr) {
        process_->resize(rows, columns);
    }
    // Set by hand so that screenChanged is emitted even if libvterm reports no damage.
    dirty_ = true;
    flushDamage();
    emit sizeChanged();
}

TerminalEngine::Cell TerminalEngine::cell(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
        return Cell{};
    }
    VTermScreenCell raw{};
    vterm_screen_get_cell(machine_->screen, VTermPos{row, column}, &raw);
    return machine_->convert(raw);
}

std::vector<TerminalEngine::Cell> TerminalEngine::rowCells(int row) const {
    std::vector<Cell> cells;
    if (row >= 0 && row < rows_) {
        cells.reserve(static_cast<std::size_t>(columns_));
        for (const VTermScreenCell& raw : machine_->screenRow(row)) {
            cells.push_back(machine_->convert(raw));
        }
    }
    return cells;
}

std::string TerminalEngine::lineText(int row) const {
    if (row < 0 || row >= rows_) {
        return {};
    }
    return rowText(machine_->screenRow(row));
}

std::string TerminalEngine::screenText() const {
    std::vector<std::string> lines;
    for (int row = 0; row < rows_; ++row) {
        lines.push_back(lineText(row));
    }
    // Only blank rows at the bottom go; those in between stay. Rows "a", "", "b", "" give
    // "a\n\nb".
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

std::size_t TerminalEngine::scrollbackSize() const {
    return machine_->scrollback.size();
}

std::size_t TerminalEngine::scrollbackBytes() const {
    return machine_->scrollback.bytes();
}

std::vector<TerminalEngine::Cell> TerminalEngine::scrollbackCells(std::size_t line) const {
    std::vector<Cell> cells;
    for (const VTermScreenCell& raw : machine_->scrollback.cells(line)) {
        cells.push_back(machine_->convert(raw));
    }
    return cells;
}

std::string TerminalEngine::scrollbackText(std::size_t line) const {
    return rowText(machine_->scrollback.cells(line));
}

} // namespace lirm
