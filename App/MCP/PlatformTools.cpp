/*
 * Lists, reads, adds, changes and installs platforms on behalf of an agent. Adding and updating
 * build the changed manifest on a copy, list the command differences and wait for the user's
 * approval when there are some, before PlatformOperations stores anything. Stored state is read
 * again after that wait, because the user can edit platforms while the sheet is open. Installing
 * passes its approval step as a callback, so the question shows the command PlatformOperations is
 * about to run. Adding and updating answer through platformGet, which reads the model afresh.
 */
#include "App/MCP/PlatformTools.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Jobs/Job.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Requests/StatusAnswers.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Models/ProtectedVariables.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Regex.hpp"
#include "LirmCore/Support/Text.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace lirm::PlatformTools {

namespace {

JSONValue stringsJSON(const std::vector<std::string>& texts) {
    JSONValue::Array array;
    array.reserve(texts.size());
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return JSONValue(std::move(array));
}

// Keeps three states apart: true, false, and null when the detector has no answer yet.
JSONValue optionalBool(std::optional<bool> value) {
    return value ? JSONValue(*value) : JSONValue(nullptr);
}

// Null for a manifest holding a text its JSON form refuses.
JSONValue manifestJSON(const PlatformManifest& manifest) {
    try {
        return JSONValue::from(manifest);
    } catch (const std::exception&) {
        return JSONValue(nullptr);
    }
}

// The manifest's order decides: with binaries {a, b} and both found, the path of a is returned. A
// binary the detector has no path for is passed over, and nothing is returned when none has one.
std::optional<std::string> firstPath(const AppServices& hub, const PlatformManifest& manifest) {
    const auto& paths = hub.detector().paths();
    for (const std::string& binary : manifest.binaries) {
        if (auto found = paths.find(binary); found != paths.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

// The variable an agent names for a token, a role or the account folder later carries a
// value into every run of the CLI; one that changes how programs load or run (PATH, LD_*)
// would hand the agent the loader, so only the user's own edits may name such a variable.
const std::string& agentVariable(const std::string& name) {
    // The name is checked before any caller stores it, so a refused one never reaches a manifest.
    // The result refers to the caller's own string and must be copied while that string lives, as
    // the assignments here do.
    if (!Var::isValidKey(name) || ProtectedVariables::isProtected(name)) {
        throw ServiceError::invalid("\"" + AgentText::escaped(name) +
                                    "\" cannot carry a platform's values: it is no variable name, or it "
                                    "changes how programs load or run.");
    }
    return name;
}

// What an agent's platform_add sets besides the binary, on a new or an existing manifest.
void applyCommands(PlatformManifest& manifest, const ToolArgs& args) {
    if (auto install = args.string("install")) {
        manifest.install = *install;
    }
    if (auto login = args.string("login")) {
        manifest.login = *login;
    }
    if (auto check = args.string("check")) {
        manifest.check = *check;
    }
    if (auto token = args.string("token_env")) {
        manifest.env["token"] = agentVariable(*token);
    }
    applyIsolation(manifest, args);
}

// The overrides step of a platform that platform_add creates.
void applyNewOverrides(PlatformManifest& manifest, const ToolArgs& args) {
    if (auto binary = args.string("binary")) {
        // Read before the list is replaced, because the two comparisons below need the former
        // first binary.
        const std::string oldPrimary = manifest.primaryBinary();
        // The named binary goes first and is not listed twice: {a, b} with "b" becomes {b, a}, and
        // with "c" it becomes {c, a, b}.
        std::vector<std::string> binaries{*binary};
        for (const std::string& previous : manifest.binaries) {
            if (previous != *binary) {
                binaries.push_back(previous);
            }
        }
        manifest.binaries = std::move(binaries);
        // Only a command of exactly this form follows the new binary. With "foo" replaced by
        // "bar", "foo login" becomes "bar login", while "foo auth login" stays as it is.
        if (manifest.login == oldPrimary + " login") {
            manifest.login = *binary + " login";
        }
        if (manifest.check == oldPrimary + " whoami") {
            manifest.check = *binary + " whoami";
        }
    }
    // Runs last, so a login or check command the agent gives outright replaces the one derived
    // from the binary.
    applyCommands(manifest, args);
}

// platform_update's changes on a copy of the stored manifest; throws before anything is
// saved when an identity pattern does not compile.
PlatformManifest updatedManifest(PlatformManifest manifest, const ToolArgs& args) {
    if (auto displayName = args.string("display_name")) {
        manifest.displayName = *displayName;
    }
    if (auto member = args.member("binaries")) {
        // An empty list or a value that is no string list is ignored here, so an update cannot
        // leave the platform without binaries. The list arguments further down are emptied in that
        // case.
        if (auto binaries = member->stringArray(); binaries && !binaries->empty()) {
            manifest.binaries = std::move(*binaries);
        }
    }
    // A missing key or a JSON null keeps the stored command. With any other value the command
    // becomes whatever args.string returns, so it is cleared when that returns nothing.
    for (auto [key, command] : {std::pair{"install", &manifest.install}, std::pair{"login", &manifest.login},
                                std::pair{"check", &manifest.check}}) {
        if (auto member = args.member(key); member && !member->isNull()) {
            *command = args.string(key);
        }
    }
    if (auto member = args.member("env")) {
        if (auto roles = member->objectValue()) {
            // Roles are merged one by one: those not named keep their variable. An empty text, a
            // null or a value of another type removes the role, so {"token": ""} drops "token" and
            // leaves the rest alone.
            for (const auto& [role, value] : *roles) {
                const std::optional<std::string> variable = value.stringValue();
                if (variable && !variable->empty()) {
                    manifest.env[role] = agentVariable(*variable);
                } else {
                    manifest.env.erase(role);
                }
            }
        }
    }
    applyIsolation(manifest, args);
    // The list is replaced as a whole, not added to, so an agent that wants one more pattern has
    // to send the old ones too. The same holds for the two lists below.
    if (auto member = args.member("risky")) {
        manifest.risky = member->stringArray().value_or(std::vector<std::string>{});
    }
    if (auto member = args.member("env_files")) {
        manifest.envFiles = member->stringArray().value_or(std::vector<std::string>{});
    }
    if (auto member = args.member("identity_patterns")) {
        std::vector<std::string> patterns = member->stringArray().value_or(std::vector<std::string>{});
        // The patterns are all tested before the list is stored. The manifest is a copy, so the
        // throw also discards the changes made above.
        for (const std::string& pattern : patterns) {
            if (!Regex::isValid(pattern)) {
                throw ServiceError::invalid("Bad regex: " + pattern);
            }
        }
        manifest.identityPatterns = std::move(patterns);
    }
    return manifest;
}

// An absent and an empty command read the same, in line with commandChanges, which does not count
// going from one to the other as a change.
std::string shown(const std::optional<std::string>& command) {
    return command && !command->empty() ? "\"" + AgentText::escaped(*command) + "\"" : "(none)";
}

std::string shown(const std::vector<std::string>& patterns) {
    if (patterns.empty()) {
        return "(none)";
    }
    std::vector<std::string> escaped;
    for (const std::string& pattern : patterns) {
        escaped.push_back("\"" + AgentText::escaped(pattern) + "\"");
    }
    return Text::joined(escaped, ", ");
}

// One line per command or pattern list that differs, old value first.
std::vector<std::string> commandChanges(const PlatformManifest& before, const PlatformManifest& after) {
    std::vector<std::string> lines;
    const auto compare = [&lines](const char* label, const std::optional<std::string>& old,
                                  const std::optional<std::string>& now) {
        if (old.value_or("") != now.value_or("")) {
            lines.push_back(std::string(label) + ": " + shown(old) + " \u2192 " + shown(now));
        }
    };
    compare("Login command", before.login, after.login);
    compare("Check command", before.check, after.check);
    compare("Install command", before.install, after.install);
    // The lists are compared in order, so the same patterns in another order count as a change and
    // are shown to the user.
    if (before.risky != after.risky) {
        lines.push_back("Risky patterns: " + shown(before.risky) + " \u2192 " + shown(after.risky));
    }
    return lines;
}

// These commands later run unattended with the account's secrets, so only the user's own
// answer lets an agent change them: the device-owner flag keeps the auto-approve mode out.
QCoro::Task<void> approveCommands(AppServices& hub, std::string displayName, std::vector<std::string> changes,
                                  RequestContext context) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    request.title = "Change the commands of " + AgentText::escaped(displayName);
    request.reason = "An AI agent wants to change commands that Lirm runs later without asking, with the "
                     "account's secrets:\n" +
                     Text::joined(changes, "\n");
    request.caller = Caller::ai;
    request.agent = context.agentName;
    request.biometric = true;
    request.created = hub.approvals().clock().now();
    // Needed for the log entry and the error text after the request has been moved away.
    const std::string title = request.title;
    QPointer<AppServices> alive(&hub);
    const bool approved =
        co_await hub.approvals().request(std::move(request), ToolApproval::timeoutSeconds, context.cancel);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (!approved) {
        ToolApproval::record(hub, context, "approval", ToolApproval::refusalDecision(context), title);
        throw ServiceError::denied("The user did not approve: " + title);
    }
}

// The install approval, asked by installPlatform with the command exactly as it will run.
QCoro::Task<void> confirmInstall(AppServices* hub, std::string title, std::string command,
                                 RequestContext context) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    request.title = title;
    request.reason = "The agent wants to run the install command in a Lirm terminal.";
    // Copied rather than moved, because the refusal entry below records the command too.
    request.command = command;
    request.caller = Caller::ai;
    request.agent = context.agentName;
    request.biometric = false;
    request.created = hub->approvals().clock().now();
    // The guard has to exist before the wait; made afterwards, it would wrap a pointer that may
    // already dangle.
    QPointer<AppServices> alive(hub);
    const bool approved =
        co_await hub->approvals().request(std::move(request), ToolApproval::timeoutSeconds, context.cancel);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (!approved) {
        AuditEntry entry;
        entry.id = Hashing::uuid();
        entry.time = std::chrono::system_clock::now();
        entry.caller = Caller::ai;
        entry.action = "approval";
        entry.command = command;
        entry.decision = ToolApproval::refusalDecision(context);
        entry.detail = title;
        hub->audit(std::move(entry), context.agentName);
        throw ServiceError::denied("The user did not approve: " + title);
    }
}

} // namespace

void applyIsolation(PlatformManifest& manifest, const ToolArgs& args) {
    // The word counts as given even when it names no method. So "isolation": "foo" with
    // "isolation_env": "X_HOME" stores the variable but keeps the old method, while
    // "isolation_env" alone switches the method to env.
    const std::optional<std::string> word = args.string("isolation");
    if (word) {
        if (auto method = isolationMethodFromString(*word)) {
            manifest.isolation.method = *method;
        }
    }
    if (auto variable = args.string("isolation_env")) {
        manifest.isolation.env = agentVariable(*variable);
        if (!word) {
            manifest.isolation.method = IsolationMethod::env;
        }
    }
    // Handled after the variable, so with both given and no "isolation" the two values are stored
    // and the method ends as flag.
    if (auto flag = args.string("isolation_flag")) {
        manifest.isolation.flag = *flag;
        if (!word) {
            manifest.isolation.method = IsolationMethod::flag;
        }
    }
}

JSONValue platformsList(AppServices& hub, const ToolArgs&, const RequestContext&) {
    const AppModel& model = hub.model();
    JSONValue::Array platforms;
    for (const Platform& platform : model.platforms()) {
        const PlatformManifest& manifest = platform.manifest;
        platforms.push_back(JSONValue::object({
            {"platform", manifest.name},
            {"display_name", manifest.displayName},
            {"binaries", stringsJSON(manifest.binaries)},
            {"installed", optionalBool(hub.detector().isInstalled(manifest))},
            {"accounts", static_cast<long long>(model.accounts(platform.id()).size())},
            {"builtin", platform.builtin},
        }));
    }
    JSONValue::Array catalog;
    // Catalog entries stay listed after they have been added; "added" tells the agent which ones
    // those are.
    for (const PlatformManifest& manifest : ManifestCatalog::builtin()) {
        catalog.push_back(JSONValue::object({
            {"name", manifest.name},
            {"display_name", manifest.displayName},
            {"binaries", stringsJSON(manifest.binaries)},
            {"added", model.platform(manifest.name).has_value()},
        }));
    }
    return JSONValue::object(
        {{"platforms", JSONValue(std::move(platforms))}, {"catalog", JSONValue(std::move(catalog))}});
}

JSONValue platformGet(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    return platformGet(hub, args.require("platform"));
}

// The model is asked first, so an added platform hides the catalog entry of the same name and its
// edited manifest is the one shown. The catalog is only a fallback, and a name in neither throws.
JSONValue platformGet(const AppServices& hub, const std::string& name) {
    const AppModel& model = hub.model();
    if (auto platform = model.platform(name)) {
        const PlatformManifest& manifest = platform->manifest;
        JSONValue::Array accounts;
        for (const Account& account : model.accounts(platform->id())) {
            accounts.push_back(StatusAnswers::accountJSON(hub, account));
        }
        const std::optional<std::string> path = firstPath(hub, manifest);
        return JSONValue::object({
            {"added", true},
            {"manifest", manifestJSON(manifest)},
            {"installed", optionalBool(hub.detector().isInstalled(manifest))},
            {"path", path ? JSONValue(*path) : JSONValue(nullptr)},
            {"accounts", JSONValue(std::move(accounts))},
        });
    }
    if (auto found = ManifestCatalog::find(name)) {
        return JSONValue::object({
            {"added", false},
            {"catalog_manifest", manifestJSON(*found)},
            {"hint", std::string(addHint)},
        });
    }
    throw ServiceError::notFound("platform " + name);
}

QCoro::Task<JSONValue> toolPlatformAdd(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string name = args.require("name");
    QPointer<AppServices> alive(&hub);

    // The commands the call would change, against what is stored or what addPlatform starts from.
    PlatformManifest before = PlatformManifest::defaults(Unicode::trimmedWhitespace(name));
    PlatformManifest after = before;
    // For a stored platform the "binary" argument has no effect; only applyCommands runs. A new
    // one starts from the catalog's manifest, or from the defaults when the catalog has none.
    // Building the result before asking also means that a refused variable name fails without
    // opening a sheet.
    if (auto existing = hub.model().platform(name)) {
        before = existing->manifest;
        after = before;
        applyCommands(after, args);
    } else {
        if (auto found = ManifestCatalog::find(Unicode::trimmedWhitespace(name))) {
            before = std::move(*found);
        }
        after = before;
        applyNewOverrides(after, args);
    }
    if (std::vector<std::string> changes = commandChanges(before, after); !changes.empty()) {
        co_await approveCommands(hub, after.displayName, std::move(changes), context);
    }

    // Looked at after the approval: the user may have added it meanwhile.
    const bool existed = hub.model().platform(name).has_value();
    // Refers to the copy in this coroutine's frame, which lives until the task ends, so the
    // callback can read it safely during addPlatform.
    const ToolArgs& overrideArgs = args;
    Platform platform = PlatformOperations::addPlatform(
        hub, name, Caller::ai,
        [&overrideArgs](PlatformManifest& manifest) { applyNewOverrides(manifest, overrideArgs); }, context);
    if (existed) {
        // A platform that was already there gets the agent's commands in this separate step. It is
        // saved only if something differs, so repeating the same call causes no second save.
        PlatformManifest changed = platform.manifest;
        applyCommands(changed, args);
        if (changed != platform.manifest) {
            PlatformOperations::savePlatform(hub, changed, Caller::ai, context);
        }
    }

    // Read again so that the answer reflects the save above; the platform addPlatform returned
    // serves if the lookup finds nothing.
    const std::optional<Platform> current = hub.model().platform(platform.id());
    const PlatformManifest manifest = current ? current->manifest : platform.manifest;
    // Waited for before the answer is built, because "installed", "path" and "next" all come from
    // what the detector knows. The manifest was copied above, so changes to the model during the
    // wait do not touch it.
    co_await hub.detector().refresh(manifest.binaries, false);
    if (!alive) {
        throw ServiceError::cancelled();
    }

    JSONValue::Object result = platformGet(hub, manifest.name).objectValue().value_or(JSONValue::Object{});
    result["already_existed"] = JSONValue(existed);
    result["from_catalog"] = JSONValue(current ? current->builtin : platform.builtin);
    // Only a definite false counts as missing. An empty optional is not equal to false, so an
    // unknown state leads to the login hint.
    const bool missing = hub.detector().isInstalled(manifest) == false;
    result["next"] = JSONValue(std::string(missing ? installNext : loginNext));
    co_return JSONValue(std::move(result));
}

QCoro::Task<JSONValue> toolPlatformUpdate(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string name = args.require("platform");
    std::optional<Platform> found = hub.model().platform(name);
    if (!found) {
        throw ServiceError::notFound("platform");
    }
    // Made before any question, so a bad pattern or variable name fails at once. If no command
    // differs, this result is saved without a wait.
    PlatformManifest changed = updatedManifest(found->manifest, args);
    if (std::vector<std::string> changes = commandChanges(found->manifest, changed); !changes.empty()) {
        QPointer<AppServices> alive(&hub);
        co_await approveCommands(hub, found->displayName(), std::move(changes), context);
        if (!alive) {
            throw ServiceError::cancelled();
        }
        // The user may have edited the platform while the sheet was open: the call's changes
        // go onto what is stored now.
        found = hub.model().platform(name);
        if (!found) {
            throw ServiceError::notFound("platform");
        }
        // Fields the call does not name keep the user's newest values. If the user changed the
        // display name while the agent's call sets only "check", both changes end up in the saved
        // manifest.
        changed = updatedManifest(found->manifest, args);
    }
    PlatformOperations::savePlatform(hub, changed, Caller::ai, context);
    co_return platformGet(hub, found->id());
}

QCoro::Task<JSONValue> toolPlatformInstall(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string name = args.require("platform");
    const std::optional<Platform> found = hub.model().platform(name);
    if (!found) {
        throw ServiceError::notFound("platform");
    }
    const PlatformManifest& manifest = found->manifest;
    // Only a definite true ends the call here, without an approval or a job. An unknown state
    // compares unequal to true and goes on to the install.
    if (hub.detector().isInstalled(manifest) == true) {
        co_return JSONValue::object({
            {"state", "succeeded"},
            {"message", manifest.displayName + " is already installed."},
            {"path", firstPath(hub, manifest).value_or("")},
        });
    }
    // A command of nothing but whitespace counts as none, so the user is not asked to approve an
    // empty line.
    if (Unicode::trimmedWhitespace(manifest.install.value_or("")).empty()) {
        throw ServiceError::invalid(manifest.displayName +
                                    " has no install command. Set one with platform_update.");
    }

    AppServices* target = &hub;
    const std::string title = "Install " + AgentText::escaped(manifest.displayName);
    // The callback owns copies of the title and context, and confirmInstall takes its parameters
    // by value, so the approval task does not depend on the callback object while it waits.
    PlatformOperations::Confirm confirm = [target, title, context](std::string command) {
        return confirmInstall(target, title, std::move(command), context);
    };
    QPointer<AppServices> alive(&hub);
    Job* job = co_await PlatformOperations::installPlatform(hub, found->id(), Caller::ai, context,
                                                            std::move(confirm));
    if (!alive) {
        throw ServiceError::cancelled();
    }
    // The job is read right after the alive test with no wait in between. If its JSON were not an
    // object, the answer would hold "next" alone.
    JSONValue::Object result = job->json().objectValue().value_or(JSONValue::Object{});
    result["next"] = JSONValue(std::string(jobNext));
    co_return JSONValue(std::move(result));
}

} // namespace lirm::PlatformTools
