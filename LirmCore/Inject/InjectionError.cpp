/*
 * Builds the user's message from the kind and text of an error, and keeps both for callers.
 */
#include "LirmCore/Inject/InjectionError.hpp"

#include <utility>

namespace lirm {

namespace {

std::string describe(InjectionError::Kind kind, const std::string& text) {
    switch (kind) {
    case InjectionError::Kind::aiBlocked:
        return text + " does not allow AI use.";
    case InjectionError::Kind::missingSecret:
        return "The secret for " + text + " is missing from the keyring.";
    case InjectionError::Kind::noCredential:
        return text;
    }
    return text;
}

} // namespace

// The base is initialized first, so describe() reads the text before it is moved into text_.
InjectionError::InjectionError(Kind kind, std::string text)
    : Error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

} // namespace lirm
