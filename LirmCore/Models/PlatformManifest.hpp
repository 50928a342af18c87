#pragma once
// A platform is a CLI whose logins the application manages; its manifest says everything
// the rest of the system needs to know about that CLI: executables, install, login and
// check commands, token login, the environment variables and flags through which it takes
// each role's value, its config-folder isolation, the patterns that read identity and
// fields from the check's output, the env files it reads, its risky subcommands and a link.
//
// JSON (snake-case keys): "name" is required; every other key may be missing or null and
// then takes its default (display name from the name, binaries [name], token_login true,
// empty maps and lists, isolation home). Encoding writes every key except absent
// "install", "login", "check" and "docs". fromJSON throws JSONError.
#include "LirmCore/Models/Isolation.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

struct PlatformManifest {
    // The platform's id, a slug such as "gh"; accounts and the store key by it.
    std::string name;
    std::string displayName;
    // Executable names, primary first. Only the JSON decoder guarantees it is not empty.
    std::vector<std::string> binaries;
    std::optional<std::string> install;
    // Runs in a terminal tab inside the account's isolation.
    std::optional<std::string> login;
    // Prints who is logged in; identityPatterns and fieldPatterns read its output.
    std::optional<std::string> check;
    // Whether an account can be added from a pasted token (role "token").
    bool tokenLogin = true;
    // Role ("token", "api_key", "account_id", …) -> environment variable name.
    std::map<std::string, std::string> env;
    // Role -> option that takes the value as the next argument, for roles env lacks.
    std::map<std::string, std::string> flags;
    Isolation isolation;
    // ICU regular expressions; the first capture group gives the identity.
    std::vector<std::string> identityPatterns;
    // Account field -> ICU regular expression whose first capture group gives its value.
    std::map<std::string, std::string> fieldPatterns;
    // Env-style files the CLI reads, by name or relative path.
    std::vector<std::string> envFiles;
    // Risky subcommand patterns added to the policy engine's own list.
    std::vector<std::string> risky;
    std::optional<std::string> docs;

    // All fifteen values in declared order. An absent display name becomes the name
    // capitalized word by word ("gh" gives "Gh"); absent binaries become [name]. Given
    // empty binaries stay empty.
    explicit PlatformManifest(
        std::string name, std::optional<std::string> displayName = std::nullopt,
        std::optional<std::vector<std::string>> binaries = std::nullopt,
        std::optional<std::string> install = std::nullopt, std::optional<std::string> login = std::nullopt,
        std::optional<std::string> check = std::nullopt, bool tokenLogin = true,
        std::map<std::string, std::string> env = {}, std::map<std::string, std::string> flags = {},
        Isolation isolation = Isolation::home(), std::vector<std::string> identityPatterns = {},
        std::map<std::string, std::string> fieldPatterns = {}, std::vector<std::string> envFiles = {},
        std::vector<std::string> risky = {}, std::optional<std::string> docs = std::nullopt);

    const std::string& id() const { return name; }

    // The first binary; the name when there is none.
    const std::string& primaryBinary() const;
    // The role that env maps to exactly this variable name (case-sensitive), or absent.
    std::optional<std::string> role(std::string_view envName) const;
    // Secret unless, lower-cased, it is one of the id-like names (account_id, org_id,
    // team_id, project_id, region, user, email, profile); otherwise secret when it holds
    // "token", "key", "secret" or "password".
    static bool isSecretRole(std::string_view role);
    // The roles of env, as written, in ascending text order: secret ones, and the rest.
    std::vector<std::string> secretRoles() const;
    std::vector<std::string> fieldRoles() const;

    // The manifest of a CLI without a built-in manifest, from the name as typed and an
    // optional executable: name is the slug ("platform" when empty), display name the
    // typed name trimmed of spaces and tabs (else the slug), binaries [exe], login
    // "<exe> login", check "<exe> whoami", token login, isolation home. exe is the given
    // executable when not empty, else the name.
    static PlatformManifest defaults(std::string_view typedName,
                                     std::optional<std::string_view> executable = std::nullopt);

    bool operator==(const PlatformManifest&) const = default;

    // A name, binary, variable name, flag or env file holding a NUL is refused both ways
    // (JSONError): each ends up in an environment, an argument list or a file name.
    Json toJSON() const;
    static PlatformManifest fromJSON(const Json& json);
};

} // namespace lirm
