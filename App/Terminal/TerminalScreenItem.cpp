/*
 * Paints the cells of a TerminalEngine and turns keys, composed text, mouse and wheel into engine
 * input, selection or scrolling. Lines carry absolute numbers: scrollbackEnd() is the first row of
 * the live screen and lower numbers lie in the scrollback, so selections and a scrolled view keep
 * their place as lines are added. A change in the engine passes through screenChanged() and
 * scheduleRepaint(), which limits the rate, before paint() runs. The font fixes the cell size, and
 * with the item's size that decides the rows and columns asked of the engine.
 */
#include "App/Terminal/TerminalScreenItem.hpp"

#include "App/Views/Design/Palette.hpp"
#include "App/Views/Design/Typo.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace lirm {

namespace {

using Cell = TerminalEngine::Cell;

QColor rgb(const TerminalEngine::Color& color, const QColor& fallback) {
    return color.isDefault ? fallback : QColor(color.red, color.green, color.blue);
}

std::optional<TerminalEngine::Key> specialKey(int key) {
    using K = TerminalEngine::Key;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return K::enter;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. Both map to tab here, and keyPressEvent() adds the shift
    // bit so that the difference is kept.
    case Qt::Key_Backtab:
        return K::tab;
    case Qt::Key_Backspace:
        return K::backspace;
    case Qt::Key_Escape:
        return K::escape;
    case Qt::Key_Up:
        return K::up;
    case Qt::Key_Down:
        return K::down;
    case Qt::Key_Left:
        return K::left;
    case Qt::Key_Right:
        return K::right;
    case Qt::Key_Insert:
        return K::insert;
    case Qt::Key_Delete:
        return K::del;
    case Qt::Key_Home:
        return K::home;
    case Qt::Key_End:
        return K::end;
    case Qt::Key_PageUp:
        return K::pageUp;
    case Qt::Key_PageDown:
        return K::pageDown;
    default:
        break;
    }
    // Relies on the engine's function keys being numbered in sequence: Key_F5 is 4 past Key_F1 and
    // becomes f1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return static_cast<K>(static_cast<int>(K::f1) + (key - Qt::Key_F1));
    }
    return std::nullopt;
}

unsigned modifierBits(Qt::KeyboardModifiers modifiers) {
    unsigned bits = 0;
    if (modifiers & Qt::ShiftModifier) {
        bits |= TerminalEngine::shift;
    }
    if (modifiers & Qt::AltModifier) {
        bits |= TerminalEngine::alt;
    }
    if (modifiers & Qt::ControlModifier) {
        bits |= TerminalEngine::control;
    }
    return bits;
}

// The Ctrl combinations a terminal gives a meaning of their own (C0 controls).
std::optional<char32_t> controlCharacter(int key) {
    // Letters come out in lower case, so Key_C gives 'c'. The control bit travels beside the
    // character in sendCharacter(); no control code is made here.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<char32_t>(U'a' + (key - Qt::Key_A));
    }
    switch (key) {
    case Qt::Key_Space:
        return U' ';
    case Qt::Key_BracketLeft:
        return U'[';
    case Qt::Key_Backslash:
        return U'\\';
    case Qt::Key_BracketRight:
        return U']';
    case Qt::Key_AsciiCircum:
        return U'^';
    case Qt::Key_Underscore:
        return U'_';
    default:
        return std::nullopt;
    }
}

bool isCopy(const QKeyEvent& event) {
    // Modifiers outside the mask, such as the keypad one, do not matter, but Alt does. Plain
    // Ctrl+C does not match and stays an interrupt for the program.
    const auto mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    return mods == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_C;
}

bool isPaste(const QKeyEvent& event) {
    const auto mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    return mods == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_V;
}

// Pasted line ends become carriage returns, the key a terminal sends for Return.
std::string pastedBytes(const QString& text) {
    QString normalized = text;
    // The pairs must go first; otherwise "\r\n" would become two returns. "a\r\nb\nc" ends as
    // "a\rb\rc".
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    normalized.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return normalized.toStdString();
}

} // namespace

