/*
 * Reports how a folder's bindings are layered and resolved, and edits the binding of one folder or
 * the global one. An edit loads the stored binding into a local copy, lays the binding named by
 * "from" over it, then the other arguments, and passes the result to FolderOperations as the last
 * step. The helpers change that copy in place and throw on input they reject, so a half-applied
 * edit is dropped with the copy. Nothing is kept between calls; the accounts, platforms and sets
 * are looked up in the AppServices model.
 */
#include "App/MCP/BindingTools.hpp"

#include "App/MCP/AgentText.hpp"
#include "App/MCP/FolderArgument.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/HelperAnswers.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "App/Requests/WideBinding.hpp"
#include "LirmCore/Env/EnvClassifier.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/ProtectedVariables.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/FuzzyMatcher.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace lirm::BindingTools {

namespace {

JSONValue texts(const std::vector<std::string>& values) {
    JSONValue::Array array;
    for (const std::string& value : values) {
        array.emplace_back(value);
    }
    return JSONValue(std::move(array));
}

// When global is set, folder holds the word "global" and not a path, so it must not be passed to
// code that expects a folder on disk. ownBinding tests the flag first for that reason.
struct Target {
    bool global = false;
    // The absolute folder, or "global".
    std::string folder;
};

FolderConfig ownBinding(const AppServices& hub, const Target& target) {
    return target.global ? hub.model().globalBinding() : FolderConfigLoader::own(target.folder);
}

// Merges the members into working.accounts one platform at a time; platforms not mentioned keep
// their entry. It throws at the first unknown platform or account, with earlier members already
// applied, so the caller must pass a copy it can discard.
void applyAccounts(const AppServices& hub, const JSONValue::Object& members, FolderConfig& working,
                   std::vector<std::string>& warnings) {
    const AppModel& model = hub.model();
    for (const auto& [word, value] : members) {
        // A value that gives no string counts as empty text, and empty text removes the platform's
        // entry. The platform must still be known for a removal, since it supplies the key to
        // erase.
        const std::string text = value.stringValue().value_or("");
        const auto platform = model.platform(word);
        if (!platform) {
            throw ServiceError::notFound("platform " + word);
        }
        if (text.empty()) {
            working.accounts.erase(platform->name());
            continue;
        }
        // The text is an account with an optional kind after the first colon. "work:token" looks
        // up "work" and stores the account's name plus ":token". "work:" has nothing after the
        // colon (4 + 1 is not below 5), so it is stored without a kind. With no colon, substr
        // takes the whole text.
        const auto colon = text.find(':');
        const std::string accountText = text.substr(0, colon);
        std::optional<std::string> kind;
        if (colon != std::string::npos && colon + 1 < text.size()) {
            kind = text.substr(colon + 1);
        }
        const auto account = AccountLookup::find(accountText, model.accounts(), platform->name());
        if (!account) {
            throw ServiceError::notFound("account " + platform->name() + "/" + accountText);
        }
        // An account that is turned off is still stored; the caller only gets a warning, so the
        // binding takes effect once the account is turned on.
        if (!account->enabled) {
            warnings.push_back(account->ref() + " is off; the binding is ignored until it is turned on.");
        }
        // The key is the platform's own name and the value the found account's name, not the words
        // the agent typed. Two spellings of one platform therefore end up in one entry.
        working.accounts[platform->name()] = account->name + (kind ? ":" + *kind : "");
    }
}

// Merges the members into working.vars key by key, as applyAccounts does for accounts. The target
// serves only to name the place in the entry of a refusal.
void applyVars(AppServices& hub, const RequestContext& context, const Target& target,
               const JSONValue::Object& members, FolderConfig& working) {
    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : hub.model().platforms()) {
        manifests.push_back(platform.manifest);
    }
    // The classifier takes its own list of manifests, so it is built once before the loop and not
    // once per variable.
    const EnvClassifier classifier(std::move(manifests));
    for (const auto& [key, value] : members) {
        const std::string text = value.stringValue().value_or("");
        // Removal comes before the name checks, so an entry whose name is invalid or protected can
        // still be erased.
        if (text.empty()) {
            working.vars.erase(key);
            continue;
        }
        if (!Var::isValidKey(key)) {
            throw ServiceError::invalid(key + " is not a valid env var name.");
        }
        if (ProtectedVariables::isProtected(key)) {
            // The folder's path came from the agent, so it is escaped before it goes into the
            // activity entry. The key needs no escaping here because it has already passed
            // isValidKey.
            const std::string where = target.global ? std::string("global") : LirmPaths::tilde(target.folder);
            ToolApproval::refuse(hub, context, "binding.set", AgentText::escaped(where) + ": " + key,
                                 key + " changes how programs load or run; an AI agent cannot set it.");
        }
        if (text.find("${") == std::string::npos && classifier.classify(key, text).isSecret()) {
            throw ServiceError::invalid(key +
                                        " looks like a secret. Folder bindings hold names only; use var_set "
                                        "kind=secret.");
        }
        working.vars[key] = text;
    }
}

