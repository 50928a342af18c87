#pragma once
// The "${name}" grammar of reference and template variables, as pure text functions.
//
// expand reads a value left to right: "$$" is one "$"; "${" up to the first "}" is a
// reference whose name (blanks trimmed from both ends, line breaks kept, may be
// empty) is handed to the lookup; any other "$" is copied. What a lookup answers is
// appended as it is, never expanded again. references lists the names that expand
// would hand to its lookup, in the same order: both walk the value with one
// tokenizer, so a name is reported exactly when it would be looked up.
#include "LirmCore/Support/Error.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// A value with its secret mark: true when the text is a secret or contains one.
struct ExpandedValue {
    std::string value;
    bool isSecret = false;

    bool operator==(const ExpandedValue&) const = default;
};

// The errors of expansion and evaluation. Each carries one text:
//   unterminated  the whole value       Unclosed ${ in "<value>"
//   unknown       the trimmed name      Unknown reference ${<name>}
//   cycle         the key met again     Reference loop at <key>
//   tooDeep       the key too deep      References nest deeper than <maxDepth> levels at <key>
// The unterminated text quotes the value as given: a caller that may hold secrets
// inside the value masks it first (the variable evaluator does).
class InterpolationError : public Error {
public:
    enum class Kind { unterminated, unknown, cycle, tooDeep };

    // How many variables may be in evaluation inside one another. Real templates nest
    // a few levels; the limit keeps a crafted chain of references from exhausting the stack.
    static constexpr std::size_t maxDepth = 100;

    static InterpolationError unterminated(std::string value);
    static InterpolationError unknown(std::string name);
    static InterpolationError cycle(std::string key);
    static InterpolationError tooDeep(std::string key);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    bool operator==(const InterpolationError& other) const {
        return kind_ == other.kind_ && text_ == other.text_;
    }

private:
    InterpolationError(Kind kind, std::string text, const std::string& description);

    Kind kind_;
    std::string text_;
};

namespace Interpolator {

// Answers the value for a name, or nothing when no one knows it; may throw.
using Lookup = std::function<std::optional<ExpandedValue>(std::string_view name)>;

// Throws InterpolationError unterminated (no "}" after a "${") or unknown (the lookup
// answered nothing), or whatever the lookup throws. An empty value is an empty,
// non-secret result.
ExpandedValue expand(std::string_view value, const Lookup& lookup);

// The names expand would look up, in order, each trimmed. A value that expand
// refuses as unterminated gives the names before the unclosed "${".
std::vector<std::string> references(std::string_view value);

} // namespace Interpolator

} // namespace lirm
