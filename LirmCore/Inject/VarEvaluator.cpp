/*
 * Evaluates a run's variables on demand into values that carry a flag telling whether they are
 * secret. A key is looked up in a sorted entry list and computed once, and the result stays in its
 * entry; a reference inside a template leads back into the same evaluation, so variables can build
 * on each other to a limited depth. Names with a "/" go to an account's field or credential
 * instead, after the AI and approval rules have been applied. Along the way the evaluator gathers
 * the secrets it read and the accounts it reached, which serve masking and later queries. The
 * variables, context and borrowed lists are held by pointer, view or reference and must outlive
 * it.
 */
#include "LirmCore/Inject/VarEvaluator.hpp"

#include "LirmCore/Inject/InjectionError.hpp"
#include "LirmCore/Inject/Injector.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/AccountRef.hpp"

#include <algorithm>
#include <utility>

namespace lirm {

namespace {

// What a name containing "/" points at. A returned value has a non-null account, because the
// parser gives nothing when the account is not found.
struct AccountName {
    // An element of the account list searched.
    const Account* account;
    // Set for a credential reference; otherwise `field` names the field.
    std::optional<std::string> kind;
    std::string field;
};

// `locate` answers as AccountLookup::locate over the accounts searched.
template <class Locate>
std::optional<AccountName> parseAccountName(std::string_view name, const Locate& locate) {
    // The credential form is tried first: "platform/main:full" locates "platform/main" and yields
    // kind "full". A name that parses without a credential falls through to the field form.
    if (auto ref = AccountRef::parse(name); ref && ref->credential) {
        // A credential reference that names nothing stays nothing: it is not retried as a field.
        const Account* account = locate(ref->platform + "/" + ref->account);
        if (!account) {
            return std::nullopt;
        }
        return AccountName{account, std::move(ref->credential), {}};
    }
    // The last dot splits account from field, so account names may contain dots themselves:
    // "platform/main.dev.region" asks for field "region" of "platform/main.dev". Without a dot
    // there is no field, and the name resolves to nothing.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const Account* account = locate(name.substr(0, dot));
    if (!account) {
        return std::nullopt;
    }
    return AccountName{account, std::nullopt, std::string(name.substr(dot + 1))};
}

// Built-in names are answered before the account's own fields, so a custom field called "name" or
// "platform" is never seen here. An unknown field gives nullopt, which the caller treats as an
// unresolved name rather than an empty value.
std::optional<std::string> fieldValue(const Account& account, const std::string& field,
                                      const InjectionContext& context) {
    auto entry = [&](const std::string& key) -> std::optional<std::string> {
        if (auto it = account.fields.find(key); it != account.fields.end()) {
            return it->second;
        }
        return std::nullopt;
    };
    if (field == "name") {
        return account.name;
    }
    if (field == "ref") {
        return account.ref();
    }
    if (field == "alias") {
        return account.alias;
    }
    // Here the order is reversed: an explicit field of that name wins, and the account's identity
    // is the fallback.
    if (field == "identity" || field == "email") {
        if (auto value = entry(field)) {
            return value;
        }
        return account.identity;
    }
    if (field == "config_dir") {
        // A restricted run must not learn the way into the account's full login.
        if (!account.configDir.empty() &&
            Injector::isRestricted(account, context.caller, context.allowsFullAccess(account))) {
            // This call may create the folder on disk and throws for a directory it refuses, so
            // evaluating a variable can fail here. An empty configDir skips it and is returned as
            // it is.
            return Injector::readOnlyConfigDir(account.configDir);
        }
        return account.configDir;
    }
    if (field == "platform") {
        return account.platform;
    }
    return entry(field);
}

} // namespace

// Owning form: the environment, secrets and planned ids are moved into the object, and the working
// pointers and views refer to those members. The variables themselves are not copied; entries
// point into `vars`.
VarEvaluator::VarEvaluator(const std::vector<ResolvedVar>& vars, const InjectionContext& context,
                           std::map<std::string, std::string> accountEnv,
                           std::set<std::string> accountSecrets, std::set<std::string> plannedAccounts)
    : context_(context), ownedEnv_(std::move(accountEnv)), ownedSecrets_(std::move(accountSecrets)),
      ownedPlanned_(std::move(plannedAccounts)), accountEnv_(&ownedEnv_), secretSet_(&ownedSecrets_) {
    std::vector<const ResolvedVar*> pointers;
    pointers.reserve(vars.size());
    for (const ResolvedVar& resolved : vars) {
        pointers.push_back(&resolved);
    }
    index(pointers);
    // The views refer to strings inside ownedPlanned_, so that set must not change afterwards.
    planned_.assign(ownedPlanned_.begin(), ownedPlanned_.end());
}

// Borrowing form, which copies neither map nor list. A null accountEnv or accountSecrets falls
// back to the object's own member. Either secretList_ or secretSet_ is in use, and the code that
// reads secrets tests secretList_ first.
VarEvaluator::VarEvaluator(const std::vector<const ResolvedVar*>& vars, const InjectionContext& context,
                           const std::map<std::string, std::string>* accountEnv,
                           const std::vector<std::string>* accountSecrets,
                           std::vector<std::string_view> plannedAccounts)
    : context_(context), accountEnv_(accountEnv ? accountEnv : &ownedEnv_),
      secretSet_(accountSecrets ? nullptr : &ownedSecrets_), secretList_(accountSecrets),
      planned_(std::move(plannedAccounts)) {
    index(vars);
}

// Builds entries_ sorted by key with one entry per key, and entryAt_, which maps each position of
// the given list to its entry. For keys B, A, B the entries are A and B, B takes the third
// variable, and entryAt_ is 1, 0, 1.
void VarEvaluator::index(const std::vector<const ResolvedVar*>& vars) {
    entries_.reserve(vars.size());
    entryAt_.resize(vars.size());
    // A resolution hands its variables out in key order already: then the list is its
    // own index, and only repeated keys (a plain list may hold some) need folding.
    bool sorted = true;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const std::string_view key = vars[i]->variable.key;
        if (sorted && !entries_.empty() && key <= entries_.back().key) {
            if (key == entries_.back().key) {
                // The later variable of a key wins.
                entries_.back().variable = vars[i];
                entryAt_[i] = entries_.size() - 1;
                continue;
            }
            // From here on the entries pushed are provisional: the loop runs to its end, then
            // everything is rebuilt from a sorted order.
            sorted = false;
        }
        entries_.push_back(Entry{key, vars[i], std::nullopt});
        entryAt_[i] = entries_.size() - 1;
    }
    if (sorted) {
        return;
    }
    entries_.clear();
    std::vector<std::size_t> order(vars.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return vars[a]->variable.key < vars[b]->variable.key;
    });
    for (const std::size_t position : order) {
        const std::string_view key = vars[position]->variable.key;
        // Of one key the later variable given wins; the stable order brings it last.
        if (!entries_.empty() && entries_.back().key == key) {
            entries_.back().variable = vars[position];
        } else {
            entries_.push_back(Entry{key, vars[position], std::nullopt});
        }
        entryAt_[position] = entries_.size() - 1;
    }
}