void applyOutput(const std::string& text, FolderConfig& working) {
    const auto mode = outputModeFromString(text);
    if (!mode) {
        throw ServiceError::invalid("output must be inject, file or leave.");
    }
    // Inject is stored as no output setting at all; bindingsGet likewise reports "inject" when the
    // resolution has none. This also drops the file name and the keep flag, so a later switch to
    // another mode starts from the defaults.
    if (*mode == OutputMode::inject) {
        working.output.reset();
        return;
    }
    // Changing the mode keeps the file and keep flag already set: a binding that writes
    // ".env.local" still names it after a change to leave. Without an earlier output, ".env" and
    // false are used.
    const std::string file = working.output ? working.output->file : ".env";
    const bool keep = working.output ? working.output->keep : false;
    working.output = OutputConfig(*mode, file, keep);
}

} // namespace

JSONValue layerJSON(const Layer& layer) {
    JSONValue::Object accounts;
    for (const auto& [platform, binding] : layer.accounts) {
        accounts.emplace(platform, JSONValue(binding));
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : layer.vars) {
        keys.push_back(key);
    }
    // The sort gives a stable order whatever order the layer's map is walked in. Only the keys are
    // collected, so no value of a layer leaves through this answer.
    std::sort(keys.begin(), keys.end());
    return JSONValue::object({{"layer", std::string(toString(layer.kind))},
                              {"source", LirmPaths::tilde(layer.source)},
                              {"accounts", JSONValue(std::move(accounts))},
                              {"varsets", texts(layer.varsets)},
                              {"vars", texts(keys)}});
}

JSONValue bindingsGet(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    const std::optional<std::string> folder = args.string("folder");
    // "folder" wins when present, and "cwd" is then not read at all; its absence is an error only
    // when "folder" is missing too.
    const std::string cwd =
        folder ? FolderArgument::absolute(*folder, "folder") : FolderArgument::absolute(args.require("cwd"), "cwd");
    // Both calls take the same folder and no second value, so the layers listed and the resolved
    // result describe the same situation.
    const RequestLayers layers = RequestResolution::layers(hub, cwd, std::nullopt);
    const Resolution resolution = RequestResolution::resolve(hub, cwd, std::nullopt);

    JSONValue::Array layerList;
    for (const Layer& layer : layers.layers) {
        layerList.push_back(layerJSON(layer));
    }
    JSONValue::Object accounts;
    for (const auto& [platform, resolved] : resolution.accounts) {
        accounts.emplace(platform, JSONValue::object({{"account", resolved.account.ref()},
                                                      {"from", resolved.origin.label()}}));
    }
    JSONValue::Object vars;
    for (const auto& [key, resolved] : resolution.vars) {
        const Var& variable = resolved.variable;
        // The value of a secret is replaced by a fixed word, and a plain variable without a value
        // shows as empty text. Keep this test on the kind if the answer is extended.
        const std::string value =
            variable.kind == VarKind::secret ? std::string("(secret)") : variable.value.value_or("");
        vars.emplace(key, JSONValue::object({{"kind", std::string(toString(variable.kind))},
                                             {"value", value},
                                             {"from", resolved.origin.label()}}));
    }
    const std::string output =
        resolution.output ? std::string(toString(resolution.output->mode)) : std::string("inject");
    return JSONValue::object({{"cwd", LirmPaths::tilde(cwd)},
                              {"layers", JSONValue(std::move(layerList))},
                              {"resolved_accounts", JSONValue(std::move(accounts))},
                              {"resolved_vars", JSONValue(std::move(vars))},
                              {"output", output},
                              {"warnings", texts(resolution.warnings)}});
}