TerminalScreenItem::TerminalScreenItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // Without this flag Qt sends no input method events, and composed text would not arrive.
    setFlag(ItemAcceptsInputMethod, true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton);
    // Opaque painting promises that paint() covers the whole item, which is why it starts by
    // filling the full rectangle.
    setOpaquePainting(true);
    foreground_ = paletteColor(PaletteColor::terminalForeground, Appearance::dark, {});
    background_ = paletteColor(PaletteColor::terminalBackground, Appearance::dark, {});
    cursorColor_ = QColor::fromRgbF(139 / 255.0, 139 / 255.0, 245 / 255.0);
    setFillColor(background_);
    font_ = typoFont(TypoStyle::mono);
    measureFont();
    repaintTimer_.setSingleShot(true);
    connect(&repaintTimer_, &QTimer::timeout, this, &TerminalScreenItem::repaintNow);
}

TerminalScreenItem::~TerminalScreenItem() = default;

void TerminalScreenItem::setTerminal(TerminalEngine* terminal) {
    if (terminal == terminal_) {
        return;
    }
    // The old engine is cut off before the pointer changes, so its later signals cannot move the
    // view of the new one.
    disconnect(screenConnection_);
    disconnect(sizeConnection_);
    terminal_ = terminal;
    selection_.reset();
    scrollOffset_ = 0;
    // Takes the scrollback that exists already as seen, so the first change does not count it as
    // growth.
    seenScrollbackEnd_ = terminal != nullptr ? terminal->scrollbackEnd() : 0;
    if (terminal != nullptr) {
        screenConnection_ =
            connect(terminal, &TerminalEngine::screenChanged, this, &TerminalScreenItem::screenChanged);
        sizeConnection_ = connect(terminal, &TerminalEngine::sizeChanged, this, [this] {
            // Positions chosen at the old size need not name the same text after the engine was
            // resized.
            clearSelection();
            screenChanged();
        });
        fitTerminal();
    }
    emit terminalChanged();
    emit scrollOffsetChanged();
    repaintNow();
}

void TerminalScreenItem::setFont(const QFont& font) {
    if (font == font_) {
        return;
    }
    font_ = font;
    measureFont();
    fitTerminal();
    emit fontChanged();
    repaintNow();
}

void TerminalScreenItem::measureFont() {
    // The index is 1 for bold plus 2 for italic, the sum paint() computes for each cell. The
    // cached widths belong to the old font and go with it.
    faces_[0] = font_;
    faces_[1] = font_;
    faces_[1].setBold(true);
    faces_[2] = font_;
    faces_[2].setItalic(true);
    faces_[3] = faces_[1];
    faces_[3].setItalic(true);
    fitsCell_.clear();
    const QFontMetricsF metrics(font_);
    // Whole pixels, so that rows and columns meet without seams or overlaps.
    cellWidth_ = std::max<qreal>(1, std::round(metrics.horizontalAdvance(QLatin1Char('M'))));
    // The lower limit of 1 keeps the divisions by cell size valid for any font.
    cellHeight_ = std::max<qreal>(1, std::ceil(metrics.height()));
    // Rounding the height up leaves some slack, and half of it goes above the baseline. With a
    // height of 17.4 and an ascent of 13.6 the cell is 18 high and the baseline is at round(13.9)
    // = 14.
    ascent_ = std::round(metrics.ascent() + (cellHeight_ - metrics.height()) / 2);
}

void TerminalScreenItem::setForeground(const QColor& color) {
    if (color != foreground_) {
        foreground_ = color;
        emit colorsChanged();
        repaintNow();
    }
}

void TerminalScreenItem::setBackground(const QColor& color) {
    if (color != background_) {
        background_ = color;
        setFillColor(color);
        emit colorsChanged();
        repaintNow();
    }
}

