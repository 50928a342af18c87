/*
 * Finds an identity and named fields in command output by trying patterns from the most specific
 * to the most general, and turns an identity into an unused account name. parse() strips escape
 * sequences first, then goes through firstCapture() for every pattern; manifest and generic
 * patterns must also pass the noise and length test. The only shared state is the compiled escape
 * pattern, built once. suggestName() works apart from parsing, on an identity and the names
 * already in use.
 */
#include "LirmCore/Manifests/IdentityParser.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/Regex.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <set>

namespace lirm::IdentityParser {

namespace {

// Compiled on the first call and kept for the process; initialisation of a local static is
// thread-safe. A failed compile is kept too, and stripANSI() then returns its input unchanged.
const std::optional<Regex>& escapeRegex() {
    static const std::optional<Regex> compiled = Regex::compile(escapePattern);
    return compiled;
}

bool isTrimmed(char32_t c) {
    return Unicode::isWhitespace(c) || c == U'"' || c == U'\'' || c == U'`';
}

// Works on code points rather than bytes, so a multi-byte space is removed whole. When everything
// is trimmed the two ends meet and the result is empty, which firstCapture() takes as a reason to
// try the next match.
std::string trimmedCapture(std::string_view text) {
    const std::u32string points = Unicode::codePoints(text);
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && isTrimmed(points[first])) {
        ++first;
    }
    while (last > first && isTrimmed(points[last - 1])) {
        --last;
    }
    return Unicode::fromCodePoints(std::u32string_view(points).substr(first, last - first));
}

// A capture that a person would take for a name: not a filler word, not a paragraph.
bool acceptable(const std::string& value) {
    return !looksLikeNoise(value) && Unicode::characterCount(value) <= maxIdentityLength;
}

// Only the pattern's first non-empty capture is tested. For "user: none" followed by "user: bob",
// the second generic pattern captures "none", which is noise, so this pattern gives nothing and
// "bob" is not tried.
std::optional<std::string> firstAcceptable(std::string_view pattern, std::string_view text) {
    if (auto value = firstCapture(pattern, text); value && acceptable(*value)) {
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string stripANSI(std::string_view text) {
    const auto& regex = escapeRegex();
    if (!regex) {
        return std::string(text);
    }
    return regex->replacingAll(text, "");
}

std::optional<std::string> firstCapture(std::string_view pattern, std::string_view text) {
    const std::optional<Regex> regex = Regex::compile(pattern, Regex::multiline);
    if (!regex) {
        return std::nullopt;
    }
    const std::size_t group = regex->groupCount() >= 1 ? 1 : 0;
    for (const RegexMatch& match : regex->allMatches(text)) {
        // A group inside an optional or alternative part may take no part in a match; that match
        // is passed over, not treated as the end of the search.
        const std::optional<std::string> captured = match.group(group);
        if (!captured) {
            continue;
        }
        std::string trimmed = trimmedCapture(*captured);
        if (!trimmed.empty()) {
            return trimmed;
        }
    }
    return std::nullopt;
}

bool looksLikeNoise(std::string_view value) {
    const std::string lower = Unicode::lowercased(value);
    return std::find(noiseWords.begin(), noiseWords.end(), lower) != noiseWords.end();
}

IdentityResult parse(std::string_view output, const PlatformManifest& manifest) {
    const std::string text = stripANSI(output);
    IdentityResult result;

    // A rejected capture does not end the search: a later pattern may still name someone.
    for (const std::string& pattern : manifest.identityPatterns) {
        // The assignment also clears the identity when a pattern fails, so after the loop it is
        // set only if a pattern succeeded.
        if ((result.identity = firstAcceptable(pattern, text))) {
            break;
        }
    }
    if (!result.identity) {
        // An address is what it looks like, however long.
        result.identity = firstCapture(emailPattern, text);
    }
    if (!result.identity) {
        for (std::string_view pattern : genericPatterns) {
            if ((result.identity = firstAcceptable(pattern, text))) {
                break;
            }
        }
    }

    // Fields skip the noise and length test: a field whose capture is "none" is stored as "none".
    // A pattern without a capture leaves no entry.
    for (const auto& [name, pattern] : manifest.fieldPatterns) {
        if (auto value = firstCapture(pattern, text)) {
            result.fields[name] = std::move(*value);
        }
    }
    if (result.identity && result.identity->find('@') != std::string::npos) {
        // emplace keeps a value the manifest's own "email" pattern found.
        result.fields.emplace("email", *result.identity);
    }
    return result;
}

std::string suggestName(const std::optional<std::string>& identity,
                        const std::vector<std::string>& existing) {
    std::string base = identity.value_or("");
    if (const auto at = base.find('@'); at != std::string::npos) {
        base.resize(at);
    }
    if (base.starts_with("arn:")) {
        // The resource name is the readable part: "arn:aws:iam::1234:user/deploy-bot".
        std::string last;
        std::size_t start = 0;
        // Keeps the last non-empty piece between slashes, so a trailing slash does no harm. The
        // final piece sets start to size + 1, which ends the loop.
        while (start <= base.size()) {
            std::size_t end = base.find('/', start);
            if (end == std::string::npos) {
                end = base.size();
            }
            if (end > start) {
                last = base.substr(start, end - start);
            }
            start = end + 1;
        }
        if (!last.empty()) {
            base = std::move(last);
        }
    }

    std::string candidate = Slug::make(base);
    if (candidate.size() > maxNameLength) {
        // A slug is ASCII, so the cut never splits a character.
        candidate.resize(maxNameLength);
    }
    if (candidate.empty()) {
        candidate = existing.empty() ? "main" : "account";
    }

    std::set<std::string> taken;
    for (const std::string& name : existing) {
        taken.insert(Unicode::lowercased(name));
    }
    if (!taken.contains(candidate)) {
        return candidate;
    }
    // Ends because the taken names are finite. With "Main" and "main-2" in use, the candidate
    // "main" becomes "main-3". The suffix comes after the length cut, so a 24-character candidate
    // grows to 26 with "-2".
    for (int suffix = 2;; ++suffix) {
        std::string numbered = candidate + "-" + std::to_string(suffix);
        if (!taken.contains(numbered)) {
            return numbered;
        }
    }
}

} // namespace lirm::IdentityParser
