/*
 * Wraps ICU regular expressions so that callers see only UTF-8 text and byte offsets. Compiling
 * yields an immutable pattern that copies of a Regex share; each query then builds its own Search,
 * which holds the matcher and its position, so concurrent queries share no changing state.
 * firstMatch and allMatches step a Search forward and copy each hit into a RegexMatch, and
 * replacingAll is built on allMatches. Compile errors surface as an exception or an absent value
 * depending on the entry point, whereas a failure during matching looks like no further match.
 */
#include "LirmCore/Support/Regex.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace lirm {

// Defined here so that the ICU headers stay out of the public header.
struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// Translates bit by bit, so the public option values need not equal ICU's. Bits outside the three
// options are ignored.
uint32_t icuFlags(unsigned options) {
    uint32_t flags = 0;
    if (options & Regex::caseInsensitive) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    if (options & Regex::multiline) {
        flags |= UREGEX_MULTILINE;
    }
    if (options & Regex::dotAll) {
        flags |= UREGEX_DOTALL;
    }
    return flags;
}

// Gives null for a pattern ICU rejects, leaving each caller to choose how to report it. ICU takes
// the pattern as UTF-16, hence the conversion, whereas searched text stays in UTF-8.
std::unique_ptr<icu::RegexPattern> compilePattern(std::string_view pattern, unsigned options) {
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, icuFlags(options), parseError, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

// The matcher reads the caller's UTF-8 bytes in place through a UText, so every index it
// reports is a byte offset into that text and no UTF-16 copy or offset mapping is needed.
class Search {
public:
    // Neither the text nor the pattern is copied, so both must outlive the Search. Construction
    // does not throw on an ICU failure; it leaves matcher_ empty, and ready() must be checked
    // before any other call.
    Search(const icu::RegexPattern& pattern, std::string_view text) : text_(text) {
        UErrorCode status = U_ZERO_ERROR;
        // An empty view may carry a null pointer, which the UText would refuse.
        const char* bytes = text.data() ? text.data() : "";
        utext_ = utext_openUTF8(nullptr, bytes, static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status)) {
            utext_ = nullptr;
            return;
        }
        matcher_.reset(pattern.matcher(status));
        if (U_FAILURE(status)) {
            matcher_.reset();
            return;
        }
        matcher_->reset(utext_);
    }
    ~Search() {
        // The matcher reads through the UText, so it goes first.
        matcher_.reset();
        if (utext_) {
            utext_close(utext_);
        }
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    bool ready() const { return matcher_ != nullptr; }

    // Moves to the next match; the matcher remembers its position, so current() has to be read
    // before the following call.
    bool next() {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        // A pattern that overflows the backtracking stack ends the search; what was found
        // before stays valid.
        return found && U_SUCCESS(status);
    }

    // Succeeds only if the match spans the entire text: \d+ accepts "12" but not "a12", where
    // next() would find "12".
    bool whole() {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->matches(status);
        return found && U_SUCCESS(status);
    }

    // Valid only after next() or whole() has returned true. The captured texts are copied, so the
    // result outlives both the Search and the searched text.
    RegexMatch current() const {
        RegexMatch match;
        const int32_t groups = matcher_->groupCount();
        match.captures.reserve(static_cast<std::size_t>(groups) + 1);
        // Runs to groups inclusive because group 0 is the whole match and is not part of
        // groupCount().
        for (int32_t g = 0; g <= groups; ++g) {
            UErrorCode status = U_ZERO_ERROR;
            const int64_t start = matcher_->start64(g, status);
            const int64_t end = matcher_->end64(g, status);
            // ICU reports -1 for a group that took no part, as group 2 of (a)|(b) does on "a". An
            // absent entry is still added, so that captures[n] remains group n.
            if (U_FAILURE(status) || start < 0 || end < start) {
                match.captures.emplace_back(std::nullopt);
                continue;
            }
            const auto from = static_cast<std::size_t>(start);
            const auto count = static_cast<std::size_t>(end - start);
            match.captures.emplace_back(std::string(text_.substr(from, count)));
            if (g == 0) {
                match.offset = from;
                match.length = count;
            }
        }
        return match;
    }

private:
    std::string_view text_;
    UText* utext_ = nullptr;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

} // namespace

std::optional<std::string> RegexMatch::group(std::size_t n) const {
    if (n >= captures.size()) {
        return std::nullopt;
    }
    return captures[n];
}

Regex::Regex(std::string pattern, unsigned options, std::shared_ptr<const Compiled> compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

Regex::Regex(std::string_view pattern, unsigned options) : pattern_(pattern), options_(options) {
    auto compiled = compilePattern(pattern, options);
    if (!compiled) {
        throw RegexError("The regular expression \"" + pattern_ + "\" is not valid.");
    }
    compiled_ = std::make_shared<const Compiled>(Compiled{std::move(compiled)});
}

// Uses the private constructor to adopt the pattern just compiled, which avoids compiling it a
// second time.
std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options) {
    auto compiled = compilePattern(pattern, options);
    if (!compiled) {
        return std::nullopt;
    }
    return Regex(std::string(pattern), options,
                 std::make_shared<const Compiled>(Compiled{std::move(compiled)}));
}

bool Regex::isValid(std::string_view pattern, unsigned options) {
    return compilePattern(pattern, options) != nullptr;
}

std::size_t Regex::groupCount() const {
    UErrorCode status = U_ZERO_ERROR;
    // The count is asked of a matcher, so one is created without any text. The pattern (a)(?:b)(c)
    // gives 2.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    if (U_FAILURE(status)) {
        return 0;
    }
    return static_cast<std::size_t>(matcher->groupCount());
}

bool Regex::matches(std::string_view text) const {
    Search search(*compiled_->pattern, text);
    return search.ready() && search.whole();
}

bool Regex::contains(std::string_view text) const {
    Search search(*compiled_->pattern, text);
    return search.ready() && search.next();
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    Search search(*compiled_->pattern, text);
    if (!search.ready() || !search.next()) {
        return std::nullopt;
    }
    return search.current();
}

// Matches found before an ICU error are kept, so a search that was cut short looks the same as one
// that finished.
std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    Search search(*compiled_->pattern, text);
    if (!search.ready()) {
        return out;
    }
    while (search.next()) {
        out.push_back(search.current());
    }
    return out;
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacement) const {
    std::string out;
    // End of the part of text already handled. Replacing \d+ by "#" in "a1b22": the match at 1 of
    // length 1 adds "a#" and sets this to 2; the match at 3 of length 2 adds "b#" and sets it to
    // 5, giving "a#b#".
    std::size_t copied = 0;
    for (const RegexMatch& match : allMatches(text)) {
        out.append(text.substr(copied, match.offset - copied));
        out.append(replacement);
        copied = match.offset + match.length;
    }
    // Adds what follows the last match, or the entire text when nothing matched.
    out.append(text.substr(copied));
    return out;
}

} // namespace lirm
