#include "LirmCore/Models/PlatformManifest.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <array>
#include <utility>

namespace lirm {

namespace {

// Every one of these ends up in a command's environment, its argument list or a file
// name, where a NUL would silently cut it short at the C interfaces. Refusing it on both
// sides keeps the encoder from writing a manifest the decoder would then refuse.
void refuseNUL(std::string_view text, std::string_view key) {
    if (text.find('\0') != std::string_view::npos) {
        throw JSONError("The member \"" + std::string(key) + "\" holds a NUL character.");
    }
}

void refuseNUL(const PlatformManifest& m) {
    refuseNUL(m.name, "name");
    for (const std::string& binary : m.binaries) {
        refuseNUL(binary, "binaries");
    }
    for (const auto& [role, variable] : m.env) {
        refuseNUL(variable, "env");
    }
    for (const auto& [role, flag] : m.flags) {
        refuseNUL(flag, "flags");
    }
    for (const std::string& file : m.envFiles) {
        refuseNUL(file, "env_files");
    }
}

// Letters continue a word, and so do the combining marks that belong to them, so that a
// decomposed "é" does not start a new word at its accent.
std::string capitalizedWords(std::string_view text) {
    std::string out;
    bool inWord = false;
    for (char32_t c : Unicode::codePoints(text)) {
        const std::string one = Unicode::fromCodePoints(std::u32string_view(&c, 1));
        if (Unicode::isLetter(c)) {
            out += inWord ? Unicode::lowercased(one) : Unicode::uppercased(one);
            inWord = true;
        } else if (inWord && Unicode::isMark(c)) {
            out += one;
        } else {
            out += one;
            inWord = false;
        }
    }
    return out;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> rolesOf(const std::map<std::string, std::string>& env, bool secret) {
    // The map's key order is byte order, which for UTF-8 is the scalar order wanted here.
    std::vector<std::string> out;
    for (const auto& [role, variable] : env) {
        if (PlatformManifest::isSecretRole(role) == secret) {
            out.push_back(role);
        }
    }
    return out;
}

} // namespace

PlatformManifest::PlatformManifest(
    std::string name, std::optional<std::string> displayName,
    std::optional<std::vector<std::string>> binaries, std::optional<std::string> install,
    std::optional<std::string> login, std::optional<std::string> check, bool tokenLogin,
    std::map<std::string, std::string> env, std::map<std::string, std::string> flags, Isolation isolation,
    std::vector<std::string> identityPatterns, std::map<std::string, std::string> fieldPatterns,
    std::vector<std::string> envFiles, std::vector<std::string> risky, std::optional<std::string> docs)
    : name(std::move(name)), install(std::move(install)), login(std::move(login)), check(std::move(check)),
      tokenLogin(tokenLogin), env(std::move(env)), flags(std::move(flags)), isolation(std::move(isolation)),
      identityPatterns(std::move(identityPatterns)), fieldPatterns(std::move(fieldPatterns)),
      envFiles(std::move(envFiles)), risky(std::move(risky)), docs(std::move(docs)) {
    this->displayName = displayName ? std::move(*displayName) : capitalizedWords(this->name);
    this->binaries = binaries ? std::move(*binaries) : std::vector<std::string>{this->name};
}

const std::string& PlatformManifest::primaryBinary() const {
    return binaries.empty() ? name : binaries.front();
}

std::optional<std::string> PlatformManifest::role(std::string_view envName) const {
    for (const auto& [role, variable] : env) {
        if (variable == envName) {
            return role;
        }
    }
    return std::nullopt;
}

bool PlatformManifest::isSecretRole(std::string_view role) {
    static constexpr std::array<std::string_view, 8> idLike{"account_id", "org_id", "team_id", "project_id",
                                                            "region",     "user",   "email",   "profile"};
    static constexpr std::array<std::string_view, 4> secretWords{"token", "key", "secret", "password"};
    const std::string lowered = Unicode::lowercased(role);
    for (std::string_view exempt : idLike) {
        if (lowered == exempt) {
            return false;
        }
    }
    for (std::string_view word : secretWords) {
        if (lowered.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> PlatformManifest::secretRoles() const {
    return rolesOf(env, true);
}

std::vector<std::string> PlatformManifest::fieldRoles() const {
    return rolesOf(env, false);
}

PlatformManifest PlatformManifest::defaults(std::string_view typedName,
                                            std::optional<std::string_view> executable) {
    const std::string slug = Slug::make(typedName);
    std::string name = slug.empty() ? std::string("platform") : slug;
    // Without any usable executable the slug is empty too; an empty executable would make
    // the check command " whoami", which runs the system's whoami and reads the local user
    // as the account's identity. The platform's own name at least fails as "not found".
    std::string exe = executable && !executable->empty() ? std::string(*executable) : name;
    const std::string_view trimmed = trimmedSpacesAndTabs(typedName);
    std::string displayName = trimmed.empty() ? slug : std::string(trimmed);
    return PlatformManifest(std::move(name), std::move(displayName), std::vector<std::string>{exe},
                            std::nullopt, exe + " login", exe + " whoami", true, {}, {}, Isolation::home());
}

Json PlatformManifest::toJSON() const {
    refuseNUL(*this);
    Json json = Json::object();
    json["name"] = name;
    json["display_name"] = displayName;
    json["binaries"] = Json(binaries);
    JSONCoding::setOptional(json, "install", install);
    JSONCoding::setOptional(json, "login", login);
    JSONCoding::setOptional(json, "check", check);
    json["token_login"] = tokenLogin;
    json["env"] = Json(env);
    json["flags"] = Json(flags);
    json["isolation"] = isolation.toJSON();
    json["identity_patterns"] = Json(identityPatterns);
    json["field_patterns"] = Json(fieldPatterns);
    json["env_files"] = Json(envFiles);
    json["risky"] = Json(risky);
    JSONCoding::setOptional(json, "docs", docs);
    return json;
}

PlatformManifest PlatformManifest::fromJSON(const Json& json) {
    using namespace JSONCoding;
    requireObject(json, "platform manifest");
    std::string name = requiredString(json, "name");
    auto binaries = optionalStringList(json, "binaries");
    // The decoder, unlike the memberwise creation, never leaves the executables empty.
    if (binaries && binaries->empty()) {
        binaries.reset();
    }
    const Json* isolation = optionalMember(json, "isolation");
    PlatformManifest manifest(
        std::move(name), optionalString(json, "display_name"), std::move(binaries),
        optionalString(json, "install"), optionalString(json, "login"), optionalString(json, "check"),
        optionalBool(json, "token_login").value_or(true),
        optionalStringMap(json, "env").value_or(std::map<std::string, std::string>{}),
        optionalStringMap(json, "flags").value_or(std::map<std::string, std::string>{}),
        isolation ? Isolation::fromJSON(*isolation) : Isolation::home(),
        optionalStringList(json, "identity_patterns").value_or(std::vector<std::string>{}),
        optionalStringMap(json, "field_patterns").value_or(std::map<std::string, std::string>{}),
        optionalStringList(json, "env_files").value_or(std::vector<std::string>{}),
        optionalStringList(json, "risky").value_or(std::vector<std::string>{}), optionalString(json, "docs"));
    refuseNUL(manifest);
    return manifest;
}

} // namespace lirm