void TerminalScreenItem::setCursorColor(const QColor& color) {
    if (color != cursorColor_) {
        cursorColor_ = color;
        emit colorsChanged();
        repaintNow();
    }
}

void TerminalScreenItem::setScrollOffset(int lines) {
    // Offset 0 shows the live screen; the largest offset puts the oldest kept line at the top.
    const int limit = terminal_ ? static_cast<int>(terminal_->scrollbackSize()) : 0;
    lines = std::clamp(lines, 0, limit);
    if (lines != scrollOffset_) {
        scrollOffset_ = lines;
        emit scrollOffsetChanged();
        repaintNow();
    }
}

int TerminalScreenItem::rowsForHeight(qreal height) const {
    // Only whole rows count: 100 pixels at 18 per row give 5, and the remaining 10 show
    // background. The minimum of 1 keeps the grid from being empty.
    return std::max(1, static_cast<int>(std::floor(height / cellHeight_)));
}

int TerminalScreenItem::columnsForWidth(qreal width) const {
    return std::max(1, static_cast<int>(std::floor(width / cellWidth_)));
}

void TerminalScreenItem::fitTerminal() {
    // An item not laid out yet (or laid out to nothing) leaves the terminal as it is.
    if (terminal_ && width() >= cellWidth_ && height() >= cellHeight_) {
        terminal_->resize(rowsForHeight(height()), columnsForWidth(width()));
    }
}

void TerminalScreenItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Moving the item without a change of size leaves the engine alone.
    if (newGeometry.size() != oldGeometry.size()) {
        fitTerminal();
    }
}

std::int64_t TerminalScreenItem::topLine() const {
    const auto end = static_cast<std::int64_t>(terminal_ ? terminal_->scrollbackEnd() : 0);
    return end - scrollOffset_;
}

std::vector<Cell> TerminalScreenItem::lineCells(std::int64_t line) const {
    if (!terminal_) {
        return {};
    }
    const auto end = static_cast<std::int64_t>(terminal_->scrollbackEnd());
    if (line >= end) {
        return terminal_->rowCells(static_cast<int>(line - end));
    }
    const auto size = static_cast<std::int64_t>(terminal_->scrollbackSize());
    const std::int64_t index = line - (end - size);
    if (index < 0) {
        return {};
    }
    return terminal_->scrollbackCells(static_cast<std::size_t>(index));
}

TerminalScreenItem::Position TerminalScreenItem::positionAt(QPointF point) const {
    const int rows = terminal_ ? terminal_->rows() : 1;
    const int columns = terminal_ ? terminal_->columns() : 1;
    // Clamping keeps a drag that leaves the item on the nearest edge cell. The row is relative to
    // what is visible, so topLine() is added to get a line number that survives scrolling.
    const int row = std::clamp(static_cast<int>(std::floor(point.y() / cellHeight_)), 0, rows - 1);
    const int column = std::clamp(static_cast<int>(std::floor(point.x() / cellWidth_)), 0, columns - 1);
    return Position{topLine() + row, column};
}

void TerminalScreenItem::screenChanged() {
    if (!terminal_) {
        return;
    }
    // While the user reads the scrollback, new output must not move the lines under them.
    const std::uint64_t end = terminal_->scrollbackEnd();
    const int before = scrollOffset_;
    // If the offset is 5 while the end grows from 100 to 103, the offset becomes 8 and the top
    // line stays 95. At offset 0 the view follows the output instead.
    if (scrollOffset_ > 0 && end > seenScrollbackEnd_) {
        const std::uint64_t grown = end - seenScrollbackEnd_;
        scrollOffset_ =
            static_cast<int>(std::min<std::uint64_t>(scrollOffset_ + grown, std::numeric_limits<int>::max()));
    }
    seenScrollbackEnd_ = end;
    // The scrollback may have dropped lines, or shrunk, so the offset is brought back to what is
    // still kept.
    scrollOffset_ = std::min(scrollOffset_, static_cast<int>(terminal_->scrollbackSize()));
    if (scrollOffset_ != before) {
        emit scrollOffsetChanged();
    }
    scheduleRepaint();
}

