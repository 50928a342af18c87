/*
 * Keeps the key exactly as given and trims a copy just for the test in hasToken(), so " abc "
 * counts as a key and " \n" does not.
 */
#include "App/Accounts/Sheets/TokenEntry.hpp"

#include "LirmCore/Support/Unicode.hpp"

namespace lirm {

bool TokenEntry::setToken(const QString& token) {
    if (token == token_) {
        return false;
    }
    token_ = token;
    return true;
}

bool TokenEntry::setKind(const QString& kind) {
    if (kind == kind_) {
        return false;
    }
    kind_ = kind;
    return true;
}

bool TokenEntry::hasToken() const {
    return !Unicode::trimmedWhitespace(token_.toStdString()).empty();
}

} // namespace lirm
