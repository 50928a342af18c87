#include "LirmCore/Tools/SemVer.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include "LirmCore/Support/Regex.hpp"

#include <algorithm>
#include <charconv>

namespace lirm::SemVer {

namespace {

// The patterns are never destroyed: version probes run on worker threads that may still be
// reading one while the application exits.
// ASCII digits only: ICU's \d also takes other scripts' digits, which no version is written in
// and which would then not convert.
const Regex& versionPattern() {
    static const Regex& pattern = *new Regex("[0-9]+\\.[0-9]+(\\.[0-9]+)?([.-][0-9A-Za-z]+)?");
    return pattern;
}
const Regex& dottedNumbers() {
    static const Regex& pattern = *new Regex("[0-9]+(\\.[0-9]+)+");
    return pattern;
}
const Regex& oneNumber() {
    static const Regex& pattern = *new Regex("[0-9]+");
    return pattern;
}

std::string_view cutBefore(std::string_view text, char separator) {
    const auto at = text.find(separator);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

} // namespace

std::optional<std::string> find(std::string_view text) {
    auto match = versionPattern().firstMatch(text);
    if (!match) {
        return std::nullopt;
    }
    return std::string(text.substr(match->offset, match->length));
}

std::string clean(std::string_view version) {
    const std::string trimmed = Unicode::trimmedWhitespace(version);
    std::string_view text = cutBefore(cutBefore(trimmed, ','), '_');
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

std::optional<std::vector<std::int64_t>> parse(std::string_view version) {
    auto match = dottedNumbers().firstMatch(version);
    if (!match) {
        match = oneNumber().firstMatch(version);
    }
    if (!match) {
        return std::nullopt;
    }
    const std::string_view digits = version.substr(match->offset, match->length);
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= digits.size()) {
        std::size_t end = digits.find('.', start);
        if (end == std::string_view::npos) {
            end = digits.size();
        }
        if (end > start) {
            std::int64_t number = 0;
            const char* first = digits.data() + start;
            const char* last = digits.data() + end;
            // Skipping an overflowing piece would shift the later ones into its place, so that
            // 1.99999999999999999999.0 would read as 1.0 and compare as a downgrade.
            auto [stop, error] = std::from_chars(first, last, number);
            if (error != std::errc() || stop != last) {
                return std::nullopt;
            }
            numbers.push_back(number);
        }
        start = end + 1;
    }
    return numbers;
}

bool isNewer(std::string_view a, std::string_view b) {
    const auto left = parse(clean(a));
    const auto right = parse(clean(b));
    if (!left || !right) {
        return false;
    }
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t x = i < left->size() ? (*left)[i] : 0;
        const std::int64_t y = i < right->size() ? (*right)[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

} // namespace lirm::SemVer