void TerminalScreenItem::scheduleRepaint() {
    // A repaint is already planned, and it will show this change as well.
    if (repaintTimer_.isActive()) {
        return;
    }
    // The first change after a quiet spell is painted at once. Those that follow within
    // frameInterval share one repaint, timed for what is left of the interval.
    if (!sinceRepaint_.isValid() || sinceRepaint_.elapsed() >= frameInterval) {
        repaintNow();
    } else {
        repaintTimer_.start(frameInterval - static_cast<int>(sinceRepaint_.elapsed()));
    }
}

void TerminalScreenItem::repaintNow() {
    // An earlier planned repaint is covered by this one. update() only asks for a paint, so
    // several calls in one turn cost little.
    repaintTimer_.stop();
    sinceRepaint_.restart();
    update();
}

// --- selection and clipboard ----------------------------------------------------------------

QString TerminalScreenItem::textBetween(Position from, Position to) const {
    // A drag upwards or to the left gives the ends in reverse. Both end cells belong to the text.
    if (to < from) {
        std::swap(from, to);
    }
    std::u32string text;
    for (std::int64_t line = from.line; line <= to.line; ++line) {
        if (line > from.line) {
            text.push_back(U'\n');
        }
        const std::vector<Cell> cells = lineCells(line);
        const int first = line == from.line ? from.column : 0;
        // Lines between the two ends are taken whole, and the size of the row bounds the loop.
        const int last = line == to.line ? to.column : std::numeric_limits<int>::max();
        std::u32string row;
        bool secondHalf = false;
        for (int column = 0; column < static_cast<int>(cells.size()) && column <= last; ++column) {
            const Cell& cell = cells[static_cast<std::size_t>(column)];
            // An empty cell after a wide one is its second half and adds nothing, while any other
            // empty cell is a space. The scan starts at column 0 even when first is larger, so a
            // selection that begins on such a half is recognised too.
            const bool skip = secondHalf && cell.text.empty();
            secondHalf = cell.width == 2;
            if (column < first || skip) {
                continue;
            }
            row += cell.text.empty() ? std::u32string(U" ") : cell.text;
        }
        // Blank cells fill a row up to its full width, so trailing spaces are cut: "ls" followed
        // by 78 blanks is copied as "ls". Spaces the program printed at the end of the line go as
        // well.
        while (!row.empty() && row.back() == U' ') {
            row.pop_back();
        }
        text += row;
    }
    return QString::fromStdString(Unicode::fromCodePoints(text));
}

QString TerminalScreenItem::selectedText() const {
    return selection_ ? textBetween(selection_->first, selection_->second) : QString();
}

void TerminalScreenItem::select(Position from, Position to) {
    // Kept in the order of the drag, so second may lie before first; textBetween() and paint()
    // each put their own copy in order.
    selection_ = std::make_pair(from, to);
    emit selectionChanged();
    repaintNow();
}

void TerminalScreenItem::clearSelection() {
    if (selection_) {
        selection_.reset();
        emit selectionChanged();
        repaintNow();
    }
}

