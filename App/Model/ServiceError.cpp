/*
 * Pairs each error kind with its user-visible text: two pass the caller's words through, notFound
 * prefixes them and cancelled has a fixed sentence.
 */
#include "App/Model/ServiceError.hpp"

namespace lirm {

ServiceError ServiceError::denied(const std::string& text) {
    return {Kind::denied, text};
}

ServiceError ServiceError::notFound(const std::string& what) {
    return {Kind::notFound, "Not found: " + what};
}

ServiceError ServiceError::invalid(const std::string& text) {
    return {Kind::invalid, text};
}

ServiceError ServiceError::cancelled() {
    return {Kind::cancelled, "Cancelled by the user."};
}

} // namespace lirm
