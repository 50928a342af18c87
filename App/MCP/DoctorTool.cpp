/*
 * Gathers the setup's faults into one answer an agent can act on. toolDoctor first awaits the
 * refreshes of shim status, user PATH and, on request, installed binaries, because the checks
 * after them read what those calls leave in hub. The checks share one Problems list, which each
 * extends in turn, and toolDoctor finally moves that list into the answer. From the first check to
 * the end nothing suspends, so they all judge the same state of the model.
 */
#include "App/MCP/DoctorTool.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/LoginWatch.hpp"
#include "App/MCP/FolderTools.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/Startup.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Text.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace lirm::DoctorTool {

namespace {

// Collects the findings and remembers on the side whether one of them was an error, so the
// answer's "ok" needs no second pass. take() moves the list out, so empty() has to be asked before
// it; anyError() keeps its value afterwards.
class Problems {
public:
    void add(std::string_view severity, std::string_view area, std::string message, std::string fix) {
        // Sticky: once an error came in, later warnings do not clear it. Two warnings and an info
        // leave it false, and the answer is still "ok".
        errors_ = errors_ || severity == "error";
        list_.push_back(JSONValue::object({{"severity", std::string(severity)},
                                           {"area", std::string(area)},
                                           {"message", std::move(message)},
                                           {"fix", std::move(fix)}}));
    }
    bool empty() const { return list_.empty(); }
    bool anyError() const { return errors_; }
    JSONValue take() { return JSONValue(std::move(list_)); }

private:
    JSONValue::Array list_;
    bool errors_ = false;
};

// Reports a platform just when two things hold: the detector gave a definite no, and the model has
// accounts for it. A platform without accounts may be missing, since nothing depends on it.
void checkTools(const AppServices& hub, Problems& problems) {
    const AppModel& model = hub.model();
    for (const Platform& platform : model.platforms()) {
        // Never looked up is no answer, and no answer is no problem.
        const bool missing = !hub.detector().isInstalled(platform.manifest).value_or(true);
        if (missing && !model.accounts(platform.manifest.name).empty()) {
            problems.add("warning", "tools",
                         platform.manifest.displayName + " (" + platform.manifest.primaryBinary() +
                             ") has accounts but is not installed.",
                         "platform_install platform=" + platform.manifest.name);
        }
    }
}

// The login state and the alias are judged apart, so one account can yield two problems. For an
// enabled account the last check's status counts; for a disabled one the status is ignored and
// what matters is whether something still picks it. The alias test runs for disabled accounts too,
// but skips names that are not valid for a shim. The PATH must have been learned before, which
// toolDoctor does when an account has an alias.
void checkAccounts(const AppServices& hub, Problems& problems) {
    // Read once before the loop and handed to each usage lookup, so all accounts are compared with
    // the same set of alias shims.
    const std::map<std::string, std::string>& aliasShims = hub.shims().status().aliases;
    const std::string path = AccountAliases::knownUserPATH();
    for (const Account& account : hub.model().accounts()) {
        const std::string ref = account.ref();
        if (account.enabled && account.status == AccountStatus::unverified) {
            problems.add("info", "accounts", ref + " was never checked.", "account_verify account=" + ref);
        } else if (account.enabled && account.status == AccountStatus::failed) {
            problems.add("error", "accounts", ref + " is logged out (last check failed).",
                         "account_relogin account=" + ref + ", then account_verify.");
        } else if (!account.enabled) {
            const std::vector<std::string> places = AccountUsage::usage(hub, account, aliasShims);
            if (!places.empty()) {
                problems.add("warning", "accounts",
                             ref + " is off but still picked by: " + Text::joined(places, ", ") +
                                 ". Those places fall back to another account.",
                             "account_update account=" + ref + " enabled=true, or change the bindings.");
            }
        }
        // Given before the command was installed, or before aliases were checked for it.
        if (account.alias && ShimManager::isValidName(*account.alias) &&
            AccountAliases::hidesCommand(*account.alias, path)) {
            problems.add("error", "accounts",
                         "The alias \"" + *account.alias + "\" of " + ref + " hides the command " +
                             *account.alias + ".",
                         "account_update account=" + ref + " alias=<another name>, or alias=\"\" for none.");
        }
    }
}

// The account a binding value names: the text before its first ":", leading ":"s skipped.
std::string accountName(const std::string& value) {
    // For ":work:ci" start is 1 and colon is 5, so 4 characters are taken: "work". "work" has no
    // colon after it and is taken to its end, while "::" names nobody and gives an empty name.
    const std::size_t start = value.find_first_not_of(':');
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t colon = value.find(':', start);
    return value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
}

// Looks up what one binding names and reports what is absent. With the label "~/app" and the entry
// github = "work:ci", a missing account reads "~/app picks github/work, which does not exist." A
// missing account is an error and turns "ok" false; a missing var set is just a warning. The label
// is also put into the suggested command, so it must be a form that binding_set accepts.
void checkBinding(const AppServices& hub, const std::string& label, const FolderConfig& config,
                  Problems& problems) {
    const AppModel& model = hub.model();
    for (const auto& [platform, value] : config.accounts) {
        const std::string name = accountName(value);
        if (!AccountLookup::locate(name, model.accounts(), platform)) {
            problems.add("error", "folders",
                         label + " picks " + platform + "/" + name + ", which does not exist.",
                         "binding_set folder=" + label + " accounts={\"" + platform + "\": \"<account>\"}");
        }
    }
    for (const std::string& set : config.varsets) {
        if (!VarSet::find(set, model.varsets())) {
            problems.add("warning", "folders", label + " uses var set " + set + ", which does not exist.",
                         "binding_set with the right varsets list.");
        }
    }
}

void checkFolders(const AppServices& hub, Problems& problems) {
    const AppModel& model = hub.model();
    // The global binding is checked even when no folder is known.
    checkBinding(hub, std::string(FolderOperations::global), model.globalBinding(), problems);
    for (const std::string& path : model.folders()) {
        const std::string label = LirmPaths::tilde(path);
        if (path == FolderOperations::global) {
            checkBinding(hub, label, model.globalBinding(), problems);
            continue;
        }
        // With an error code the test does not throw: a path that cannot be examined counts as no
        // directory, and the loop goes on to the next folder. The config loader is not asked about
        // such a path.
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            problems.add("warning", "folders", label + " no longer exists.", "folder_forget folder=" + label);
            continue;
        }
        checkBinding(hub, label, FolderConfigLoader::own(path), problems);
    }
}

} // namespace

