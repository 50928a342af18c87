#include "App/Requests/AccountUsage.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <optional>
#include <string_view>

namespace lirm::AccountUsage {

namespace {

// The binding's account word: its first piece between ":" that is not empty.
std::optional<std::string_view> firstPiece(std::string_view value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t colon = value.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? value.size() : colon;
        if (end > start) {
            return value.substr(start, end - start);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return std::nullopt;
}

// Looked up among this account alone, so a value that names another account of the
// platform (even one whose name starts like this one's) never counts.
bool names(const std::map<std::string, std::string>& bindings, const Account& account) {
    const auto value = bindings.find(account.platform);
    if (value == bindings.end()) {
        return false;
    }
    const auto word = firstPiece(value->second);
    return word && AccountLookup::find(*word, {account}, account.platform).has_value();
}

bool refersTo(const Var& variable, const std::string& needle) {
    return variable.value.value_or("").find(needle) != std::string::npos;
}

std::string lastComponent(std::string_view path) {
    const std::string standard = FolderBindings::normalizedPath(path);
    const auto slash = standard.rfind('/');
    return slash == std::string::npos ? standard : standard.substr(slash + 1);
}

} // namespace

std::vector<std::string> usage(const AppServices& hub, const Account& account,
                               const std::map<std::string, std::string>& aliasShims) {
    const AppModel& model = hub.model();
    std::vector<std::string> lines;
    if (names(model.globalBinding().accounts, account)) {
        lines.emplace_back("global binding");
    }
    for (const std::string& folder : model.folders()) {
        if (names(FolderConfigLoader::own(folder).accounts, account)) {
            lines.push_back("folder " + LirmPaths::tilde(folder));
        }
    }
    for (const auto& [id, session] : hub.sessions().sessions()) {
        if (names(session.accounts, account)) {
            lines.push_back("terminal " + id);
        }
    }
    const std::string needle = "${" + account.ref();
    for (const VarSet& set : model.varsets()) {
        for (const Var& variable : set.vars) {
            if (refersTo(variable, needle)) {
                lines.push_back("var set " + set.name + " (" + variable.key + ")");
            }
        }
    }
    if (account.alias && aliasShims.contains(*account.alias)) {
        lines.push_back("shim alias " + *account.alias);
    }
    return lines;
}

std::vector<UsageTag> usageTags(const AppServices& hub, const Account& account) {
    const AppModel& model = hub.model();
    std::vector<UsageTag> tags;
    if (names(model.globalBinding().accounts, account)) {
        tags.push_back({UsageTag::Kind::global, "everywhere", "Global default for every folder"});
    }
    for (const std::string& folder : model.folders()) {
        if (names(FolderConfigLoader::own(folder).accounts, account)) {
            tags.push_back({UsageTag::Kind::folder, lastComponent(folder), LirmPaths::tilde(folder)});
        }
    }
    for (const auto& [id, session] : hub.sessions().sessions()) {
        if (names(session.accounts, account)) {
            tags.push_back({UsageTag::Kind::terminal, id, "Terminal " + id + " (lirm use)"});
        }
    }
    const std::string needle = "${" + account.ref();
    for (const VarSet& set : model.varsets()) {
        for (const Var& variable : set.vars) {
            if (refersTo(variable, needle)) {
                tags.push_back({UsageTag::Kind::varset, set.name, "Var set " + set.name});
                break;
            }
        }
    }
    return tags;
}

} // namespace lirm::AccountUsage
