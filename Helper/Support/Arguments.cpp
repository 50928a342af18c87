/*
 * Moves one cursor, next_, forward over a fixed list of words. Each take method for a separator,
 * flag or option either consumes its match or leaves the cursor alone, so a caller can try one
 * after another on the same word. A wrong command line leaves through fail, whose UsageError
 * carries the subcommand so that its usage can be printed.
 */
#include "Helper/Support/Arguments.hpp"

namespace lirm {

UsageError::UsageError(std::string_view command, const std::string& message)
    : Error(message), command_(command) {}

ArgumentReader::ArgumentReader(std::string_view command, std::vector<std::string> words)
    : command_(command), words_(std::move(words)) {}

bool ArgumentReader::takeSeparator() {
    if (!atEnd() && peek() == "--") {
        ++next_;
        return true;
    }
    return false;
}

bool ArgumentReader::takeFlag(std::string_view flag) {
    if (!atEnd() && peek() == flag) {
        ++next_;
        return true;
    }
    return false;
}

std::optional<std::string> ArgumentReader::takeValue(std::string_view option) {
    if (atEnd()) {
        return std::nullopt;
    }
    const std::string& word = peek();
    if (word == option) {
        if (next_ + 1 >= words_.size()) {
            fail(std::string(option) + " needs a value.");
        }
        next_ += 2;
        return words_[next_ - 1];
    }
    // "--account=a=b" answers "a=b" and "--account=" answers an empty text, while "--accounts"
    // does not match. The length test keeps the look at the "=" inside the word.
    if (word.size() > option.size() && word.compare(0, option.size(), option) == 0 &&
        word[option.size()] == '=') {
        ++next_;
        return word.substr(option.size() + 1);
    }
    return std::nullopt;
}

bool ArgumentReader::atOption() const {
    return !atEnd() && peek().size() > 1 && peek()[0] == '-';
}

std::vector<std::string> ArgumentReader::rest() {
    std::vector<std::string> out(words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
    next_ = words_.size();
    return out;
}

void ArgumentReader::fail(const std::string& message) const {
    throw UsageError(command_, message);
}

void ArgumentReader::expectEnd() const {
    if (!atEnd()) {
        fail(atOption() ? "Unknown option " + peek() + "." : "Unexpected word " + peek() + ".");
    }
}

} // namespace lirm