// The binary search relies on the order that index() established; entries must not be added or
// reordered later.
VarEvaluator::Entry* VarEvaluator::entry(std::string_view key) {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [](const Entry& e, std::string_view k) { return e.key < k; });
    return found != entries_.end() && found->key == key ? &*found : nullptr;
}

// Compares whole values, so an account's environment value counts as secret when it equals one of
// the injected secrets.
bool VarEvaluator::isAccountSecret(const std::string& value) const {
    if (secretList_) {
        return std::find(secretList_->begin(), secretList_->end(), value) != secretList_->end();
    }
    return secretSet_->contains(value);
}

std::optional<ExpandedValue> VarEvaluator::eval(std::string_view key) {
    if (const ExpandedValue* value = evalInPlace(key)) {
        return *value;
    }
    return std::nullopt;
}

// The pointer refers to the value kept in the entry and stays valid as long as the evaluator does.
// Null means that no variable has this key.
const ExpandedValue* VarEvaluator::evalInPlace(std::string_view key) {
    Entry* found = entry(key);
    return found ? evaluate(*found, key) : nullptr;
}

// Takes a position in the list given to the constructor, which saves the search. Positions sharing
// a key give the same value, that of the last one; a position out of range throws
// std::out_of_range.
const ExpandedValue* VarEvaluator::evalInPlaceAt(std::size_t position) {
    Entry& found = entries_.at(entryAt_.at(position));
    return evaluate(found, found.key);
}

