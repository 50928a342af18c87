/*
 * Lists, sets and deletes the variables of var sets for an agent. toolVarSet checks the key and
 * then splits: a secret is typed by the user at a prompt, a plain value comes with the call.
 * Deleting a secret, replacing one by a plain value, or deleting a whole set waits for the user's
 * approval first. Since the model can change during such a wait, sets are looked up again or
 * addressed by id afterwards. Answers that show a set are built by varsetJSON, which masks secret
 * values.
 */
#include "App/MCP/VariableTools.hpp"

#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "LirmCore/Env/EnvClassifier.hpp"
#include "LirmCore/Models/ProtectedVariables.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QPointer>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace lirm::VariableTools {

namespace {

constexpr std::string_view badSetName = "Var set names cannot be empty or contain spaces or /.";

std::optional<VarSet> findSet(const AppServices& hub, const std::string& word) {
    return VarSet::find(word, hub.model().varsets());
}

// Looks the set up in the model again instead of using a caller's copy, so the answer shows what
// was really kept. A set that has gone by then is an error.
JSONValue reloadedSetJSON(const AppServices& hub, const std::string& word) {
    const auto set = findSet(hub, word);
    if (!set) {
        throw ServiceError::notFound("var set");
    }
    return varsetJSON(*set);
}

// The set the agent names, or the name it would be created under. A new name may hold
// nothing that an approval sheet or an activity entry would have to escape.
void checkNewSetName(const AppServices& hub, const std::string& word) {
    // A word that already finds a set passes, even if it would be refused as a new name.
    if (findSet(hub, word)) {
        return;
    }
    if (!FolderOperations::isValidSetName(word) || AgentText::escaped(word) != word) {
        throw ServiceError::invalid(std::string(badSetName));
    }
}

// Only the set name is escaped here. The key must come in either checked by Var::isValidKey, as in
// toolVarSet, or already escaped, as in toolVarDelete.
std::string shownPlace(const std::string& set, const std::string& key) {
    return AgentText::escaped(set) + "." + key;
}

// Does not return: ToolApproval::refuse writes the entry and throws, and toolVarSet counts on that
// to stop.
void refuseProtected(AppServices& hub, const RequestContext& context, const std::string& set,
                     const std::string& key) {
    ToolApproval::refuse(hub, context, "var.set", shownPlace(set, key),
                         key + " changes how programs load or run; an AI agent cannot set it.");
}

void ignoringErrors(Vault& vault, const std::string& key) {
    try {
        vault.remove(key);
    } catch (const std::exception&) {
        // The record no longer names the item: a stale keyring entry is harmless.
    }
}

QCoro::Task<JSONValue> setSecret(AppServices& hub, std::string varset, std::string key,
                                 std::optional<std::string> message, RequestContext context) {
    // Checked before the prompt too, so the user is not asked to type a secret for a set that
    // could not be created.
    checkNewSetName(hub, varset);
    SecretPrompt prompt;
    prompt.id = Hashing::uuid();
    prompt.title = "Secret value";
    prompt.message = "Type the value for " + key + " in var set " + AgentText::escaped(varset) + ".";
    if (message) {
        // The message is the agent's own wording shown to the user, hence the escaping; the blank
        // line sets it apart from the sentence above.
        prompt.message += "\n\n" + AgentText::escaped(*message);
    }
    prompt.target = SecretTarget::variable(varset, key);
    prompt.fromAgent = true;
    QPointer<AppServices> alive(&hub);
    const std::optional<std::string> value =
        co_await hub.prompts().request(std::move(prompt), secretTimeoutSeconds, context.cancel);
    if (!alive || !value) {
        throw ServiceError::cancelled();
    }
    // The set may have gone or come while the user typed.
    checkNewSetName(hub, varset);
    FolderOperations::setSecretVar(hub, varset, key, *value, Caller::ai, context);
    co_return reloadedSetJSON(hub, varset);
}

QCoro::Task<JSONValue> setPlain(AppServices& hub, std::string varset, std::string key, VarKind kind,
                                std::string value, RequestContext context) {
    if (kind == VarKind::config && value.find("${") == std::string::npos) {
        const EnvClass found = EnvClassifier{}.classify(key, value);
        // Refused before any set is created or any question asked. The error names the key and the
        // label found, not the value.
        if (found.isSecret()) {
            throw ServiceError::invalid(key + " looks like a secret (" + std::string(found.label()) +
                                        "). Use kind=secret so the user types it in Lirm.");
        }
    }
    checkNewSetName(hub, varset);
    if (const auto existing = findSet(hub, varset)) {
        const auto current = existing->variable(key);
        // Only replacing a secret is put to the user; a new variable or a plain one is written
        // without a question. A refusal throws out of ask, so nothing has been changed by then.
        if (current && current->kind == VarKind::secret) {
            const std::string place = shownPlace(existing->name, key);
            co_await ToolApproval::ask(hub, "Replace the secret " + place,
                                       place + " holds a secret value. It is replaced by a plain value "
                                               "and deleted from the keyring.",
                                       context);
        }
    }
    // Read again after the wait: the window may have changed the set meanwhile.
    VarSet set = FolderOperations::ensureVarSet(hub, varset, Caller::ai, context);
    const auto old = set.variable(key);
    // Kept as a flag before upsert overwrites the variable, and judged on the set as it is after
    // the wait: one that turned plain meanwhile has no keyring item to remove.
    const bool wasSecret = old && old->kind == VarKind::secret;
    // A config value holding "${" is stored as a template: "${HOME}/bin" becomes one, "/usr/bin"
    // stays config. Other kinds are stored as given.
    const VarKind stored = kind == VarKind::config && value.find("${") != std::string::npos ? VarKind::template_ : kind;
    set.upsert(Var(key, stored, value));
    AppModel& model = hub.model();
    // The record first: when it cannot be saved, the secret it names keeps its value.
    model.store().saveVarSet(set);
    if (wasSecret) {
        ignoringErrors(model.vault(), set.vaultKey(key));
    }
    // The answer below is read from the model, so the model has to take in the saved set first.
    // The "ok" entry also comes after the save, which throws past it on failure.
    model.reload();
    ToolApproval::record(hub, context, "var.set", "ok", shownPlace(set.name, key));
    co_return reloadedSetJSON(hub, varset);
}

} // namespace

