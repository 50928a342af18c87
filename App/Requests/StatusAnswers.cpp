/*
 * Builds the JSON answers about the hub's state from the model and from StatusProbes. statusJSON()
 * walks the platforms once and fills the text lines and the structured entries side by side, so
 * both describe the same moment. accountJSON() and the status walk both go through
 * accountObject(), which gives an account the same shape in either answer. In the probes the shim
 * status is a stored value, while the executable lookup is a function called during the walk, so
 * whatever that function refers to must still exist when the answer is built.
 */
#include "App/Requests/StatusAnswers.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <string_view>
#include <utility>

namespace lirm {

namespace {

// An absent text becomes an explicit null, so the key stays in the object and a reader can tell
// "not set" from an empty string.
JSONValue textOrNull(const std::optional<std::string>& text) {
    return text ? JSONValue(*text) : JSONValue(nullptr);
}

// Takes the list by value and moves the strings out of it. A caller that still needs its list
// passes a plain copy, one that is done with it moves it in.
JSONValue texts(std::vector<std::string> values) {
    JSONValue::Array array;
    array.reserve(values.size());
    for (std::string& value : values) {
        array.emplace_back(std::move(value));
    }
    return JSONValue(std::move(array));
}

using Text::joined;

// The kinds of the account's credentials, in the order of the model's credentials.
std::vector<std::string> kindsOf(const AppModel& model, const Account& account) {
    // One entry is made for each matching credential, so two credentials of the same kind list
    // that kind twice.
    std::vector<std::string> kinds;
    for (const Credential& credential : model.credentials()) {
        if (credential.accountId == account.id) {
            kinds.push_back(credential.kind);
        }
    }
    return kinds;
}

// An unset folder list and an empty one both come out as an empty "ai_folders" array. The folders
// are shortened with tilde(), as is "config_dir" in the account object.
JSONValue policyJSON(const Policy& policy) {
    std::vector<std::string> folders;
    for (const std::string& folder : policy.aiFolders.value_or(std::vector<std::string>{})) {
        folders.push_back(LirmPaths::tilde(folder));
    }
    return JSONValue::object({
        {"approve", std::string(toString(policy.approve))},
        {"ai", std::string(toString(policy.ai))},
        {"prod", policy.prod},
        {"risky", texts(policy.risky)},
        {"ai_folders", texts(folders)},
    });
}

// One indented line under the platform's heading. For an enabled default account with the alias
// "w" the tags start as "[on, default, alias w" and end with the status. The on/off tag and the
// status are present for any account; the parts between them appear only when set.
std::string accountLine(const Account& account) {
    std::string line = "  " + account.ref();
    if (account.identity) {
        line += " <" + *account.identity + ">";
    }
    std::vector<std::string> tags{account.enabled ? "on" : "off"};
    if (account.isDefault) {
        tags.emplace_back("default");
    }
    if (account.alias) {
        tags.push_back("alias " + *account.alias);
    }
    tags.emplace_back(toString(account.status));
    return line + "  [" + joined(tags, ", ") + "]";
}

// Reads the status leniently: a missing key or a value of another type falls back to an empty
// default, so a status without a true "installed" gives the "not installed" line.
std::string shimLine(const JSONValue& shims) {
    if (shims["installed"].value_or(JSONValue()).boolValue() != true) {
        return "Shims: not installed";
    }
    // Only the sizes are used. Two entries under "shims" and one under "aliases" give "Shims:
    // installed (2 tools, 1 aliases)".
    const std::size_t tools =
        shims["shims"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{}).size();
    const std::size_t aliases =
        shims["aliases"].value_or(JSONValue()).objectValue().value_or(JSONValue::Object{}).size();
    return "Shims: installed (" + std::to_string(tools) + " tools, " + std::to_string(aliases) + " aliases)";
}

// Unknown is kept apart from no: the text says "not installed" only for no, and the structured
// entry gives null for unknown but false for no.
enum class Installed { unknown, yes, no };

// A plain enumeration instead of an optional Boolean, which g++ 12 wrongly takes for
// uninitialized when compared.
Installed installedState(const StatusProbes& probes, const PlatformManifest& manifest) {
    // Calling an empty std::function throws, so probes without a lookup function count as unknown.
    if (!probes.installed) {
        return Installed::unknown;
    }
    const std::optional<bool> answer = probes.installed(manifest);
    if (!answer.has_value()) {
        return Installed::unknown;
    }
    return *answer ? Installed::yes : Installed::no;
}

} // namespace

StatusProbes StatusProbes::initial() {
    StatusProbes probes;
    // Nothing has been looked for yet, so only a manifest without binaries has an answer.
    probes.installed = [](const PlatformManifest& manifest) -> std::optional<bool> {
        if (manifest.binaries.empty()) {
            return false;
        }
        return std::nullopt;
    };
    // The containers are present but empty, so aliasShims() and shimLine() read this status just
    // as they read a real one.
    probes.shims = JSONValue::object({
        {"directory", LirmPaths::shimDirectory().string()},
        {"installed", false},
        {"inCurrentPATH", false},
        {"shims", JSONValue::Array{}},
        {"aliases", JSONValue::Object{}},
    });
    return probes;
}

StatusProbes StatusProbes::current(const AppServices& hub) {
    StatusProbes probes;
    const BinaryDetector& detector = hub.detector();
    // The lambda refers to the hub's detector and asks it at each call, so these probes must not
    // be used after the hub is gone. The shim status below is taken once, here.
    probes.installed = [&detector](const PlatformManifest& manifest) { return detector.isInstalled(manifest); };
    try {
        probes.shims = JSONValue::from(hub.shims().status());
    } catch (const std::exception&) {
        // A shim folder whose path is no text: the answer says nothing about shims.
        probes.shims = JSONValue(nullptr);
    }
    return probes;
}

std::map<std::string, std::string> StatusProbes::aliasShims() const {
    std::map<std::string, std::string> aliases;
    // The last value_or returns the object by value, and the loop keeps that temporary alive until
    // it ends. A chain ending in a reference into one of the earlier temporaries would dangle. A
    // target that is no text is kept as an empty string.
    for (const auto& [alias, target] :
         shims["aliases"].value_or(JSONValue()).objectValue().value_or(JSONValue::Object{})) {
        aliases.emplace(alias, target.stringValue().value_or(""));
    }
    return aliases;
}

namespace {

// The kinds and the alias shims are handed in rather than looked up here: accountJSON() may be
// given its own kinds, and statusJSON() reads the alias shims once for the whole walk.
JSONValue accountObject(const AppServices& hub, const Account& account, std::vector<std::string> kinds,
                        const std::map<std::string, std::string>& aliasShims) {
    const AppModel& model = hub.model();
    JSONValue::Object fields;
    for (const auto& [key, value] : account.fields) {
        fields.emplace(key, value);
    }
    // Only runs count as use; a login or a saved token does not.
    const std::optional<Date> used = model.lastRun(account.ref());
    const auto date = [](const std::optional<Date>& time) {
        return time ? JSONValue(JSONCoding::formatDate(*time)) : JSONValue(nullptr);
    };

    // Members are moved in, not copied from a list: "used_in" may hold thousands of folders.
    JSONValue::Object answer;
    answer.emplace("ref", account.ref());
    answer.emplace("name", account.name);
    answer.emplace("platform", account.platform);
    answer.emplace("alias", textOrNull(account.alias));
    answer.emplace("nicknames", texts(account.nicknames));
    answer.emplace("identity", textOrNull(account.identity));
    answer.emplace("fields", JSONValue(std::move(fields)));
    answer.emplace("enabled", account.enabled);
    answer.emplace("default", account.isDefault);
    answer.emplace("status", std::string(toString(account.status)));
    answer.emplace("credentials", texts(std::move(kinds)));
    answer.emplace("policy", policyJSON(account.policy));
    answer.emplace("verified_at", date(account.verifiedAt));
    answer.emplace("last_used", date(used));
    answer.emplace("used_in", texts(AccountUsage::usage(hub, account, aliasShims)));
    answer.emplace("config_dir", LirmPaths::tilde(account.configDir));
    return JSONValue(std::move(answer));
}

} // namespace

namespace StatusAnswers {

JSONValue accountJSON(const AppServices& hub, const Account& account,
                      const std::optional<std::vector<std::string>>& credentials,
                      const StatusProbes& probes) {
    // Only an absent list falls back to the model. An empty list is taken as given and shows an
    // account without credentials.
    return accountObject(hub, account, credentials ? *credentials : kindsOf(hub.model(), account),
                         probes.aliasShims());
}

JSONValue statusJSON(const AppServices& hub, const StatusProbes& probes) {
    const AppModel& model = hub.model();
    std::vector<std::string> lines;
    JSONValue::Array platforms;
    const std::map<std::string, std::string> aliasShims = probes.aliasShims();

    for (const Platform& platform : model.platforms()) {
        const PlatformManifest& manifest = platform.manifest;
        // Asked once per platform, so the text line and the "installed" value cannot disagree.
        const Installed installed = installedState(probes, manifest);
        std::string line = manifest.displayName + " (" + manifest.primaryBinary() + ")";
        if (installed == Installed::no) {
            line += ", not installed";
        }
        lines.push_back(std::move(line));

        // The model's own records, not copies: an account holds a good many texts.
        JSONValue::Array accounts;
        for (const Account& account : model.accounts()) {
            // Accounts are reached only through their platform, so one whose platform is not among
            // the model's platforms appears neither in the text nor in the structured list.
            if (account.platform != platform.id()) {
                continue;
            }
            lines.push_back(accountLine(account));
            accounts.push_back(accountObject(hub, account, kindsOf(model, account), aliasShims));
        }
        if (accounts.empty()) {
            lines.emplace_back("  no accounts");
        }

        JSONValue::Object entry{
            {"platform", manifest.name},
            {"display_name", manifest.displayName},
            {"binary", manifest.primaryBinary()},
            {"installed",
             installed == Installed::unknown ? JSONValue(nullptr) : JSONValue(installed == Installed::yes)},
        };
        // Added after the braces because an initializer list copies its elements, and this array
        // can be large. The same goes for "platforms" at the end.
        entry.emplace("accounts", JSONValue(std::move(accounts)));
        platforms.emplace_back(std::move(entry));
    }
    if (model.platforms().empty()) {
        lines.emplace_back("No platforms yet. Add one in the Lirm app or with platform_add.");
    }

    std::vector<std::string> names;
    for (const VarSet& set : model.varsets()) {
        names.push_back(set.name);
    }
    lines.push_back("Var sets: " + (names.empty() ? std::string("none") : joined(names, ", ")));
    lines.push_back(shimLine(probes.shims));

    const std::size_t pending = hub.approvals().pending().size();
    // The text mentions approvals only when some are waiting, while the structured answer carries
    // the number even when it is 0.
    if (pending > 0) {
        lines.push_back("Pending approvals: " + std::to_string(pending));
    }

    JSONValue::Object answer{
        // Identities come from the CLIs' own output, names from what was typed or imported.
        {"text", printableLines(lines)}, {"varsets", texts(names)},     {"shims", probes.shims},
        {"pending_approvals", pending},  {"server", hub.serverState()},
    };
    answer.emplace("platforms", JSONValue(std::move(platforms)));
    return JSONValue(std::move(answer));
}

} // namespace StatusAnswers

} // namespace lirm
