/*
 * Packs rows of libvterm screen cells into byte strings with shared looks, and unpacks them again.
 * push() encodes into reused scratch buffers, stores a copy fitted to the line, and drops lines
 * from the front while a limit is exceeded; popNewest() and cells() both rebuild rows through
 * decode(). Encoder and decoder must agree on the marker bytes and the character format, so change
 * them together. bytes_ is kept by adding and subtracting footprint(), which relies on a stored
 * line staying unaltered.
 */
#include "App/Terminal/ScrollbackStore.hpp"

#include <cstring>

namespace lirm {

namespace {

// The text of a line is each cell's characters in turn, in UTF-8 stretched to 31 bits (the
// most libvterm's decoder makes). Three bytes that UTF-8 never uses mark what is not a
// character: a cell that holds nothing, the second half of a wide character, and a
// character that joins the cell before it (a combining mark).
constexpr unsigned char emptyCell = 0x00;
// Lead bytes from appendCharacter() end at 0xFD and following bytes lie in 0x80 to 0xBF, so
// neither this marker nor the next can be mistaken for part of a character.
constexpr unsigned char joinsPrevious = 0xFE;
constexpr unsigned char secondHalf = 0xFF;
constexpr std::uint32_t secondHalfValue = static_cast<std::uint32_t>(-1);
constexpr std::uint32_t largestCharacter = 0x7FFFFFFF;
constexpr std::uint32_t replacement = 0xFFFD;

static_assert(sizeof(VTermScreenCellAttrs) == sizeof(std::uint32_t));

// Example: 0x20AC needs two following bytes, because it is at least 0x800 but below 0x10000. The
// lead is 0xE0 | 2 = 0xE2, then come 0x82 and 0xAC.
void appendCharacter(std::string& out, std::uint32_t value) {
    if (value == 0 || value > largestCharacter) {
        value = replacement; // libvterm makes neither; keep the text decodable regardless
    }
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
        return;
    }
    // Bytes after the lead: 1 up to 0x7FF, then one more per 5 bits.
    int following = 1;
    while (following < 5 && value >= (1u << (6 + 5 * following))) {
        ++following;
    }
    const auto lead = static_cast<unsigned char>((0xFF00u >> (following + 1)) & 0xFF);
    out.push_back(static_cast<char>(lead | (value >> (6 * following))));
    for (int i = following - 1; i >= 0; --i) {
        out.push_back(static_cast<char>(0x80 | ((value >> (6 * i)) & 0x3F)));
    }
}

// Reads back one character and leaves `at` just past it; `at` must start on a character's first
// byte, not on a marker. The run of set bits from 0x20 down gives the count: 0xE2 has 0x20 set and
// 0x10 clear, so two bytes follow. The mask 0x0F leaves 2 of the lead, and the value grows to 0x82
// and then 0x20AC.
std::uint32_t readCharacter(const std::string& text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    int following = 1;
    while (following < 5 && (lead & (0x40u >> following)) != 0) {
        ++following;
    }
    std::uint32_t value = lead & (0x3Fu >> following);
    for (int i = 0; i < following && at < text.size(); ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return value;
}

// The block glibc's malloc hands out for a request: a header word, rounded up to 16 bytes.
std::size_t heapBlock(std::size_t bytes) {
    // With an 8-byte header word, 33 bytes give (33 + 8 + 15) / 16 * 16 = 48.
    return bytes == 0 ? 0 : (bytes + sizeof(std::size_t) + 15) / 16 * 16;
}

} // namespace

ScrollbackStore::ScrollbackStore(std::size_t lineLimit, std::size_t byteLimit)
    : lineLimit_(lineLimit), byteLimit_(byteLimit) {}

ScrollbackStore::Look ScrollbackStore::lookOf(const VTermScreenCell& cell) {
    Look look;
    std::memcpy(&look.attributes, &cell.attrs, sizeof look.attributes);
    look.foreground = cell.fg;
    look.background = cell.bg;
    return look;
}

bool ScrollbackStore::sameLook(const Look& a, const Look& b) {
    // An indexed colour leaves its other bytes undefined, so colours compare by meaning.
    return a.attributes == b.attributes && vterm_color_is_equal(&a.foreground, &b.foreground) &&
           vterm_color_is_equal(&a.background, &b.background);
}

std::size_t ScrollbackStore::footprint(const Line& line) {
    // The capacity of an empty string is what fits inside the object itself; only a larger text
    // has a heap block, with one byte more for the terminator.
    static const std::size_t inPlace = std::string().capacity();
    const std::size_t text = line.text.capacity() > inPlace ? heapBlock(line.text.capacity() + 1) : 0;
    return sizeof(Line) + text + heapBlock(line.runs.capacity() * sizeof(Run));
}

void ScrollbackStore::push(const VTermScreenCell* cells, std::size_t count) {
    scratch_.clear();
    scratchRuns_.clear();
    for (std::size_t column = 0; column < count; ++column) {
        const VTermScreenCell& cell = cells[column];
        // Example: "A", the wide character 0x4E2D, its second half and an empty cell become the
        // bytes 41 E4 B8 AD FF 00.
        if (cell.chars[0] == 0) {
            scratch_.push_back(static_cast<char>(emptyCell));
        } else {
            if (cell.chars[0] == secondHalfValue) {
                scratch_.push_back(static_cast<char>(secondHalf));
            } else {
                appendCharacter(scratch_, cell.chars[0]);
            }
            for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                scratch_.push_back(static_cast<char>(joinsPrevious));
                appendCharacter(scratch_, cell.chars[i]);
            }
        }
        const Look look = lookOf(cell);
        if (!scratchRuns_.empty() && sameLook(scratchRuns_.back().look, look) &&
            scratchRuns_.back().cells < UINT32_MAX) {
            ++scratchRuns_.back().cells;
        } else {
            scratchRuns_.push_back(Run{look, 1});
        }
    }

