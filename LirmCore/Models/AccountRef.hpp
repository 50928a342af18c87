#pragma once
// The text form by which users, bindings, env-file references and the socket
// protocol name an account: "platform/account", optionally ":kind". The account
// part is a word (name, alias, identity or nickname) for AccountLookup::find.
// There is no JSON form.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

struct AccountRef {
    std::string platform;
    std::string account;
    // The requested credential kind; never empty when present.
    std::optional<std::string> credential;

    // The text with blanks trimmed from both ends (line breaks stay) is split at the
    // first "/" and then at the first ":" after it; the parts themselves are neither
    // trimmed nor lower-cased. Absent without a "/" or with an empty platform or
    // account part; an empty kind ("gh/work:") reads as no kind.
    static std::optional<AccountRef> parse(std::string_view text);

    // "platform/account", plus ":credential" when there is one.
    std::string description() const;

    bool operator==(const AccountRef&) const = default;
};

} // namespace lirm

template <> struct std::hash<lirm::AccountRef> {
    std::size_t operator()(const lirm::AccountRef& ref) const noexcept;
};
