/*
 * Reads which case the variant holds by testing one after another; a value that matches none of
 * the tested cases is plain configuration.
 */
#include "LirmCore/Env/EnvClass.hpp"

namespace lirm {

std::string_view EnvClass::label() const {
    if (as<Platform>()) {
        return "platform";
    }
    if (as<Secret>()) {
        return "secret";
    }
    if (as<Reference>()) {
        return "reference";
    }
    return "config";
}

bool EnvClass::isSecret() const {
    if (const auto* platform = as<Platform>()) {
        return platform->secret;
    }
    return as<Secret>() != nullptr;
}

} // namespace lirm