// args and context are taken by value because the coroutine suspends and a caller's temporaries
// could be gone when it resumes. hub is a reference and must outlive the whole run.
QCoro::Task<JSONValue> toolDoctor(AppServices& hub, ToolArgs args, RequestContext context) {
    Problems problems;

    co_await hub.shims().refreshStatus();
    // Fetched after the refresh and not used past the next suspension, during which the model's
    // list could change.
    const auto& accounts = hub.model().accounts();
    if (std::any_of(accounts.begin(), accounts.end(),
                    [](const Account& account) { return account.alias.has_value(); })) {
        // The aliases are checked against the user's own PATH.
        co_await AccountAliases::learnUserPATH();
    }
    const bool shimsInstalled = hub.shims().status().installed;
    if (!shimsInstalled) {
        problems.add(
            "warning", "shims",
            "Account shortcuts are not installed, so plain `claude`, `gh`, `vercel` do not go through lirm.",
            "shims_install (needs the user's approval).");
    }

    const std::optional<JSONValue> refresh = args.member("refresh_installs");
    // Absent, false or not a boolean all mean no new lookup; checkTools then works with what the
    // detector already knows.
    if (refresh && refresh->boolValue().value_or(false)) {
        // A named value: g++ 12 destroys a temporary made inside co_await twice.
        std::vector<std::string> binaries = Startup::watchedBinaries(hub);
        co_await hub.detector().refresh(std::move(binaries), true);
    }

    checkTools(hub, problems);
    checkAccounts(hub, problems);
    checkFolders(hub, problems);
    if (!LoginWatch::checkLoginsEnabled(hub.defaults())) {
        problems.add(
            "info", "settings",
            "Background login checks are off; a logged-out account shows up only when a command fails.",
            "Ask the user to turn on Settings \u2192 Check logins in the background.");
    }

    const AppModel& model = hub.model();
    // Has to be read before take() empties the list below, or the summary would claim success
    // whatever was found.
    const bool noProblems = problems.empty();
    JSONValue::Object answer{
        {"ok", !problems.anyError()},          {"server", hub.serverState()},
        {"accounts", model.accounts().size()}, {"folders", model.folders().size()},
        {"shims_installed", shimsInstalled},   {"problems", problems.take()},
    };
    if (const std::optional<std::string> cwd = args.string("cwd")) {
        JSONValue folder(nullptr);
        try {
            // Only cwd is passed on, so folderContext uses its default history count. If it
            // throws, for instance because cwd is a relative path, folder keeps the null set
            // above.
            folder = FolderTools::folderContext(hub, ToolArgs{JSONValue::object({{"cwd", *cwd}})}, context);
        } catch (const std::exception&) {
            // The rest of the answer stands without it.
        }
        answer.emplace("folder", std::move(folder));
    }
    if (noProblems) {
        answer.emplace("summary", std::string(allFine));
    }
    co_return JSONValue(std::move(answer));
}

} // namespace lirm::DoctorTool
