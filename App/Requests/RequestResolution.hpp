#pragma once
// Turns a command in a folder into the inputs and the result of the resolver: the
// binding layers that apply (default accounts, global binding, the folder chain, the
// terminal session, the command's own choices, in this order), their resolution
// against the model's accounts and variable sets, the command's own choices as a
// layer, and the hint that a folder without a binding of its own falls back to a
// default or global account while a known folder of the same name binds another.
//
// A `.lirm.toml` of the folder chain whose content the user has not trusted binds
// nothing: the request goes on at once without it (a warning says so), and, unless the
// caller shows no warnings (TrustQuestions::quiet), the file is put to the user in the
// background (FolderTrustQuestions).
//
// The functions over a hub are main thread only; apart from those questions, everything
// here only reads the model, the session store and the folder bindings. Those over
// ResolutionInputs ask nothing and are safe on any thread while the inputs hold still.
// Only commandLayer throws.
#include "App/Terminal/TerminalSession.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/Layer.hpp"
#include "LirmCore/Resolve/Resolution.hpp"
#include "LirmCore/Resolve/Resolver.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

// Whether the untrusted files met are put to the user: `quiet` for answers that show no
// warnings (the shell prompt, the accounts listed after a bind), which would otherwise
// bring up the window on every prompt.
enum class TrustQuestions { ask, quiet };

// The layers of one request, in precedence order, and the warnings of its folder files.
struct RequestLayers {
    std::vector<Layer> layers;
    std::vector<std::string> warnings;
    // The files of the folder chain that bind nothing until the user trusts them.
    std::vector<UntrustedFile> untrusted;
};

// What resolution reads besides the folder files: the model's accounts, variable sets
// (shared, when the holder shares them, so that a resolution need not copy the sets it
// uses), global binding and known folders, and the terminal sessions. Refers to them:
// they must outlive every use unchanged.
struct ResolutionInputs {
    const std::vector<Account>& accounts;
    const std::vector<VarSet>& varsets;
    std::shared_ptr<const std::vector<VarSet>> sharedVarsets;
    const FolderConfig& globalBinding;
    const std::vector<std::string>& folders;
    const std::map<std::string, TerminalSession>& sessions;

    // The hub's model and session store as they are now.
    static ResolutionInputs of(const AppServices& hub);
};

namespace RequestResolution {

// Throws ServiceError::invalid unless cwd is an absolute path: a folder sent by the
// helper is never taken against the application's own working folder.
void requireAbsoluteFolder(std::string_view cwd);

// A cwd that is not absolute gets no folder layers (and a warning saying so). A
// session id the store does not know adds no layer.
RequestLayers layers(const AppServices& hub, std::string_view cwd, const std::optional<std::string>& session,
                     const std::optional<Layer>& command = std::nullopt,
                     TrustQuestions questions = TrustQuestions::ask);

// The resolution of those layers; its warnings are those of the folder files first,
// then the resolver's, each made printable (printableText), since they quote paths and
// values from files and reach the terminal as they are. Resolver::Trace::omit for a
// caller that never reads the trace.
Resolution resolve(const AppServices& hub, std::string_view cwd, const std::optional<std::string>& session,
                   const std::optional<Layer>& command = std::nullopt,
                   TrustQuestions questions = TrustQuestions::ask,
                   Resolver::Trace trace = Resolver::Trace::record);

// The same over these inputs, asking nothing: the untrusted files met are added to
// `untrusted` for the caller to put to the user.
Resolution resolve(const ResolutionInputs& inputs, std::string_view cwd,
                   const std::optional<std::string>& session, const std::optional<Layer>& command,
                   Resolver::Trace trace, std::vector<UntrustedFile>& untrusted);

// The command's own choices as a layer of kind command (source "command"); none when
// both lists are empty. An account choice is "<reference>[:<kind>]", the kind after
// the last ":"; a reference that is not "platform/word" is looked up within the hinted
// platform first, then everywhere. Throws ServiceError::notFound with "account " + the
// whole choice, or "var set " + the name; every account choice is looked up before
// any variable set.
std::optional<Layer> commandLayer(const AppServices& hub, const std::vector<std::string>& accounts,
                                  const std::vector<std::string>& varsets,
                                  const std::optional<std::string>& platformHint);
std::optional<Layer> commandLayer(const ResolutionInputs& inputs, const std::vector<std::string>& accounts,
                                  const std::vector<std::string>& varsets,
                                  const std::optional<std::string>& platformHint);

// Zero or one warning: the folder is not bound for the platform (the account came
// from the default or global layer, or there is none) while another known folder
// with the same last path component (compared ignoring case) binds it.
std::vector<std::string> similarFolderHint(const AppServices& hub, std::string_view platform,
                                           std::string_view cwd,
                                           const std::optional<ResolvedAccount>& resolved);
std::vector<std::string> similarFolderHint(const ResolutionInputs& inputs, std::string_view platform,
                                           std::string_view cwd,
                                           const std::optional<ResolvedAccount>& resolved);

} // namespace RequestResolution

} // namespace lirm
