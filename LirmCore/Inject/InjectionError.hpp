#pragma once
// The errors that end planning and variable evaluation. Each carries one text; what()
// is the text shown to the user:
//   aiBlocked      "platform/name"        <ref> does not allow AI use.
//   missingSecret  what lacks its secret  The secret for <text> is missing from the keyring.
//   noCredential   a complete message     <text>
// No text carries a secret value.
#include "LirmCore/Support/Error.hpp"

#include <string>

namespace lirm {

class InjectionError : public Error {
public:
    enum class Kind { aiBlocked, missingSecret, noCredential };

    InjectionError(Kind kind, std::string text);

    static InjectionError aiBlocked(std::string accountRef) {
        return {Kind::aiBlocked, std::move(accountRef)};
    }
    static InjectionError missingSecret(std::string what) { return {Kind::missingSecret, std::move(what)}; }
    static InjectionError noCredential(std::string message) {
        return {Kind::noCredential, std::move(message)};
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    bool operator==(const InjectionError& other) const {
        return kind_ == other.kind_ && text_ == other.text_;
    }

private:
    Kind kind_;
    std::string text_;
};

} // namespace lirm
