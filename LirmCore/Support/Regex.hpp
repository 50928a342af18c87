#pragma once
// Regular expressions in ICU syntax (inline flags such as (?i), \s and \S, non-capturing
// groups), matched over UTF-8 text by Unicode scalars. Offsets are UTF-8 byte offsets into
// the searched text.
//
// A Regex is an immutable, cheap-to-copy value; copies share the compiled pattern, and one
// Regex may be used from several threads at once.
#include "LirmCore/Support/Error.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// A pattern that does not compile. what() names the pattern.
class RegexError : public Error {
public:
    using Error::Error;
};

struct RegexMatch {
    // Byte offset and length of the whole match in the searched text.
    std::size_t offset = 0;
    std::size_t length = 0;
    // captures[0] is the whole match, captures[n] group n; a group that took no part in
    // the match is absent.
    std::vector<std::optional<std::string>> captures;

    // Group n (0 = the whole match); absent when it took no part or does not exist.
    std::optional<std::string> group(std::size_t n) const;

    bool operator==(const RegexMatch&) const = default;
};

class Regex {
public:
    enum Option : unsigned {
        none = 0,
        caseInsensitive = 1u << 0,
        // "^" and "$" match at the start and end of every line, not only of the text.
        multiline = 1u << 1,
        // "." also matches line breaks.
        dotAll = 1u << 2,
    };

    // Throws RegexError when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned options = none);
    // The compiled pattern, or absent when it does not compile.
    static std::optional<Regex> compile(std::string_view pattern, unsigned options = none);
    static bool isValid(std::string_view pattern, unsigned options = none);

    const std::string& pattern() const { return pattern_; }
    unsigned options() const { return options_; }
    // Number of capture groups in the pattern.
    std::size_t groupCount() const;

    // The whole text matches.
    bool matches(std::string_view text) const;
    // Some part of the text matches.
    bool contains(std::string_view text) const;
    // The leftmost match.
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    // Every match, left to right, none overlapping; an empty match does not repeat in place.
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // The text with every match replaced by `replacement`, taken literally ("$1" is not a
    // group reference).
    std::string replacingAll(std::string_view text, std::string_view replacement) const;

private:
    struct Compiled;
    Regex(std::string pattern, unsigned options, std::shared_ptr<const Compiled> compiled);

    std::string pattern_;
    unsigned options_ = none;
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace lirm