// The arguments and the context are taken by value because the coroutine may suspend for approval,
// and references to the caller's objects might not last that long.
QCoro::Task<JSONValue> toolBindingSet(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string folderText = args.require("folder");
    Target target;
    target.global = folderText == FolderOperations::global;
    target.folder = target.global ? std::string(FolderOperations::global)
                                  : FolderArgument::absolute(folderText, "folder");
    FolderConfig working = ownBinding(hub, target);
    // Kept to detect a net change. Setting a variable to the text it already has leaves the two
    // equal, and no approval is asked.
    const FolderConfig before = working;

    if (const auto from = args.string("from")) {
        Target source;
        source.global = *from == FolderOperations::global;
        source.folder = source.global ? std::string(FolderOperations::global)
                                      : FolderArgument::absolute(*from, "from");
        const FolderConfig copied = ownBinding(hub, source);
        // An empty source is an error, since copying it would wipe the target's accounts, sets,
        // variables and output.
        if (copied.isEmpty()) {
            throw ServiceError::notFound("settings for " + LirmPaths::tilde(source.folder));
        }
        // The four settings replace those of the target and are not merged with them; inherit
        // stays the target's own. The arguments below are applied afterwards, so they override
        // what was copied.
        working.accounts = copied.accounts;
        working.varsets = copied.varsets;
        working.vars = copied.vars;
        working.output = copied.output;
    }

    std::vector<std::string> warnings;
    if (const auto accounts = args.member("accounts")) {
        if (const auto members = accounts->objectValue()) {
            applyAccounts(hub, *members, working, warnings);
        }
    }
    if (const auto varsets = args.member("varsets")) {
        // Unlike accounts and variables, the sets are replaced as a whole, in the order given, and
        // only after each name was found. An empty list clears them; a member of another shape is
        // ignored.
        if (const auto names = varsets->stringArray()) {
            for (const std::string& name : *names) {
                if (!VarSet::find(name, hub.model().varsets())) {
                    throw ServiceError::notFound("var set " + name);
                }
            }
            working.varsets = *names;
        }
    }
    if (const auto vars = args.member("vars")) {
        if (const auto members = vars->objectValue()) {
            applyVars(hub, context, target, *members, working);
        }
    }
    if (const auto output = args.string("output")) {
        applyOutput(*output, working);
    }
    if (const auto inherit = args.member("inherit")) {
        if (const auto flag = inherit->boolValue()) {
            working.inherit = *flag;
        }
    }

    // "/", the home folder and the folders above it reach everything the global binding does.
    if (!(working == before) && WideBinding::isWide(target.folder)) {
        co_await WideBinding::approve(hub, target.folder, working, context);
    }
    // Reached also when nothing changed. This is the only write, so checks added later belong
    // above it.
    FolderOperations::saveBinding(hub, working, target.folder, Caller::ai, context);
    co_return JSONValue::object({{"folder", target.global ? target.folder : LirmPaths::tilde(target.folder)},
                                 {"file", std::string(storedInLirm)},
                                 {"content", working.serialized()},
                                 {"warnings", texts(warnings)}});
}

JSONValue toolResolve(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    const std::string text = args.require("text");
    const AppModel& model = hub.model();
    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : model.platforms()) {
        manifests.push_back(platform.manifest);
    }
    JSONValue::Array matches;
    // A failing match is answered with an empty list and not an error, and clear() drops matches
    // already converted. The required "text" is read outside the try, so its absence still fails
    // the call.
    try {
        for (const MatchResult& match : FuzzyMatcher::match(text, manifests, model.accounts(), model.varsets(), 10)) {
            matches.push_back(JSONValue::from(match));
        }
    } catch (const std::exception&) {
        matches.clear();
    }
    return JSONValue::object({{"matches", JSONValue(std::move(matches))}});
}

JSONValue why(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    const std::string key = args.require("key");
    const std::string cwd = FolderArgument::absolute(args.require("cwd"), "cwd");
    return HelperAnswers::why(hub, key, cwd, std::nullopt);
}

} // namespace lirm::BindingTools
