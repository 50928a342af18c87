#pragma once
// Replaces every occurrence of a secret, and of its common re-encodings
// (percent-encoded with upper- or lower-case digits, Base64 on its own or inside a
// longer Base64 text at any offset, "\n"-escaped, NFC and NFD), by "***". Inside a
// longer Base64 text the few characters shared with the neighbouring bytes stay.
// A Masker is immutable and cheap to copy; share it freely between threads.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class Masker {
public:
    static constexpr std::string_view placeholder = "***";
    // The fewest user-perceived characters a secret must have to be masked.
    static constexpr std::size_t minimumLength = 4;

    Masker();
    explicit Masker(const std::vector<std::string>& secrets);

    std::string mask(std::string_view text) const;
    bool isEmpty() const { return tables_->needles.empty(); }

    // Every text to mask, longest first (by characters), ties in plain text order.
    const std::vector<std::string>& needles() const { return tables_->needles; }
    // Length in bytes of the longest byte form; 0 without needles.
    std::size_t longest() const { return tables_->longest; }

private:
    friend class StreamMasker;

    struct Tables {
        std::vector<std::string> needles;
        // Byte forms bucketed by first byte, longest first within a bucket.
        std::array<std::vector<std::string>, 256> byFirstByte;
        std::size_t longest = 0;
        std::size_t shortest = 0;
        // One bit per hashed 4-byte prefix of every byte form: a clear bit proves
        // that no form starts at a position.
        std::vector<uint64_t> prefixFilter;
        // One bit per hashed 4-byte window at offsets 0..shortest-4 of every form.
        // The window at p+shortest-4 lies inside every occurrence that starts in
        // [p, p+shortest-4], so one clear bit skips shortest-3 start positions.
        std::vector<uint64_t> windowFilter;
    };

    std::shared_ptr<const Tables> tables_;
};

} // namespace lirm
