/*
 * Turns JSON output into a profile, or into nothing when the login or id is unusable.
 */
#include "LirmCore/Git/GitHubProfile.hpp"

#include "LirmCore/Git/GitHub.hpp"

#include <nlohmann/json.hpp>

namespace lirm {

std::optional<GitHubProfile> GitHubProfile::fromOutput(std::string_view output) {
    // With exceptions off, malformed text yields a discarded value, which the object test below
    // rejects.
    const nlohmann::json json = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto login = json.find("login");
    const auto id = json.find("id");
    if (login == json.end() || !login->is_string() || id == json.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    GitHubProfile profile;
    profile.login = login->get<std::string>();
    profile.name = profile.login;
    // A null, missing or empty name leaves the login in place. For login "octo" and id 42 the
    // e-mail starts "42+octo@".
    if (const auto name = json.find("name"); name != json.end() && name->is_string()) {
        if (std::string text = name->get<std::string>(); !text.empty()) {
            profile.name = std::move(text);
        }
    }
    // dump() writes an integer in decimal, signed or not.
    profile.email = id->dump() + "+" + profile.login + "@" + std::string(GitHub::noReplyDomain);
    return profile;
}

} // namespace lirm
