#pragma once
// `ScrollbackStore`: the lines a terminal's screen scrolled off its top, kept compactly. A
// line keeps its characters as one piece of text and its look (attributes and colours) as
// runs of cells that share it, so a line in one look, as most output is, costs its text and
// one look. Lines are given and given back as libvterm's screen cells, and what comes back
// is what went in, cell for cell: the characters of each cell up to the first 0, its width,
// attributes and colours (libvterm reads nothing past a cell's first 0).
//
// Two limits bound the store: a number of lines and the bytes the lines take (bytes());
// past either, the oldest lines go. Not thread-safe; its terminal's thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>
#include <vterm.h>

namespace lirm {

class ScrollbackStore {
public:
    ScrollbackStore(std::size_t lineLimit, std::size_t byteLimit);

    // Appends a line, newest last. The cells are as libvterm's screen reports them: a cell
    // is two columns wide exactly when the next cell is its second half. A line that is
    // alone larger than the byte limit is not kept.
    void push(const VTermScreenCell* cells, std::size_t count);
    // Takes the newest line out; nothing when the store is empty.
    std::optional<std::vector<VTermScreenCell>> popNewest();

    std::size_t size() const { return lines_.size(); }
    // Line `index` (0 the oldest); empty past the end.
    std::vector<VTermScreenCell> cells(std::size_t index) const;
    // What the lines hold: each line's own size and the heap blocks of its text and looks,
    // counted with the allocator's header of each block.
    std::size_t bytes() const { return bytes_; }

    std::size_t lineLimit() const { return lineLimit_; }
    std::size_t byteLimit() const { return byteLimit_; }

private:
    struct Look {
        std::uint32_t attributes = 0; // VTermScreenCellAttrs as it lies in memory
        VTermColor foreground{}, background{};
    };
    struct Run {
        Look look;
        std::uint32_t cells = 0;
    };
    struct Line {
        std::string text;
        // Every cell's look when `runs` is empty; otherwise the runs cover the line.
        Look look;
        std::vector<Run> runs;
    };

    static Look lookOf(const VTermScreenCell& cell);
    static bool sameLook(const Look& a, const Look& b);
    static std::size_t footprint(const Line& line);
    std::vector<VTermScreenCell> decode(const Line& line) const;
    void dropOldest();

    std::size_t lineLimit_;
    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
    std::deque<Line> lines_;
    // Reused while a line is encoded, so a push allocates only what the line keeps.
    std::string scratch_;
    std::vector<Run> scratchRuns_;
};

} // namespace lirm
