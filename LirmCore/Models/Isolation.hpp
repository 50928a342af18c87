#pragma once
// How an account's own configuration folder reaches its CLI, so that two accounts of one
// CLI never share a login: through a config-folder variable, the XDG variables, a
// command-line option, another home folder, or not at all (token only).
//
// JSON: {"method", "env"?, "files"?, "flag"?}; "method" is required and must be one of the
// five stored texts. fromJSON throws JSONError.
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

enum class IsolationMethod {
    env,  // the folder in the variable Isolation::env, plus the variables of Isolation::files
    xdg,  // XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME on subfolders of the folder
    flag, // the option Isolation::flag followed by the folder
    home, // the folder as HOME
    none, // nothing; the account works from its tokens alone
};

inline constexpr std::array allIsolationMethods{IsolationMethod::env, IsolationMethod::xdg,
                                                IsolationMethod::flag, IsolationMethod::home,
                                                IsolationMethod::none};

// The stored text, which is also the method's id: "env", "xdg", "flag", "home", "none".
std::string_view toString(IsolationMethod method);
// Exact stored text only, letter case included.
std::optional<IsolationMethod> isolationMethodFromString(std::string_view text);
// What the platform editor shows: "Config-dir env var", "XDG_CONFIG_HOME", "Command flag",
// "HOME override", "None (token only)".
std::string_view label(IsolationMethod method);

// A variable name or path that must not reach a shell line; what() names it (control
// characters escaped).
class IsolationError : public Error {
public:
    using Error::Error;
};

struct Isolation {
    IsolationMethod method = IsolationMethod::home;
    // Read for method env only: the variable that receives the folder's path.
    std::optional<std::string> env;
    // Read for method env only: further variables, each receiving the folder joined with a
    // relative path.
    std::optional<std::map<std::string, std::string>> files;
    // Read for method flag only: the option that takes the folder as the next argument.
    std::optional<std::string> flag;

    // Method home with nothing else set: every manifest's default.
    static Isolation home() { return Isolation{}; }

    // Paths are joined as components: the folder without trailing "/", one "/", the part
    // without leading "/". None of these operations fails.

    // env: env -> folder (when set and non-empty), then each files entry (a files entry for
    // the same variable wins); xdg: the three XDG variables on folder/config, /data, /state;
    // home: HOME -> folder; flag, none: empty.
    std::map<std::string, std::string> environment(std::string_view folder) const;
    // flag with a non-empty option: {flag, folder}; otherwise empty.
    std::vector<std::string> arguments(std::string_view folder) const;
    // "export NAME=<quoted value>" per environment entry in name order, joined by "; ".
    // Throws IsolationError for a name that is no valid variable name (Var::isValidKey) and
    // for a path that is not absolute or has a ".." component: a script runs the line.
    std::string shellExports(std::string_view folder) const;
    // The command, then " " and the shell-quoted arguments when there are any.
    std::string applyFlag(std::string_view command, std::string_view folder) const;
    // The folders to create inside a new account's folder: config, data, state for xdg.
    std::vector<std::string> subdirectories() const;

    bool operator==(const Isolation&) const = default;

    // A variable name, relative path or option holding a NUL is refused both ways
    // (JSONError): it would be cut short in the CLI's environment or arguments.
    Json toJSON() const;
    static Isolation fromJSON(const Json& json);
};

} // namespace lirm