void TerminalScreenItem::copy() {
    // Without a selection the clipboard keeps what it holds.
    if (selection_) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

void TerminalScreenItem::paste() {
    pasteText(QGuiApplication::clipboard()->text());
}

void TerminalScreenItem::pasteText(const QString& text) {
    if (terminal_ && !text.isEmpty()) {
        // Returns the view to the live screen first, so the user sees where the text lands. The
        // engine's paste() is used rather than send(), so it can tell pasted text from typed text.
        typed();
        terminal_->paste(pastedBytes(text));
    }
}

// --- input ---------------------------------------------------------------------------------

void TerminalScreenItem::typed() {
    setScrollOffset(0);
}

bool TerminalScreenItem::handlesKey(const QKeyEvent& event) const {
    if (isCopy(event) || isPaste(event)) {
        return true;
    }
    const auto mods =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // Combinations with Meta are left to the window, even those that carry text.
    if (mods & Qt::MetaModifier) {
        return false;
    }
    if (mods & Qt::ControlModifier) {
        // Ctrl+letter belongs to the program (interrupt, end of input, the line editor's
        // keys); Ctrl with Shift, digits and the rest stay the window's shortcuts.
        return !(mods & Qt::ShiftModifier) && controlCharacter(event.key()).has_value();
    }
    // Alt does not rule a key out: Alt+Left is a special key and Alt+B counts if it brings text. A
    // bare modifier key does neither and is refused.
    return specialKey(event.key()).has_value() || !event.text().isEmpty();
}

bool TerminalScreenItem::event(QEvent* event) {
    // Qt asks with this event before it runs a shortcut. Accepting it makes the key arrive in
    // keyPressEvent() instead; with no terminal the window keeps its shortcuts.
    if (event->type() == QEvent::ShortcutOverride && terminal_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handlesKey(*key)) {
            key->accept();
            return true;
        }
    }
    return QQuickPaintedItem::event(event);
}

void TerminalScreenItem::keyPressEvent(QKeyEvent* event) {
    if (!terminal_) {
        event->ignore();
        return;
    }
    // Copy and paste are tested before the Ctrl branch, which ignores Shift and would send
    // Ctrl+Shift+C to the program as a control key.
    if (isCopy(*event)) {
        copy();
        event->accept();
        return;
    }
    if (isPaste(*event)) {
        paste();
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    unsigned bits = modifierBits(mods);
    if (event->key() == Qt::Key_Backtab) {
        bits |= TerminalEngine::shift;
    }
    // Special keys come before the text, because Return, Tab and Backspace usually carry a text
    // too and would otherwise be sent as plain characters without their modifiers.
    if (const auto key = specialKey(event->key())) {
        typed();
        terminal_->sendKey(*key, bits);
        event->accept();
        return;
    }
    if (mods & Qt::ControlModifier) {
        if (const auto character = controlCharacter(event->key())) {
            typed();
            terminal_->sendCharacter(*character, bits);
            event->accept();
            return;
        }
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        // An ignored event goes on to the parent item.
        event->ignore();
        return;
    }
    typed();
    // Converting to UTF-32 joins surrogate pairs, so a character outside the basic plane is sent
    // as one and not as two halves.
    for (const char32_t character : text.toStdU32String()) {
        if (character < 0x20 || character == 0x7f) {
            // A control character the keyboard layout made already.
            const char byte = static_cast<char>(character);
            terminal_->send(std::string_view(&byte, 1));
        } else {
            // Shift has already shaped the text, as Shift+A arrives as "A", so only Alt is passed
            // on.
            terminal_->sendCharacter(character, bits & TerminalEngine::alt);
        }
    }
    event->accept();
}

void TerminalScreenItem::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is sent, as UTF-8 and without key encoding; it may hold several
    // characters at once.
    if (terminal_ && !event->commitString().isEmpty()) {
        typed();
        terminal_->send(event->commitString().toStdString());
    }
    event->accept();
}

void TerminalScreenItem::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Only some platforms, X11 among them, have a separate selection clipboard; elsewhere the
        // middle button just takes the focus.
        if (clipboard->supportsSelection()) {
            pasteText(clipboard->text(QClipboard::Selection));
        }
        event->accept();
        return;
    }
    // A press drops the old selection and only notes the cell. A new one starts when the pointer
    // reaches another cell, so a plain click selects nothing.
    clearSelection();
    pressAt_ = positionAt(event->position());
    event->accept();
}

void TerminalScreenItem::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) {
        event->ignore();
        return;
    }
    const Position at = positionAt(event->position());
    // Pressing in column 4 and moving within it selects nothing; reaching column 6 selects 4 to 6,
    // and going back leaves column 4 alone selected. Moves inside the current end cell are skipped
    // to save repaints.
    if (selection_ || at != *pressAt_) {
        if (!selection_ || selection_->second != at) {
            select(*pressAt_, at);
        }
    }
    event->accept();
}

