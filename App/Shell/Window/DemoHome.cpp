/*
 * Reads one JSON document and saves its records through the store, section by section: platforms,
 * accounts, variable sets, folder bindings, folders, then activity. A section that is absent
 * counts as empty, so a file may hold just the ones it needs. Records are saved as they are read
 * rather than collected first, so the sections before a bad entry have already gone to the store
 * when the error is thrown. Dates are all counted back from the caller's `now`, which keeps the
 * ages in a picture the same from run to run.
 */
#include "App/Shell/Window/DemoHome.hpp"

#include "App/Folders/FolderVariables.hpp"

#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <chrono>
#include <map>
#include <string>

namespace lirm::DemoHome {

namespace {

// Replaces a leading "~/" only: with home /tmp/h, "~/src/api" becomes "/tmp/h/src/api", while "~",
// "~x/y" and absolute paths come back unchanged. Both characters are dropped because joining a
// path with one that starts with "/" would discard `home`.
std::string expanded(const std::string& path, const std::filesystem::path& home) {
    return path.rfind("~/", 0) == 0 ? (home / path.substr(2)).string() : path;
}

// An absent key and an explicit null both give nullopt. A value that is not a string makes get()
// throw, which seed() turns into a JSONError.
std::optional<std::string> optionalText(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

void seed(Store& store, const std::filesystem::path& file, const std::filesystem::path& home,
          const std::filesystem::path& support, Date now) {
    const std::optional<std::string> text = SecureFS::readText(file, 64 << 20);
    if (!text) {
        throw JSONError("Cannot read " + file.string());
    }
    Json demo;
    try {
        demo = Json::parse(*text);
    } catch (const Json::exception& failure) {
        // The JSON library's message does not know the file, so its path is put in front, here and
        // in the catch at the end.
        throw JSONError(file.string() + ": " + failure.what());
    }
    // 720 hours, or 30 days, back. Activity with "minutesAgo" below 43,200 therefore falls after
    // the records it is about.
    const Date created = now - std::chrono::hours(24 * 30);
    try {
        for (const Json& manifest : demo.value("platforms", Json::array())) {
            store.savePlatform(Platform{PlatformManifest::fromJSON(manifest), true, created});
        }
        for (const Json& entry : demo.value("accounts", Json::array())) {
            const std::string id = entry.at("id").get<std::string>();
            // No status means verified; any text other than "verified" means failed. A verified
            // account gets a date two hours before `now`, a failed one gets none.
            const bool verified = entry.value("status", "verified") == "verified";
            store.saveAccount(
                Account{id,
                        entry.at("platform").get<std::string>(),
                        entry.at("name").get<std::string>(),
                        optionalText(entry, "alias"),
                        {},
                        optionalText(entry, "identity"),
                        {},
                        entry.value("enabled", true),
                        entry.value("default", false),
                        (support / "accounts" / id).string(),
                        Policy{ApproveMode::risky, AIAccess::yes, false, {}, std::nullopt},
                        verified ? AccountStatus::verified : AccountStatus::failed,
                        created,
                        verified ? std::optional<Date>(now - std::chrono::hours(2)) : std::nullopt});
        }
        for (const Json& entry : demo.value("varsets", Json::array())) {
            VarSet set{
                entry.at("id").get<std::string>(), entry.at("name").get<std::string>(), {}, {}, created};
            // Kept in a named variable because items() refers to the object it is called on;
            // looping over a temporary's items would read a destroyed value. The values must be
            // JSON strings: 8080 throws, "8080" is accepted.
            const Json vars = entry.value("vars", Json::object());
            for (const auto& [key, value] : vars.items()) {
                set.upsert(Var(key, VarKind::config, value.get<std::string>()));
            }
            // Secrets are listed by key only: the demo holds no vault values.
            for (const Json& key : entry.value("secrets", Json::array())) {
                set.upsert(Var(key.get<std::string>(), VarKind::secret));
            }
            store.saveVarSet(set);
        }
        std::map<std::string, std::string> ownSets;
        const Json bindings = demo.value("bindings", Json::object());
        for (const auto& [path, binding] : bindings.items()) {
            const std::string folder = expanded(path, home);
            // A copy, since "ownSet" is not part of the binding's own form and has to be taken out
            // before fromJSON() sees it. The id is read before the erase, which invalidates the
            // iterator.
            Json config = binding;
            if (const auto own = config.find("ownSet"); own != config.end()) {
                ownSets[folder] = own->get<std::string>();
                config.erase(own);
            }
            store.saveFolderBinding(folder, FolderConfig::fromJSON(config));
        }
        // The ids are gathered by expanded folder path and written as one map after the loop,
        // because a single setting holds them all. With no own sets the setting is not touched.
        if (!ownSets.empty()) {
            store.setSetting(FolderVariables::settingKey, ownSets);
        }
        for (const Json& path : demo.value("folders", Json::array())) {
            const std::string folder = expanded(path.get<std::string>(), home);
            // A folder that already exists is not an error. A path without "~/" is created where
            // it says, outside `home`.
            std::filesystem::create_directories(folder);
            store.addFolder(folder);
        }
        for (const Json& entry : demo.value("activity", Json::array())) {
            // An unknown caller is recorded as the user, but a missing caller, action, decision or
            // "minutesAgo" throws. "exitCode" must be left out when there is none: unlike the
            // optional texts, a null there throws.
            AuditEntry audit{Hashing::uuid(),
                             now - std::chrono::minutes(entry.at("minutesAgo").get<int>()),
                             callerFromString(entry.at("caller").get<std::string>()).value_or(Caller::user),
                             entry.at("action").get<std::string>(),
                             optionalText(entry, "command"),
                             {},
                             entry.value("accounts", std::vector<std::string>{}),
                             {},
                             std::nullopt,
                             entry.at("decision").get<std::string>(),
                             entry.contains("exitCode") ? std::optional<std::int32_t>(entry.at("exitCode").get<std::int32_t>())
                                                        : std::nullopt,
                             optionalText(entry, "detail"),
                             optionalText(entry, "agent")};
            if (const auto cwd = optionalText(entry, "cwd")) {
                audit.cwd = expanded(*cwd, home);
            }
            store.appendAudit(audit);
        }
    } catch (const Json::exception& failure) {
        throw JSONError(file.string() + ": " + failure.what());
    }
}

} // namespace lirm::DemoHome
