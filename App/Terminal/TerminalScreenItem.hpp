#pragma once
// `TerminalScreenItem`: paints one TerminalEngine's screen (cells with their colours, bold,
// italic, underline, strike-through, inverse, wide characters, the cursor) in a monospaced
// font, and is the terminal's keyboard and mouse: keys and text go to the process in the
// terminal's own encoding, a drag selects text, the wheel scrolls back through the lines
// above the screen, and the item's size becomes the terminal's rows and columns.
//
// Each tab owns one item for its whole life (TerminalTab::screen); views only re-parent it,
// so hiding and showing a tab never loses its screen, scroll position or selection.
//
// Output is drawn at most once per frame (frameInterval): a burst of output repaints once,
// not once per read. Keys: Ctrl+Shift+C copies the selection, Ctrl+Shift+V pastes (as one
// bracketed paste when the program asked for it), a middle click pastes the primary
// selection; every other key goes to the terminal, Ctrl+letter keys included, so the item
// claims those over window shortcuts while it has the focus. Typing returns to the bottom.
// Main thread only.
#include "App/Terminal/TerminalEngine.hpp"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace lirm {

class TerminalScreenItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::TerminalEngine* terminal READ terminal WRITE setTerminal NOTIFY terminalChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor foreground READ foreground WRITE setForeground NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor cursorColor READ cursorColor WRITE setCursorColor NOTIFY colorsChanged)
    Q_PROPERTY(qreal cellWidth READ cellWidth NOTIFY fontChanged)
    Q_PROPERTY(qreal cellHeight READ cellHeight NOTIFY fontChanged)
    Q_PROPERTY(int scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)

public:
    // The shortest time between two repaints for output, in milliseconds (60 per second).
    static constexpr int frameInterval = 16;
    // Lines one notch of the wheel scrolls.
    static constexpr int wheelLines = 3;

    // A place in the terminal's text: `line` numbered as TerminalEngine::scrollbackEnd
    // counts (the screen's first row is scrollbackEnd()), `column` a cell.
    struct Position {
        std::int64_t line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    explicit TerminalScreenItem(QQuickItem* parent = nullptr);
    ~TerminalScreenItem() override;

    TerminalEngine* terminal() const { return terminal_; }
    // The terminal shown (not owned); it takes this item's size in rows and columns.
    void setTerminal(TerminalEngine* terminal);

    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QColor foreground() const { return foreground_; }
    void setForeground(const QColor& color);
    QColor background() const { return background_; }
    void setBackground(const QColor& color);
    QColor cursorColor() const { return cursorColor_; }
    void setCursorColor(const QColor& color);
    qreal cellWidth() const { return cellWidth_; }
    qreal cellHeight() const { return cellHeight_; }

    // Lines scrolled back from the bottom: 0 shows the screen, scrollbackSize() its oldest
    // line at the top. Clamped to what the scrollback holds.
    int scrollOffset() const { return scrollOffset_; }
    void setScrollOffset(int lines);

    // The rows and columns this item's size holds (at least 1 × 1).
    int rowsForHeight(qreal height) const;
    int columnsForWidth(qreal width) const;
    // The cell under a point of the item, in the numbering of Position.
    Position positionAt(QPointF point) const;

    bool hasSelection() const { return selection_.has_value(); }
    // The text between two positions (in either order, both cells included): each line's
    // cells without its trailing blanks, lines joined by "\n".
    QString textBetween(Position from, Position to) const;
    Q_INVOKABLE QString selectedText() const;
    void select(Position from, Position to);
    Q_INVOKABLE void clearSelection();
    // The selection to the clipboard; nothing without a selection.
    Q_INVOKABLE void copy();
    // The clipboard's text to the process as one paste.
    Q_INVOKABLE void paste();
    void pasteText(const QString& text);

    // Repaints done so far (the coalescing's effect, for tests and benchmarks).
    int paintCount() const { return paintCount_; }

    void paint(QPainter* painter) override;

signals:
    void terminalChanged();
    void fontChanged();
    void colorsChanged();
    void scrollOffsetChanged();
    void selectionChanged();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // Whether this item handles the key itself (it then wins over window shortcuts).
    bool handlesKey(const QKeyEvent& event) const;
    void screenChanged();
    void scheduleRepaint();
    void repaintNow();
    void fitTerminal();
    void measureFont();
    // The cells of one line in Position numbering; empty for a line no longer kept.
    std::vector<TerminalEngine::Cell> lineCells(std::int64_t line) const;
    // The Position line of the item's top row.
    std::int64_t topLine() const;
    void typed();

    QPointer<TerminalEngine> terminal_;
    QMetaObject::Connection screenConnection_, sizeConnection_;
    QFont font_;
    QColor foreground_, background_, cursorColor_;
    qreal cellWidth_ = 8, cellHeight_ = 16, ascent_ = 12;
    int scrollOffset_ = 0;
    std::uint64_t seenScrollbackEnd_ = 0;
    std::optional<std::pair<Position, Position>> selection_;
    std::optional<Position> pressAt_;
    bool focused_ = false;
    int wheelRemainder_ = 0;
    // Regular, bold, italic, bold italic.
    std::array<QFont, 4> faces_;
    // Characters whose glyph is not one cell wide in the font (drawn one by one).
    mutable QHash<char32_t, bool> fitsCell_;
    QTimer repaintTimer_;
    QElapsedTimer sinceRepaint_;
    int paintCount_ = 0;
};

} // namespace lirm