    Line line;
    line.text = scratch_; // a copy: sized to the text, not to the scratch's capacity
    // A single look for the whole line is kept inside the Line, so the runs take no heap block. A
    // line of no cells has no runs either and still counts as a line.
    if (scratchRuns_.size() == 1) {
        line.look = scratchRuns_.front().look;
    } else if (scratchRuns_.size() > 1) {
        line.runs.assign(scratchRuns_.begin(), scratchRuns_.end());
    }
    bytes_ += footprint(line);
    lines_.push_back(std::move(line));
    // The new line is at the back, so it is dropped last, and only when it breaks a limit alone.
    while (!lines_.empty() && (lines_.size() > lineLimit_ || bytes_ > byteLimit_)) {
        dropOldest();
    }
}

void ScrollbackStore::dropOldest() {
    bytes_ -= footprint(lines_.front());
    lines_.pop_front();
}

std::optional<std::vector<VTermScreenCell>> ScrollbackStore::popNewest() {
    if (lines_.empty()) {
        return std::nullopt;
    }
    std::vector<VTermScreenCell> cells = decode(lines_.back());
    bytes_ -= footprint(lines_.back());
    lines_.pop_back();
    return cells;
}

std::vector<VTermScreenCell> ScrollbackStore::cells(std::size_t index) const {
    return index < lines_.size() ? decode(lines_[index]) : std::vector<VTermScreenCell>();
}

std::vector<VTermScreenCell> ScrollbackStore::decode(const Line& line) const {
    std::vector<VTermScreenCell> cells;
    // Each cell took at least one byte of text, so this is enough room for the row.
    cells.reserve(line.text.size());
    int joined = 0;
    for (std::size_t at = 0; at < line.text.size();) {
        const auto byte = static_cast<unsigned char>(line.text[at]);
        if (byte == joinsPrevious) {
            ++at;
            const std::uint32_t value = readCharacter(line.text, at);
            // `joined` is the next free slot in the last cell. The checks keep a mark from being
            // written before there is a cell or past the end of its characters.
            if (!cells.empty() && joined < VTERM_MAX_CHARS_PER_CELL) {
                cells.back().chars[joined++] = value;
            }
            continue;
        }
        VTermScreenCell cell{};
        if (byte == emptyCell || byte == secondHalf) {
            cell.chars[0] = byte == secondHalf ? secondHalfValue : 0;
            ++at;
        } else {
            cell.chars[0] = readCharacter(line.text, at);
        }
        cells.push_back(cell);
        joined = 1;
    }

    // The width is not stored; it depends on the following cell, so it is worked out once the row
    // is complete.
    for (std::size_t column = 0; column < cells.size(); ++column) {
        // libvterm's own rule for the width it reports.
        const bool wide = column + 1 < cells.size() && cells[column + 1].chars[0] == secondHalfValue;
        cells[column].width = wide ? 2 : 1;
    }
    const auto paint = [&cells](std::size_t from, std::size_t to, const Look& look) {
        for (std::size_t column = from; column < to && column < cells.size(); ++column) {
            std::memcpy(&cells[column].attrs, &look.attributes, sizeof look.attributes);
            cells[column].fg = look.foreground;
            cells[column].bg = look.background;
        }
    };
    if (line.runs.empty()) {
        paint(0, cells.size(), line.look);
    } else {
        std::size_t from = 0;
        for (const Run& run : line.runs) {
            paint(from, from + run.cells, run.look);
            from += run.cells;
        }
    }
    return cells;
}

} // namespace lirm
