#include "LirmCore/Resolve/Interpolator.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <utility>

namespace lirm {

InterpolationError::InterpolationError(Kind kind, std::string text, const std::string& description)
    : Error(description), kind_(kind), text_(std::move(text)) {}

InterpolationError InterpolationError::unterminated(std::string value) {
    std::string description = "Unclosed ${ in \"" + value + "\"";
    return InterpolationError(Kind::unterminated, std::move(value), description);
}

InterpolationError InterpolationError::unknown(std::string name) {
    std::string description = "Unknown reference ${" + name + "}";
    return InterpolationError(Kind::unknown, std::move(name), description);
}

InterpolationError InterpolationError::cycle(std::string key) {
    std::string description = "Reference loop at " + key;
    return InterpolationError(Kind::cycle, std::move(key), description);
}

InterpolationError InterpolationError::tooDeep(std::string key) {
    std::string description = "References nest deeper than " + std::to_string(maxDepth) + " levels at " + key;
    return InterpolationError(Kind::tooDeep, std::move(key), description);
}

namespace {

// Names are almost always plain ASCII; only a name that begins or ends with a blank or
// a non-ASCII byte needs the Unicode trim (every blank beyond space and tab is non-ASCII).
std::string trimmedName(std::string_view raw) {
    auto plainEdge = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && c != ' ' && c != '\t';
    };
    if (raw.empty() || (plainEdge(raw.front()) && plainEdge(raw.back()))) {
        return std::string(raw);
    }
    return Unicode::trimmedBlanks(raw);
}

// The one walk over a value that both expand and references use, so that they can
// never disagree about what is a reference. onText gets literal pieces, onName the
// untrimmed text between "${" and "}". Returns false at a "${" without a "}".
template <class OnText, class OnName>
bool tokenize(std::string_view value, OnText&& onText, OnName&& onName) {
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (i < n) {
        const std::size_t dollar = value.find('$', i);
        if (dollar == std::string_view::npos) {
            onText(value.substr(i));
            return true;
        }
        if (dollar > i) {
            onText(value.substr(i, dollar - i));
        }
        if (dollar + 1 == n) {
            onText(value.substr(dollar, 1));
            return true;
        }
        const char next = value[dollar + 1];
        if (next == '$') {
            onText(value.substr(dollar, 1));
            i = dollar + 2;
        } else if (next == '{') {
            const std::size_t close = value.find('}', dollar + 2);
            if (close == std::string_view::npos) {
                return false;
            }
            onName(value.substr(dollar + 2, close - dollar - 2));
            i = close + 1;
        } else {
            // The character after the "$" is read normally: it may start a reference itself.
            onText(value.substr(dollar, 1));
            i = dollar + 1;
        }
    }
    return true;
}

} // namespace

namespace Interpolator {

ExpandedValue expand(std::string_view value, const Lookup& lookup) {
    ExpandedValue result;
    result.value.reserve(value.size());
    const bool closed = tokenize(
        value, [&](std::string_view text) { result.value.append(text); },
        [&](std::string_view raw) {
            std::string name = trimmedName(raw);
            std::optional<ExpandedValue> found = lookup(name);
            if (!found) {
                throw InterpolationError::unknown(std::move(name));
            }
            result.value += found->value;
            result.isSecret = result.isSecret || found->isSecret;
        });
    if (!closed) {
        throw InterpolationError::unterminated(std::string(value));
    }
    return result;
}

std::vector<std::string> references(std::string_view value) {
    std::vector<std::string> names;
    tokenize(
        value, [](std::string_view) {}, [&](std::string_view raw) { names.push_back(trimmedName(raw)); });
    return names;
}

} // namespace Interpolator

} // namespace lirm
