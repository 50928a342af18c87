#pragma once
// The error of every operation of the service hub. what() is the text the user
// sees; kind() is what the helper protocol maps to its codes (invalid 400,
// denied and cancelled 403, notFound 404).
#include "LirmCore/Support/Error.hpp"

#include <string>

namespace lirm {

class ServiceError : public Error {
public:
    enum class Kind { denied, notFound, invalid, cancelled };

    // The text itself.
    static ServiceError denied(const std::string& text);
    // "Not found: " + what.
    static ServiceError notFound(const std::string& what);
    // The text itself.
    static ServiceError invalid(const std::string& text);
    // "Cancelled by the user."
    static ServiceError cancelled();

    Kind kind() const { return kind_; }

private:
    ServiceError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

} // namespace lirm