void TerminalScreenItem::mouseReleaseEvent(QMouseEvent* event) {
    pressAt_.reset();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The finished selection goes to the selection clipboard, where a middle click finds it; the
    // ordinary clipboard changes only through copy().
    if (selection_ && clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
    event->accept();
}

void TerminalScreenItem::wheelEvent(QWheelEvent* event) {
    // 120 is one notch; finer steps of a touchpad add up to whole lines.
    wheelRemainder_ += event->angleDelta().y();
    // If wheelLines is 3, a step is 40: two deltas of 30 make 60, which scrolls 1 line and keeps
    // 20. Division truncates toward zero, so downward movement works alike, with -60 giving -1 and
    // keeping -20.
    const int step = 120 / wheelLines;
    const int lines = wheelRemainder_ / step;
    wheelRemainder_ -= lines * step;
    if (lines != 0) {
        setScrollOffset(scrollOffset_ + lines);
    }
    event->accept();
}

void TerminalScreenItem::focusInEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusInEvent(event);
    // paint() fills the cursor cell while the item has the focus and only outlines it otherwise,
    // so each change needs a repaint.
    focused_ = true;
    repaintNow();
}

void TerminalScreenItem::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    focused_ = false;
    repaintNow();
}

// --- painting ------------------------------------------------------------------------------

