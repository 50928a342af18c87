#pragma once
// The TOML reader's only error: the line the reader stood on and what went wrong.
// what() and errorDescription() are "TOML line <line>: <message>", the text users see.
#include "LirmCore/Support/Error.hpp"

#include <cstdint>
#include <string>

namespace lirm {

class TOMLError : public Error {
public:
    TOMLError(std::int64_t line, std::string message);

    std::int64_t line() const { return line_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

    bool operator==(const TOMLError& other) const {
        return line_ == other.line_ && message_ == other.message_;
    }

private:
    std::int64_t line_;
    std::string message_;
};

} // namespace lirm
