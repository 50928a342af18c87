#pragma once
// Why a text cannot go into a git configuration file, or why the user's file is left
// alone. what() is the user-visible English text.
#include "LirmCore/Support/Error.hpp"

#include <string>
#include <string_view>

namespace lirm {

class GitConfigError : public Error {
public:
    enum class Kind { controlCharacter, unclosedBlock, notUTF8 };

    // "<what> holds a control character, which a git configuration file cannot hold."
    static GitConfigError controlCharacter(std::string_view what);
    // The begin marker stands without an end marker after it.
    static GitConfigError unclosedBlock();
    // "<file> is not UTF-8 text, so Lirm leaves it alone."
    static GitConfigError notUTF8(std::string_view file);

    // The same error with "<context>: " before its text.
    GitConfigError within(std::string_view context) const;

    Kind kind() const { return kind_; }

private:
    GitConfigError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

} // namespace lirm