JSONValue varsetJSON(const VarSet& set) {
    JSONValue::Array nicknames;
    for (const std::string& nickname : set.nicknames) {
        nicknames.emplace_back(nickname);
    }
    JSONValue::Array vars;
    for (const Var& variable : set.vars) {
        // A secret's value is not even read here, only replaced by a fixed word. A plain variable
        // without a value shows as an empty string.
        const std::string value =
            variable.kind == VarKind::secret ? std::string("(secret)") : variable.value.value_or("");
        vars.push_back(JSONValue::object(
            {{"key", variable.key}, {"kind", std::string(toString(variable.kind))}, {"value", value}}));
    }
    return JSONValue::object({{"name", set.name}, {"nicknames", JSONValue(std::move(nicknames))},
                              {"vars", JSONValue(std::move(vars))}});
}

JSONValue varsetsList(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    // A blank "varset" counts as missing and lists everything. With a name the answer is the set
    // itself; without one it is an object around an array, empty when there are no sets.
    if (const auto word = args.string("varset")) {
        const auto set = findSet(hub, *word);
        if (!set) {
            throw ServiceError::notFound("var set " + *word);
        }
        return varsetJSON(*set);
    }
    JSONValue::Array sets;
    for (const VarSet& set : hub.model().varsets()) {
        sets.push_back(varsetJSON(set));
    }
    return JSONValue::object({{"varsets", JSONValue(std::move(sets))}});
}

QCoro::Task<JSONValue> toolVarSet(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string varset = args.require("varset");
    const std::string key = args.require("key");
    const std::optional<std::string> kindText = args.string("kind");
    // A missing kind, or one that varKindFromString does not know, counts as config.
    const VarKind kind = kindText ? varKindFromString(*kindText).value_or(VarKind::config) : VarKind::config;
    if (!Var::isValidKey(key)) {
        throw ServiceError::invalid(key + " is not a valid env var name.");
    }
    // Tested before the kind is looked at, so a protected key is refused as a secret as well as a
    // plain value.
    if (ProtectedVariables::isProtected(key)) {
        refuseProtected(hub, context, varset, key);
    }
    if (kind == VarKind::secret) {
        const std::optional<JSONValue> given = args.member("value");
        // An explicit null counts as omitted; anything else, an empty string included, is refused.
        if (given && !given->isNull()) {
            throw ServiceError::invalid("Do not pass secret values. Omit `value`; the user types it in Lirm.");
        }
        co_return co_await setSecret(hub, varset, key, args.string("message"), std::move(context));
    }
    // raw, not string: blanks at the ends belong to the value, and an empty string is a valid one.
    // A number or Boolean finds nothing here and ends as "Missing value."
    const std::optional<std::string> value = args.raw("value");
    if (!value) {
        throw ServiceError::invalid("Missing value.");
    }
    co_return co_await setPlain(hub, varset, key, kind, *value, std::move(context));
}

QCoro::Task<JSONValue> toolVarDelete(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string varset = args.require("varset");
    // A blank key counts as none, and the call then means the whole set, which is deleted only
    // after the approval below.
    const std::optional<std::string> key = args.string("key");
    // A copy, not a pointer into the model, so its id, name and variable count stay readable after
    // the waits below.
    const auto set = findSet(hub, varset);
    if (!set) {
        throw ServiceError::notFound("var set " + varset);
    }
    if (key) {
        const auto variable = set->variable(*key);
        if (variable && variable->kind == VarKind::secret) {
            // The key is escaped here because, unlike in toolVarSet, nothing has checked it as a
            // variable name.
            const std::string place = shownPlace(set->name, AgentText::escaped(*key));
            co_await ToolApproval::ask(hub, "Delete the secret " + place,
                                       place + " is deleted, its value included, from the keyring.", context);
        }
        FolderOperations::deleteVar(hub, varset, *key, Caller::ai, context);
        // If the set can no longer be found after the deletion, the answer names the deleted key
        // instead of showing what is left.
        if (const auto left = findSet(hub, varset)) {
            co_return varsetJSON(*left);
        }
        co_return JSONValue::object({{"deleted", *key}});
    }
    const std::string title = "Delete var set " + AgentText::escaped(set->name);
    co_await ToolApproval::ask(hub, title,
                               std::to_string(set->vars.size()) + " vars will be deleted, including keyring items.",
                               context);
    // By id: a rename in the window meanwhile still deletes the set the user approved.
    FolderOperations::deleteVarSet(hub, set->id, Caller::ai, context);
    // The name is the one the user saw in the approval, even if the set was renamed while the
    // question was open.
    co_return JSONValue::object({{"deleted", set->name}});
}

} // namespace lirm::VariableTools
