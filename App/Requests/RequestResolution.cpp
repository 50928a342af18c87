/*
 * Gathers the binding layers that apply to a request, resolves them to accounts and variables, and
 * builds the texts that explain the outcome. The functions that take the hub wrap its live state
 * in a ResolutionInputs and mostly pass it to their twin over inputs, so both roads give the same
 * answer. layersOver collects the layers for layers() and resolve() alike. Untrusted folder files
 * travel beside the result, and only the hub's functions turn them into questions, once the answer
 * is made. A caller makes the command's layer first with commandLayer, and asks similarFolderHint
 * afterwards with the account that was resolved.
 */
#include "App/Requests/RequestResolution.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderTrustQuestions.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Resolve/Resolver.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <iterator>
#include <utility>

namespace lirm {

ResolutionInputs ResolutionInputs::of(const AppServices& hub) {
    const AppModel& model = hub.model();
    // The null is sharedVarsets: the hub offers no shared ownership of its sets, so resolve()
    // takes its other branch and builds the resolver over the plain varsets reference.
    return ResolutionInputs{model.accounts(),      model.varsets(), nullptr,
                            model.globalBinding(), model.folders(), hub.sessions().sessions()};
}

namespace RequestResolution {

namespace {

bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// "/work/api" gives "api", a text without a slash comes back whole, and "/" gives an empty name.
std::string lastComponent(const std::string& standardPath) {
    const auto slash = standardPath.rfind('/');
    return slash == std::string::npos ? standardPath : standardPath.substr(slash + 1);
}

} // namespace

// An empty path and one that starts with "~" are refused too, as only a leading "/" counts.
// layersOver is milder: it warns and goes on without the folder layers.
void requireAbsoluteFolder(std::string_view cwd) {
    if (!isAbsolute(cwd)) {
        throw ServiceError::invalid("The working folder must be an absolute path.");
    }
}

namespace {

// The layers of a request over the given default layer.
RequestLayers layersOver(const ResolutionInputs& inputs, Layer defaults, std::string_view cwd,
                         const std::optional<std::string>& session, const std::optional<Layer>& command) {
    // The order of the pushes below is the precedence handed to the resolver, so a new kind of
    // layer must be added at its proper place and not simply at the end.
    RequestLayers answer;
    answer.layers.push_back(std::move(defaults));

    const FolderConfig& global = inputs.globalBinding;
    if (!global.isEmpty()) {
        answer.layers.emplace_back(LayerKind::global, "global settings", global);
    }

    // A relative folder would be read against the application's own working
    // folder, which has nothing to do with where the command runs.
    if (isAbsolute(cwd)) {
        FolderLayers folders = FolderConfigLoader::layers(cwd);
        for (Layer& layer : folders.layers) {
            answer.layers.push_back(std::move(layer));
        }
        answer.warnings = std::move(folders.warnings);
        answer.untrusted = std::move(folders.untrusted);
    } else {
        answer.warnings.push_back("The working folder \"" + std::string(cwd) +
                                  "\" is not an absolute path; folder bindings were not applied.");
    }

    // Outside the branch above on purpose of order: the terminal's and the command's choices apply
    // even when the folder was not absolute.
    if (session) {
        if (auto terminal = inputs.sessions.find(*session); terminal != inputs.sessions.end()) {
            answer.layers.emplace_back(LayerKind::terminal, "terminal " + *session, terminal->second.accounts,
                                       terminal->second.varsets);
        }
    }
    if (command) {
        answer.layers.push_back(*command);
    }
    return answer;
}

void putToTheUser(const AppServices& hub, const std::vector<UntrustedFile>& untrusted,
                  TrustQuestions questions) {
    if (questions == TrustQuestions::ask && !untrusted.empty()) {
        hub.trustQuestions().ask(untrusted);
    }
}

} // namespace

RequestLayers layers(const AppServices& hub, std::string_view cwd, const std::optional<std::string>& session,
                     const std::optional<Layer>& command, TrustQuestions questions) {
    // No resolver exists on this road, so the default layer is worked out from the accounts
    // directly; resolve() takes it from the resolver it has already built.
    RequestLayers answer = layersOver(ResolutionInputs::of(hub),
                                      Resolver::defaultLayer(hub.model().accounts()), cwd, session, command);
    putToTheUser(hub, answer.untrusted, questions);
    return answer;
}

Resolution resolve(const AppServices& hub, std::string_view cwd, const std::optional<std::string>& session,
                   const std::optional<Layer>& command, TrustQuestions questions, Resolver::Trace trace) {
    std::vector<UntrustedFile> untrusted;
    // The temporary inputs last until this statement ends, which covers the resolver that refers
    // to them, a local of the called function. Should the call throw, no question reaches the
    // user.
    Resolution resolution = resolve(ResolutionInputs::of(hub), cwd, session, command, trace, untrusted);
    putToTheUser(hub, untrusted, questions);
    return resolution;
}

Resolution resolve(const ResolutionInputs& inputs, std::string_view cwd,
                   const std::optional<std::string>& session, const std::optional<Layer>& command,
                   Resolver::Trace trace, std::vector<UntrustedFile>& untrusted) {
    // The inputs outlive this call; copying the accounts and sets per request would cost more than resolving.
    const Resolver resolver = inputs.sharedVarsets ? Resolver::over(inputs.accounts, inputs.sharedVarsets)
                                                   : Resolver::over(inputs.accounts, inputs.varsets);
    // The resolver has grouped the accounts by platform already; the default layer reads that.
    RequestLayers request = layersOver(inputs, resolver.defaultLayer(), cwd, session, command);
    Resolution resolution = resolver.resolve(request.layers, trace);
    std::vector<std::string> warnings = std::move(request.warnings);
    warnings.insert(warnings.end(), resolution.warnings.begin(), resolution.warnings.end());
    // They quote paths and values from folder files, and the helper prints them as they are.
    for (std::string& warning : warnings) {
        warning = printableText(warning);
    }
    resolution.warnings = std::move(warnings);
    // Added behind whatever the caller's list already holds, so one list can collect the files of
    // several resolutions.
    untrusted.insert(untrusted.end(), std::make_move_iterator(request.untrusted.begin()),
                     std::make_move_iterator(request.untrusted.end()));
    return resolution;
}

std::optional<Layer> commandLayer(const AppServices& hub, const std::vector<std::string>& accounts,
                                  const std::vector<std::string>& varsets,
                                  const std::optional<std::string>& platformHint) {
    return commandLayer(ResolutionInputs::of(hub), accounts, varsets, platformHint);
}

std::optional<Layer> commandLayer(const ResolutionInputs& inputs, const std::vector<std::string>& accounts,
                                  const std::vector<std::string>& varsets,
                                  const std::optional<std::string>& platformHint) {
    // With no layer returned, layersOver adds nothing for the command, rather than an empty layer.
    if (accounts.empty() && varsets.empty()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> bindings;
    for (const std::string& choice : accounts) {
        // The kind follows the last ":", so "gh/work:read-only" keeps its reference whole.
        const auto colon = choice.rfind(':');
        // For "gh/work:read-only" the last colon is at 7, so the reference is "gh/work" and the
        // kind "read-only". For "work:" nothing follows the colon, so the reference is "work" and
        // no kind is set.
        const std::string reference = colon == std::string::npos ? choice : choice.substr(0, colon);
        std::optional<std::string> kind;
        if (colon != std::string::npos && colon + 1 < choice.size()) {
            kind = choice.substr(colon + 1);
        }

        std::optional<Account> found;
        if (AccountRef::parse(reference)) {
            found = AccountLookup::find(reference, inputs.accounts);
        } else {
            std::optional<std::string_view> hint;
            if (platformHint) {
                hint = *platformHint;
            }
            found = AccountLookup::find(reference, inputs.accounts, hint);
        }
        // Lets a bare name that the hinted platform lacks still match an account of another
        // platform.
        if (!found) {
            found = AccountLookup::find(reference, inputs.accounts);
        }
        if (!found) {
            throw ServiceError::notFound("account " + choice);
        }
        // Keyed by platform, so of two choices for the same platform the later one stands. The
        // account's own name is stored, not the text the user typed, with the kind put back behind
        // it.
        bindings[found->platform] = kind ? found->name + ":" + *kind : found->name;
    }
    // Only checks that each set exists. The names go into the layer as given, in their order and
    // with any repeats.
    for (const std::string& name : varsets) {
        if (!VarSet::find(name, inputs.varsets)) {
            throw ServiceError::notFound("var set " + name);
        }
    }
    return Layer(LayerKind::command, "command", std::move(bindings), varsets);
}

std::vector<std::string> similarFolderHint(const AppServices& hub, std::string_view platform,
                                           std::string_view cwd,
                                           const std::optional<ResolvedAccount>& resolved) {
    return similarFolderHint(ResolutionInputs::of(hub), platform, cwd, resolved);
}

std::vector<std::string> similarFolderHint(const ResolutionInputs& inputs, std::string_view platform,
                                           std::string_view cwd,
                                           const std::optional<ResolvedAccount>& resolved) {
    // An account picked by a folder, a terminal or the command was a deliberate choice and needs
    // no hint. Leaving here also spares the reading of the other folders' bindings.
    if (resolved && resolved->origin.layer != LayerKind::default_ &&
        resolved->origin.layer != LayerKind::global) {
        return {};
    }
    // Both sides are normalized before they are compared, so that another spelling of this same
    // folder is not offered as a different one.
    const std::string here = FolderBindings::normalizedPath(cwd);
    const std::string name = Unicode::lowercased(lastComponent(here));
    const std::string key(platform);

    for (const std::string& folder : inputs.folders) {
        const std::string standard = FolderBindings::normalizedPath(folder);
        // With "/work/API" here, a known "/old/api" passes, since both names become "api". The
        // names are compared before own() is called, so bindings are looked up only for folders
        // that could match.
        if (standard == here || Unicode::lowercased(lastComponent(standard)) != name) {
            continue;
        }
        const FolderConfig binding = FolderConfigLoader::own(folder);
        // A namesake that binds only other platforms does not end the search; a later folder may
        // still bind this one.
        const auto other = binding.accounts.find(key);
        if (other == binding.accounts.end()) {
            continue;
        }
        const std::string current =
            resolved ? resolved->account.ref() + " (" + std::string(toString(resolved->origin.layer)) + ")"
                     : std::string("no account");
        // Returns at the first match, so the order of the known folders decides which one is named
        // when several qualify. The text quotes a path and a bound value, hence printableText over
        // the whole of it.
        return {printableText("This folder is not bound, so " + key + " uses " + current + ". " +
                              LirmPaths::tilde(folder) + " picks " + key + "/" + other->second +
                              ". Bind this one in Lirm \u2192 Folders.")};
    }
    return {};
}

} // namespace RequestResolution

} // namespace lirm
