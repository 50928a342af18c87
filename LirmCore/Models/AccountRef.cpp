#include "LirmCore/Models/AccountRef.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <utility>

namespace lirm {

std::optional<AccountRef> AccountRef::parse(std::string_view text) {
    const std::string trimmed = Unicode::trimmedBlanks(text);
    const std::string_view view = trimmed;
    const std::size_t slash = view.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view platform = view.substr(0, slash);
    const std::string_view rest = view.substr(slash + 1);
    // Only the first ":" after the slash splits: a kind may hold further colons,
    // and a colon in the platform part stays there.
    const std::size_t colon = rest.find(':');
    const std::string_view account = rest.substr(0, colon);
    if (platform.empty() || account.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> credential;
    if (colon != std::string_view::npos && colon + 1 < rest.size()) {
        credential = std::string(rest.substr(colon + 1));
    }
    return AccountRef{std::string(platform), std::string(account), std::move(credential)};
}

std::string AccountRef::description() const {
    std::string out = platform + "/" + account;
    if (credential) {
        out += ':';
        out += *credential;
    }
    return out;
}

} // namespace lirm

std::size_t std::hash<lirm::AccountRef>::operator()(const lirm::AccountRef& ref) const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = text(ref.platform);
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(text(ref.account));
    // An absent kind must hash apart from any present one, the empty text included.
    mix(ref.credential ? text(*ref.credential) : 0x5bd1e995ULL);
    mix(ref.credential.has_value());
    return seed;
}