const ExpandedValue* VarEvaluator::evaluate(Entry& found, std::string_view key) {
    // A finished value is returned before the cycle check, so a variable used by several templates
    // is computed, and its secret read, once.
    if (found.value) {
        return &*found.value;
    }
    const std::string_view stableKey = found.key;
    // visiting_ holds the keys being computed, outermost first. With A = "${B}" and B = "${A}",
    // evaluating A pushes A, then B, and the second request for A finds it here and throws.
    if (std::find(visiting_.begin(), visiting_.end(), stableKey) != visiting_.end()) {
        throw InterpolationError::cycle(std::string(key));
    }
    if (visiting_.size() >= InterpolationError::maxDepth) {
        throw InterpolationError::tooDeep(std::string(key));
    }
    visiting_.push_back(stableKey);
    ExpandedValue result;
    try {
        result = compute(*found.variable);
    } catch (...) {
        // The key must leave the stack on failure too, or a later evaluation would report a false
        // cycle. The entry stays without a value, so asking again computes it anew.
        visiting_.pop_back();
        throw;
    }
    visiting_.pop_back();
    // Entries never move, so `found` is still this key's entry.
    found.value = std::move(result);
    return &*found.value;
}

// Config values are taken literally, so a "${...}" inside one is not expanded. Secrets come from
// the vault, and references and templates share the expansion below.
ExpandedValue VarEvaluator::compute(const ResolvedVar& resolved) {
    const Var& variable = resolved.variable;
    switch (variable.kind) {
    case VarKind::config:
        return ExpandedValue{variable.value.value_or(""), false};
    case VarKind::secret: {
        if (!resolved.varset) {
            throw InjectionError::missingSecret("var " + variable.key);
        }
        std::optional<std::string> secret;
        // Without a reader the secret counts as missing, the same as when the reader returns
        // nothing.
        if (context_.readSecret) {
            secret = context_.readSecret(resolved.varset->vaultKey(variable.key));
        }
        if (!secret) {
            throw InjectionError::missingSecret("var " + variable.key + " in " + resolved.varset->name);
        }
        // Recorded before the value is moved out, so that masked() can hide it even if a later
        // step fails.
        secretsRead_.push_back(*secret);
        return ExpandedValue{std::move(*secret), true};
    }
    case VarKind::reference:
    case VarKind::template_:
        break;
    }
    static const std::string none;
    const std::string& text = variable.value ? *variable.value : none;
    try {
        // Each name in the text comes back through lookup(), which may evaluate further variables;
        // this is where the recursion happens.
        return Interpolator::expand(text, [this](std::string_view name) { return lookup(name); });
    } catch (const InterpolationError& error) {
        // The template is written in clear, but a user may have pasted a token into it.
        if (error.kind() == InterpolationError::Kind::unterminated) {
            // The error is replaced only if masking changed its text; otherwise the original is
            // rethrown.
            std::string shown = masked(error.text());
            if (shown != error.text()) {
                throw InterpolationError::unterminated(std::move(shown));
            }
        }
        throw;
    }
}

std::optional<ExpandedValue> VarEvaluator::lookup(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        return lookupAccount(name);
    }
    // The run's variables take precedence over the accounts' environment. A variable whose
    // template names its own key therefore ends in a cycle error, even if an account sets that
    // name.
    if (const ExpandedValue* value = evalInPlace(name)) {
        return *value;
    }
    if (auto it = accountEnv_->find(std::string(name)); it != accountEnv_->end()) {
        return ExpandedValue{it->second, isAccountSecret(it->second)};
    }
    return std::nullopt;
}

