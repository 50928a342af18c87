/*
 * An isolation method and an account's folder are turned into environment variables or extra
 * command arguments, and the isolation itself into JSON and back. The environment function decides
 * the variables and arguments decides the option; shellExports and applyFlag build shell text on
 * top of these two. Path and name checks happen only in shellExports, while environment returns
 * its map unchecked. The JSON functions share one NUL check, run before encoding and after
 * decoding.
 */
#include "LirmCore/Models/Isolation.hpp"

#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/Shell.hpp"

#include <cstdio>
#include <utility>

namespace lirm {

namespace {

// A NUL would cut the variable name, the path or the option short at the C interfaces, so
// the CLI would be pointed somewhere other than what the manifest says. Refusing it on
// both sides keeps the encoder from writing what the decoder would refuse.
void refuseNUL(std::string_view text, std::string_view key) {
    if (text.find('\0') != std::string_view::npos) {
        throw JSONError("The member \"" + std::string(key) + "\" holds a NUL character.");
    }
}

// Checks every member that is set, whatever the method, so a NUL in a flag is refused even when
// the method is env.
void refuseNUL(const Isolation& isolation) {
    if (isolation.env) {
        refuseNUL(*isolation.env, "env");
    }
    if (isolation.files) {
        for (const auto& [variable, path] : *isolation.files) {
            refuseNUL(variable, "files");
            refuseNUL(path, "files");
        }
    }
    if (isolation.flag) {
        refuseNUL(*isolation.flag, "flag");
    }
}

// For an error text: control characters would garble the message, so they show as \xNN.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass the
        // "< 0x20" test; as unsigned they stay above it and are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // Room for the backslash, the x, two hex digits and the closing NUL: a newline becomes
            // \x0a.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// Compares whole components, so "/a/../b" is true but "/a/..b" is false. When no slash is left,
// end becomes the size and start moves past it, which ends the loop after the last component has
// been tested.
bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Leading slashes of the part are dropped, so it always lands under the folder: "/acc/" and "/x"
// give "/acc/x". With an empty folder the result is relative, which shellExports then refuses.
std::string joined(std::string_view folder, std::string_view part) {
    while (!part.empty() && part.front() == '/') {
        part.remove_prefix(1);
    }
    // Keep the root folder's own "/", so "/" and "config" give "/config".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder.empty()) {
        return std::string(part);
    }
    std::string out(folder);
    if (out.back() != '/') {
        out.push_back('/');
    }
    out.append(part);
    return out;
}

} // namespace

std::string_view toString(IsolationMethod method) {
    switch (method) {
    case IsolationMethod::env:
        return "env";
    case IsolationMethod::xdg:
        return "xdg";
    case IsolationMethod::flag:
        return "flag";
    case IsolationMethod::home:
        return "home";
    case IsolationMethod::none:
        return "none";
    }
    // Reached only by a value that is none of the enumerators.
    return "home";
}

std::optional<IsolationMethod> isolationMethodFromString(std::string_view text) {
    // Searches the list instead of repeating the texts, so a new method must also be added to
    // allIsolationMethods or fromJSON will refuse its stored text.
    for (IsolationMethod method : allIsolationMethods) {
        if (toString(method) == text) {
            return method;
        }
    }
    return std::nullopt;
}

std::string_view label(IsolationMethod method) {
    switch (method) {
    case IsolationMethod::env:
        return "Config-dir env var";
    case IsolationMethod::xdg:
        return "XDG_CONFIG_HOME";
    case IsolationMethod::flag:
        return "Command flag";
    case IsolationMethod::home:
        return "HOME override";
    case IsolationMethod::none:
        return "None (token only)";
    }
    return "HOME override";
}

std::map<std::string, std::string> Isolation::environment(std::string_view folder) const {
    std::map<std::string, std::string> out;
    switch (method) {
    case IsolationMethod::env:
        if (env && !env->empty()) {
            // The folder is used exactly as given, trailing slash included, unlike the joined
            // paths. This assignment must come before the files loop so that an entry for the same
            // variable replaces it.
            out[*env] = std::string(folder);
        }
        if (files) {
            for (const auto& [variable, path] : *files) {
                out[variable] = joined(folder, path);
            }
        }
        break;
    case IsolationMethod::xdg:
        // These three folder names must match subdirectories(), which names the folders to create;
        // otherwise the variables point at folders nobody made.
        out["XDG_CONFIG_HOME"] = joined(folder, "config");
        out["XDG_DATA_HOME"] = joined(folder, "data");
        out["XDG_STATE_HOME"] = joined(folder, "state");
        break;
    case IsolationMethod::home:
        out["HOME"] = std::string(folder);
        break;
    case IsolationMethod::flag:
    case IsolationMethod::none:
        break;
    }
    return out;
}

std::vector<std::string> Isolation::arguments(std::string_view folder) const {
    if (method == IsolationMethod::flag && flag && !flag->empty()) {
        // Two separate, unquoted elements, fit for an argument list; applyFlag adds the quoting
        // when the result becomes shell text.
        return {*flag, std::string(folder)};
    }
    return {};
}

// One bad entry throws away the whole line, so a caller never gets part of the exports. Methods
// flag and none have no variables and give an empty string.
std::string Isolation::shellExports(std::string_view folder) const {
    std::string out;
    // The map is already in ascending name order.
    for (const auto& [variable, value] : environment(folder)) {
        // Only the value is quoted: a name is written as it stands, so it must be a plain
        // name. A path that climbs out with ".." or depends on the script's folder would
        // point the check at another login than the account's.
        if (!Var::isValidKey(variable)) {
            throw IsolationError("The isolation variable \"" + printable(variable) +
                                 "\" is not a valid variable name.");
        }
        // The empty test has to come first, because front() on an empty string is undefined.
        if (value.empty() || value.front() != '/' || hasParentComponent(value)) {
            throw IsolationError("The isolation path \"" + printable(value) + "\" for " + variable +
                                 " must be absolute and may not contain \"..\".");
        }
        if (!out.empty()) {
            out += "; ";
        }
        out += "export ";
        out += variable;
        out += '=';
        out += Shell::quote(value);
    }
    return out;
}

std::string Isolation::applyFlag(std::string_view command, std::string_view folder) const {
    const std::vector<std::string> args = arguments(folder);
    // The command is copied unquoted, as it may already be shell text with its own arguments; the
    // option goes after all of it.
    std::string out(command);
    if (!args.empty()) {
        out += ' ';
        out += Shell::commandLine(args);
    }
    return out;
}

std::vector<std::string> Isolation::subdirectories() const {
    if (method == IsolationMethod::xdg) {
        return {"config", "data", "state"};
    }
    return {};
}

Json Isolation::toJSON() const {
    refuseNUL(*this);
    Json json = Json::object();
    json["method"] = std::string(toString(method));
    JSONCoding::setOptional(json, "env", env);
    JSONCoding::setOptional(json, "files", files);
    JSONCoding::setOptional(json, "flag", flag);
    return json;
}

Isolation Isolation::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "isolation");
    const auto method = isolationMethodFromString(JSONCoding::requiredString(json, "method"));
    if (!method) {
        throw JSONError("The member \"method\" is not one of env, xdg, flag, home or none.");
    }
    // Filled by position, so the order must follow the struct's members. Since env and flag have
    // the same type, swapping them would still compile.
    Isolation isolation{
        *method,
        JSONCoding::optionalString(json, "env"),
        JSONCoding::optionalStringMap(json, "files"),
        JSONCoding::optionalString(json, "flag"),
    };
    refuseNUL(isolation);
    return isolation;
}

} // namespace lirm
