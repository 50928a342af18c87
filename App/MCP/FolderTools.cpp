/*
 * Answers an agent's questions about folders: which ones are known, what applies in one of them,
 * and the request to forget one. Paths an agent sends go through FolderArgument first, so the
 * later comparisons and lookups work on absolute, standard paths. A folder's own settings come
 * from FolderConfigLoader, or from the model for the global entry, whereas folderContext reports
 * the resolved result of all layers. Secret variables are masked and nothing here suspends. Only
 * toolFolderForget removes anything, and it leaves an audit entry.
 */
#include "App/MCP/FolderTools.hpp"

#include "App/MCP/FolderArgument.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace lirm::FolderTools {

namespace {

JSONValue texts(const std::vector<std::string>& values) {
    return JSONValue(JSONValue::Array(values.begin(), values.end()));
}

JSONValue accountMap(const std::map<std::string, std::string>& accounts) {
    JSONValue::Object object;
    for (const auto& [platform, value] : accounts) {
        object.emplace(platform, value);
    }
    return JSONValue(std::move(object));
}

// The error code form keeps an unreadable path from throwing, so one bad folder does not spoil the
// whole list; it simply shows as not existing.
bool isDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// "/home/me/app" gives "app", a text without a slash is returned whole, and "/" gives an empty
// name.
std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The global entry is not a directory, so its binding is taken from the model and not looked for
// on disk.
FolderConfig configurationOf(const AppServices& hub, const std::string& path) {
    if (path == FolderOperations::global) {
        return hub.model().globalBinding();
    }
    return FolderConfigLoader::own(path);
}

// "folder" wins when both are given. Without it "cwd" is required, and the error text names
// whichever argument was used.
std::string folderArgument(const ToolArgs& args) {
    if (const std::optional<std::string> folder = args.string("folder")) {
        return FolderArgument::absolute(*folder, "folder");
    }
    return FolderArgument::absolute(args.require("cwd"), "cwd");
}

// A path in standard form; a working folder that cannot be put in it is not one of
// the folder's.
std::optional<std::string> standardized(const std::string& path) {
    // Recorded folders are not agent input, so a relative one is left out quietly where
    // FolderArgument would throw.
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    try {
        return LirmPaths::absolute(path, "/");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both paths must already be in standard form. A folder with a trailing slash would give a prefix
// ending in two slashes and match nothing beneath it.
bool inFolder(const std::string& path, const std::string& folder) {
    if (path == folder) {
        return true;
    }
    // The root holds every absolute path; any other folder only what follows its own "/",
    // so ~/app2 is not inside ~/app.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.starts_with(prefix);
}

// Takes the first matching entries in the order audit() yields them and stops at count, so that
// order decides which ones are kept. Only "exec" and "run" entries with a working folder inside
// this one qualify. With a count of 2 and matches at positions 1, 4 and 7, those at 1 and 4 are
// returned.
JSONValue history(const AppServices& hub, const std::string& folder, long long count) {
    JSONValue::Array kept;
    if (count <= 0) {
        return JSONValue(std::move(kept));
    }
    try {
        for (const AuditEntry& entry : hub.model().audit()) {
            if (static_cast<long long>(kept.size()) >= count) {
                break;
            }
            if (!entry.cwd || (entry.action != "exec" && entry.action != "run")) {
                continue;
            }
            const std::optional<std::string> cwd = standardized(*entry.cwd);
            if (cwd && inFolder(*cwd, folder)) {
                kept.push_back(JSONValue::from(entry));
            }
        }
    } catch (const std::exception&) {
        // A failure midway drops what was gathered so far: history is an extra, and the context is
        // answered with an empty list rather than half of one.
        return JSONValue(JSONValue::Array{});
    }
    return JSONValue(std::move(kept));
}

// Both conditions are needed: access must not be switched off altogether, and the policy must
// admit this folder. accountJSON gives the outcome as "ai_allowed_here" next to the plain setting
// in "ai_access", so an agent can tell a folder limit from a general ban.
bool aiAllowedHere(const Policy& policy, const std::string& folder) {
    return policy.ai != AIAccess::no && policy.allowsAI(folder);
}

JSONValue accountJSON(const ResolvedAccount& resolved, const std::string& folder) {
    const Account& account = resolved.account;
    return JSONValue::object({
        {"account", account.ref()},
        {"identity", account.identity ? JSONValue(*account.identity) : JSONValue(nullptr)},
        {"from", std::string(toString(resolved.origin.layer))},
        {"source", LirmPaths::tilde(resolved.origin.source)},
        {"status", std::string(toString(account.status))},
        {"enabled", account.enabled},
        {"ai_allowed_here", aiAllowedHere(account.policy, folder)},
        {"ai_access", std::string(toString(account.policy.ai))},
        {"ai_approval", std::string(toString(account.policy.approve))},
        {"prod", account.policy.prod},
    });
}

JSONValue variableJSON(const ResolvedVar& resolved) {
    const Var& variable = resolved.variable;
    // The value of a secret variable is replaced before the JSON is built. Another kind shows its
    // value, or an empty text when it has none.
    const std::string value = variable.kind == VarKind::secret ? "(secret)" : variable.value.value_or("");
    return JSONValue::object({
        {"kind", std::string(toString(variable.kind))},
        {"value", value},
        {"from", resolved.origin.label()},
    });
}

} // namespace

// Reports each folder's own settings without resolving what it inherits. For variables only the
// names are given, sorted so that the order stays the same from call to call.
JSONValue foldersList(AppServices& hub, const ToolArgs&, const RequestContext&) {
    const AppModel& model = hub.model();
    JSONValue::Array folders;
    for (const std::string& path : model.folders()) {
        const FolderConfig config = configurationOf(hub, path);
        std::vector<std::string> keys;
        for (const auto& [key, value] : config.vars) {
            keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());
        const bool storedInLirm = FolderBindings::shared().get(path).has_value();
        folders.push_back(JSONValue::object({
            {"folder", LirmPaths::tilde(path)},
            {"name", lastComponent(path)},
            {"exists", isDirectory(path)},
            {"accounts", accountMap(config.accounts)},
            {"varsets", texts(config.varsets)},
            {"vars", texts(keys)},
            {"inherit", config.inherit},
            {"stored_in", storedInLirm ? "lirm" : ".lirm.toml"},
        }));
    }
    const FolderConfig& global = model.globalBinding();
    return JSONValue::object({
        {"global",
         JSONValue::object({{"accounts", accountMap(global.accounts)}, {"varsets", texts(global.varsets)}})},
        {"folders", JSONValue(std::move(folders))},
    });
}

// Resolves the folder as a request from there would be and turns the result into JSON, collecting
// hints on the way. Their order is fixed: those for each account, then the one for a folder
// without settings, then the resolver's warnings.
JSONValue folderContext(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    const std::string folder = folderArgument(args);
    const Resolution resolution = RequestResolution::resolve(hub, folder, std::nullopt, std::nullopt,
                                                             TrustQuestions::ask, Resolver::Trace::omit);
    const AppModel& model = hub.model();

    JSONValue::Object accounts;
    std::vector<std::string> hints;
    bool chosenHere = false;
    for (const auto& [platformId, resolved] : resolution.accounts) {
        const std::optional<Platform> platform = model.platform(platformId);
        const std::string key = platform ? platform->manifest.primaryBinary() : platformId;
        // Keyed by the command an agent would type, with the platform id as fallback for a
        // platform the model does not know. If two platforms share a binary name, the later one
        // replaces the earlier.
        accounts.insert_or_assign(key, accountJSON(resolved, folder));
        for (std::string& hint : RequestResolution::similarFolderHint(hub, platformId, folder, resolved)) {
            hints.push_back(std::move(hint));
        }
        if (resolved.account.status == AccountStatus::failed) {
            hints.push_back(resolved.account.ref() + " is logged out. Use account_relogin.");
        }
        const LayerKind layer = resolved.origin.layer;
        // One account picked by the folder, terminal or command layer is enough. An account that
        // comes from another layer, such as a global default, does not count as a choice made
        // here.
        chosenHere = chosenHere || layer == LayerKind::folder || layer == LayerKind::terminal ||
                     layer == LayerKind::command;
    }

    // Settings can live in Lirm's own store or in a config file, and either makes the folder
    // bound. The hint about missing settings appears only if, besides, no account was chosen here.
    const bool bound =
        FolderBindings::shared().get(folder).has_value() || FolderConfigLoader::file(folder).has_value();
    if (!bound && !chosenHere) {
        hints.emplace_back(noSettingsHint);
    }
    for (const std::string& warning : resolution.warnings) {
        hints.push_back(warning);
    }

    JSONValue::Object vars;
    for (const auto& [key, resolved] : resolution.vars) {
        vars.emplace(key, variableJSON(resolved));
    }

    const std::optional<JSONValue> asked = args.member("history");
    // Absent or not an integer gives the default count; an explicit 0 is kept and yields an empty
    // history.
    const long long count = asked ? asked->intValue().value_or(defaultHistory) : defaultHistory;

    return JSONValue::object({
        {"folder", LirmPaths::tilde(folder)},
        {"bound", bound},
        {"accounts", JSONValue(std::move(accounts))},
        {"vars", JSONValue(std::move(vars))},
        {"output",
         resolution.output ? std::string(toString(resolution.output->mode)) : std::string("inject")},
        {"hints", texts(hints)},
        {"history", history(hub, folder, count)},
    });
}

// Does not ask whether the folder still exists on disk, so the fix doctor suggests for a vanished
// folder works. Being in the known list or having a stored binding is enough; with neither it
// throws and changes nothing.
JSONValue toolFolderForget(AppServices& hub, const ToolArgs& args, const RequestContext& context) {
    const std::string folder = FolderArgument::absolute(args.require("folder"), "folder");
    const std::vector<std::string>& known = hub.model().folders();
    const bool isKnown = std::find(known.begin(), known.end(), folder) != known.end();
    if (!isKnown && !FolderBindings::shared().get(folder)) {
        throw ServiceError::notFound("folder " + LirmPaths::tilde(folder) + " in Lirm");
    }
    // isKnown is settled before this call because known refers to the model's own list, which
    // forgetting may change. The audit entry follows it, so a forget that throws is not recorded
    // as "ok".
    FolderOperations::forgetFolder(hub, folder);
    AuditEntry entry{Hashing::uuid(),
                     std::chrono::system_clock::now(),
                     Caller::ai,
                     "folder.forget",
                     std::nullopt,
                     folder,
                     {},
                     {},
                     std::nullopt,
                     "ok",
                     std::nullopt,
                     std::nullopt,
                     context.agentName};
    hub.audit(std::move(entry), context.agentName);
    return JSONValue::object({{"forgotten", LirmPaths::tilde(folder)}, {"note", std::string(forgetNote)}});
}

} // namespace lirm::FolderTools
