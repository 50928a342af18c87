/*
 * Builds the base class's text before the message is moved into its member.
 */
#include "LirmCore/TOML/TOMLError.hpp"

#include <utility>

namespace lirm {

TOMLError::TOMLError(std::int64_t line, std::string message)
    : Error("TOML line " + std::to_string(line) + ": " + message), line_(line), message_(std::move(message)) {
}

} // namespace lirm
