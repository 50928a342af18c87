#pragma once
// The GitHub profile of an account as `gh api user` prints it: what fills in the git
// name and e-mail. A pure value; safe on any thread.
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

struct GitHubProfile {
    std::string name;
    // "<id>+<login>@users.noreply.github.com", which GitHub ties to the account without
    // publishing a real address.
    std::string email;
    std::string login;

    // The profile of the output when it is one JSON object whose "login" is text and
    // whose "id" is an integer; the name is "name" when it is non-empty text, else the
    // login. None for anything else.
    static std::optional<GitHubProfile> fromOutput(std::string_view output);

    bool operator==(const GitHubProfile&) const = default;
};

} // namespace lirm