// Resolves a field or a credential of an account. An unknown account, field or credential gives
// nullopt, while a forbidden one throws. The refusals come before readSecret, so a refused
// credential is never fetched from the vault.
std::optional<ExpandedValue> VarEvaluator::lookupAccount(std::string_view name) {
    std::optional<AccountName> target;
    if (context_.records) {
        const AccountIndex& index = context_.records->accountIndex();
        target = parseAccountName(name, [&](std::string_view word) { return index.locate(word); });
    } else {
        const std::vector<Account>& accounts = context_.accounts;
        target = parseAccountName(
            name, [&](std::string_view word) { return AccountLookup::locate(word, accounts); });
    }
    if (!target) {
        return std::nullopt;
    }
    const Account& account = *target->account;
    const bool ai = context_.caller == Caller::ai;

    if (!target->kind) {
        if (ai && account.policy.ai == AIAccess::no) {
            throw InjectionError::aiBlocked(account.ref());
        }
        admit(account);
        std::optional<std::string> value = fieldValue(account, target->field, context_);
        if (!value) {
            return std::nullopt;
        }
        // Noted once the field has a value, so a reference that resolves to nothing does not list
        // its account.
        reached(account);
        return ExpandedValue{std::move(*value), false};
    }

    const std::string& kind = *target->kind;
    const Credential* credential = nullptr;
    if (context_.records) {
        for (const Credential* own : context_.records->credentialsOf(account.id)) {
            if (own->kind == kind) {
                credential = own;
                break;
            }
        }
    } else {
        for (const Credential& c : context_.credentials) {
            if (c.accountId == account.id && c.kind == kind) {
                credential = &c;
                break;
            }
        }
    }
    if (!credential) {
        return std::nullopt;
    }
    if (ai) {
        if (account.policy.ai == AIAccess::no) {
            throw InjectionError::aiBlocked(account.ref());
        }
        // A restricted AI run gets an error for any kind but read-only, instead of being handed
        // another credential silently.
        if (account.policy.ai == AIAccess::readOnly && !context_.allowsFullAccess(account) &&
            kind != Credential::readOnly) {
            throw InjectionError::noCredential("AI runs on " + account.ref() +
                                               " may only use read-only credentials.");
        }
    }
    admit(account);
    std::optional<std::string> secret;
    if (context_.readSecret) {
        secret = context_.readSecret(credential->vaultKey());
    }
    if (!secret) {
        throw InjectionError::missingSecret(std::string(name));
    }
    reached(account);
    std::string used = account.ref() + ":" + kind;
    if (std::find(reachedCredentials_.begin(), reachedCredentials_.end(), used) ==
        reachedCredentials_.end()) {
        reachedCredentials_.push_back(std::move(used));
    }
    secretsRead_.push_back(*secret);
    return ExpandedValue{std::move(*secret), true};
}

// The caller's own checks (AI folders, approval) ran on the planned accounts and on
// those it listed; a reference must not be a way around them.
void VarEvaluator::admit(const Account& account) const {
    // Accounts that are not marked prod need no prior check when the caller is not an AI. All
    // others must be listed as planned or checked, by id.
    if (context_.caller != Caller::ai && !account.policy.prod) {
        return;
    }
    if (std::find(planned_.begin(), planned_.end(), account.id) != planned_.end() ||
        std::find(context_.checkedAccounts.begin(), context_.checkedAccounts.end(), account.id) !=
            context_.checkedAccounts.end()) {
        return;
    }
    throw InjectionError::noCredential(account.ref() +
                                       " is referenced by a variable but was not checked for this run.");
}

// Keeps one pointer per account id, in order of first use. The pointers lead into the context's
// records or account list.
void VarEvaluator::reached(const Account& account) {
    for (const Account* known : reached_) {
        if (known->id == account.id) {
            return;
        }
    }
    reached_.push_back(&account);
}

// Copies are made lazily, and a call adds just the accounts reached since the previous one. The
// returned vector can grow on a later call, so references to its elements should not be kept.
const std::vector<Account>& VarEvaluator::referencedAccounts() const {
    // reached_ only grows, so the copies made so far stay right.
    for (std::size_t i = reachedCopies_.size(); i < reached_.size(); ++i) {
        reachedCopies_.push_back(*reached_[i]);
    }
    return reachedCopies_;
}

std::string VarEvaluator::masked(const std::string& text) const {
    std::vector<std::string> known;
    if (secretList_) {
        known = *secretList_;
    } else {
        known.assign(secretSet_->begin(), secretSet_->end());
    }
    known.insert(known.end(), secretsRead_.begin(), secretsRead_.end());
    // Evaluated values flagged as secret are hidden as a whole too, beside the single secrets
    // collected above.
    for (const Entry& entry : entries_) {
        if (entry.value && entry.value->isSecret) {
            known.push_back(entry.value->value);
        }
    }
    return Masker(known).mask(text);
}

// Uses the same name parsing as evaluation but searches the list passed in, applies no access
// rules and reads no secret. The result is a copy, independent of that list.
std::optional<Account> VarEvaluator::accountNamed(std::string_view name,
                                                  const std::vector<Account>& accounts) {
    if (auto target = parseAccountName(
            name, [&](std::string_view word) { return AccountLookup::locate(word, accounts); })) {
        return *target->account;
    }
    return std::nullopt;
}

} // namespace lirm