void TerminalScreenItem::paint(QPainter* painter) {
    ++paintCount_;
    painter->fillRect(QRectF(0, 0, width(), height()), background_);
    if (!terminal_) {
        return;
    }
    const int rows = terminal_->rows();
    const int columns = terminal_->columns();
    const std::int64_t top = topLine();
    const TerminalEngine::Cursor cursor = terminal_->cursor();
    // The cursor's row counts from the live screen, so it is turned into an absolute line. When
    // the view is scrolled back far enough, no visible row matches and no cursor is drawn.
    const std::int64_t cursorLine = static_cast<std::int64_t>(terminal_->scrollbackEnd()) + cursor.row;
    // A copy is put in order, because mouseMoveEvent() still needs the member with its moving end
    // second.
    std::optional<std::pair<Position, Position>> selected = selection_;
    if (selected && selected->second < selected->first) {
        std::swap(selected->first, selected->second);
    }
    // Partly transparent, so it tints the background already painted rather than replacing it.
    const QColor selectionColor = QColor(cursorColor_.red(), cursorColor_.green(), cursorColor_.blue(), 110);
    const QFontMetricsF metrics(faces_[0]);

    // What one cell looks like once colours, inverse, the selection and the cursor apply.
    struct Look {
        QColor foreground, background;
        int face = 0;
        int underline = 0;
        bool strike = false;
        bool operator==(const Look&) const = default;
    };

    for (int row = 0; row < rows; ++row) {
        const std::int64_t line = top + row;
        const std::vector<Cell> cells = lineCells(line);
        const qreal y = row * cellHeight_;
        // Neighbouring cells that look the same are gathered and drawn as one string, which takes
        // far fewer drawing calls than one per cell.
        QString run;
        Look runLook;
        int runStart = 0;
        const auto flush = [&] {
            if (run.isEmpty()) {
                return;
            }
            painter->setFont(faces_[runLook.face]);
            painter->setPen(runLook.foreground);
            painter->drawText(QPointF(runStart * cellWidth_, y + ascent_), run);
            run.clear();
        };
        const auto decorate = [&](const Look& look, qreal x, qreal span) {
            if (look.underline > 0) {
                // Two pixels below the baseline, but within the cell: with an ascent of 14 and a
                // height of 18 the line is at 16. A double underline adds a second line two pixels
                // higher.
                const qreal base = y + std::min(ascent_ + 2, cellHeight_ - 1);
                painter->fillRect(QRectF(x, base, span, 1), look.foreground);
                if (look.underline == 2) {
                    painter->fillRect(QRectF(x, base - 2, span, 1), look.foreground);
                }
            }
            if (look.strike) {
                painter->fillRect(QRectF(x, y + std::round(cellHeight_ / 2), span, 1), look.foreground);
            }
        };

        bool secondHalf = false;
        for (int column = 0; column < columns; ++column) {
            // Stands in for columns beyond the end of a short row, such as a line lineCells()
            // returns empty, so they are still painted and can show a selection.
            const Cell blank;
            const Cell& cell =
                column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column)] : blank;
            // The wide character before it has already painted this column with its span of 2. A
            // cell with text of its own is painted even there.
            if (secondHalf && cell.text.empty()) {
                secondHalf = false;
                continue;
            }
            const int span = cell.width == 2 ? 2 : 1;
            secondHalf = span == 2;

            Look look;
            look.foreground = rgb(cell.foreground, foreground_);
            look.background = rgb(cell.background, background_);
            // Swapped after the fallbacks are filled in, so a cell with default colours is
            // inverted as well.
            if (cell.reverse) {
                std::swap(look.foreground, look.background);
            }
            look.face = (cell.bold ? 1 : 0) + (cell.italic ? 2 : 0);
            look.underline = cell.underline;
            look.strike = cell.strike;
            const Position here{line, column};
            // Order matters here: the selection replaces the cell's background, and the focused
            // cursor then replaces both colours, so it stays visible inside a selection.
            if (selected && selected->first <= here && here <= selected->second) {
                look.background = selectionColor;
            }
            const bool cursorHere = cursor.visible && line == cursorLine && column == cursor.column;
            if (cursorHere && focused_) {
                look.foreground = background_;
                look.background = cursorColor_;
            }

            const QRectF area(column * cellWidth_, y, span * cellWidth_, cellHeight_);
            // The fill at the start already covers cells with the default background.
            if (look.background != background_) {
                painter->fillRect(area, look.background);
            }
            decorate(look, area.x(), area.width());

            // An empty cell counts as a space, so a gap between words does not break the run.
            const std::u32string text = cell.text.empty() ? std::u32string(U" ") : cell.text;
            const QString glyphs = QString::fromStdString(Unicode::fromCodePoints(text));
            bool fits = span == 1 && text.size() == 1;
            // A character may join a run if its advance is within half a pixel of the cell: for a
            // cell of 9, an advance of 9.3 does and 9.6 does not. Measuring is slow, so the answer
            // is kept per character until measureFont() clears it.
            if (fits) {
                const auto known = fitsCell_.constFind(text[0]);
                if (known != fitsCell_.constEnd()) {
                    fits = *known;
                } else {
                    fits = std::abs(metrics.horizontalAdvance(glyphs) - cellWidth_) < 0.5;
                    fitsCell_.insert(text[0], fits);
                }
            }
            if (fits && (run.isEmpty() || runLook == look)) {
                if (run.isEmpty()) {
                    runStart = column;
                    runLook = look;
                }
                run += glyphs;
            } else if (fits) {
                // Another look starts a new run: after "ab" in red, a blue "c" draws "ab" at
                // column 0 and begins its own run at column 2.
                flush();
                runStart = column;
                runLook = look;
                run = glyphs;
            } else {
                // Wide characters, combining marks and glyphs of another width sit in their
                // own cells, so the columns after them stay in place.
                flush();
                painter->setFont(faces_[look.face]);
                painter->setPen(look.foreground);
                painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, glyphs);
            }
            if (cursorHere && !focused_) {
                // The waiting text is drawn first so that the outline lies on top of it. The inset
                // of half a pixel keeps the one-pixel frame inside the cell and on whole pixels.
                flush();
                painter->setPen(cursorColor_);
                painter->setBrush(Qt::NoBrush);
                painter->drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
        // The last run of a row has no following cell to push it out, and run does not outlive the
        // row.
        flush();
    }
}

} // namespace lirm
