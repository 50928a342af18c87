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

struct AccountName {
    // An element of the account list searched.
    const Account* account;
    // Set for a credential reference; otherwise `field` names the field.
    std::optional<std::string> kind;
    std::string field;
};

std::optional<AccountName> parseAccountName(std::string_view name, const std::vector<Account>& accounts) {
    if (auto ref = AccountRef::parse(name); ref && ref->credential) {
        // A credential reference that names nothing stays nothing: it is not retried as a field.
        const Account* account = AccountLookup::locate(ref->platform + "/" + ref->account, accounts);
        if (!account) {
            return std::nullopt;
        }
        return AccountName{account, std::move(ref->credential), {}};
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const Account* account = AccountLookup::locate(name.substr(0, dot), accounts);
    if (!account) {
        return std::nullopt;
    }
    return AccountName{account, std::nullopt, std::string(name.substr(dot + 1))};
}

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

VarEvaluator::VarEvaluator(const std::vector<ResolvedVar>& vars, const InjectionContext& context,
                           std::map<std::string, std::string> accountEnv,
                           std::set<std::string> accountSecrets, std::set<std::string> plannedAccounts)
    : context_(context), ownedEnv_(std::move(accountEnv)), ownedSecrets_(std::move(accountSecrets)),
      accountEnv_(&ownedEnv_), accountSecrets_(&ownedSecrets_), plannedAccounts_(std::move(plannedAccounts)) {
    std::vector<const ResolvedVar*> pointers;
    pointers.reserve(vars.size());
    for (const ResolvedVar& resolved : vars) {
        pointers.push_back(&resolved);
    }
    index(pointers);
}

VarEvaluator::VarEvaluator(const std::vector<const ResolvedVar*>& vars, const InjectionContext& context,
                           const std::map<std::string, std::string>* accountEnv,
                           const std::set<std::string>* accountSecrets, std::set<std::string> plannedAccounts)
    : context_(context), accountEnv_(accountEnv ? accountEnv : &ownedEnv_),
      accountSecrets_(accountSecrets ? accountSecrets : &ownedSecrets_),
      plannedAccounts_(std::move(plannedAccounts)) {
    index(vars);
}

void VarEvaluator::index(const std::vector<const ResolvedVar*>& vars) {
    vars_.reserve(vars.size());
    cache_.reserve(vars.size());
    for (const ResolvedVar* resolved : vars) {
        vars_.insert_or_assign(resolved->variable.key, resolved);
    }
}

std::optional<ExpandedValue> VarEvaluator::eval(std::string_view key) {
    if (const ExpandedValue* value = evalInPlace(key)) {
        return *value;
    }
    return std::nullopt;
}

const ExpandedValue* VarEvaluator::evalInPlace(std::string_view key) {
    if (auto cached = cache_.find(key); cached != cache_.end()) {
        return &cached->second;
    }
    auto found = vars_.find(key);
    if (found == vars_.end()) {
        return nullptr;
    }
    const std::string_view stableKey = found->first;
    if (std::find(visiting_.begin(), visiting_.end(), stableKey) != visiting_.end()) {
        throw InterpolationError::cycle(std::string(key));
    }
    if (visiting_.size() >= InterpolationError::maxDepth) {
        throw InterpolationError::tooDeep(std::string(key));
    }
    visiting_.push_back(stableKey);
    ExpandedValue result;
    try {
        result = compute(*found->second);
    } catch (...) {
        visiting_.pop_back();
        throw;
    }
    visiting_.pop_back();
    return &cache_.emplace(stableKey, std::move(result)).first->second;
}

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
        if (context_.readSecret) {
            secret = context_.readSecret(resolved.varset->vaultKey(variable.key));
        }
        if (!secret) {
            throw InjectionError::missingSecret("var " + variable.key + " in " + resolved.varset->name);
        }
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
        return Interpolator::expand(text, [this](std::string_view name) { return lookup(name); });
    } catch (const InterpolationError& error) {
        // The template is written in clear, but a user may have pasted a token into it.
        if (error.kind() == InterpolationError::Kind::unterminated) {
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
    if (const ExpandedValue* value = evalInPlace(name)) {
        return *value;
    }
    if (auto it = accountEnv_->find(std::string(name)); it != accountEnv_->end()) {
        return ExpandedValue{it->second, accountSecrets_->contains(it->second)};
    }
    return std::nullopt;
}

std::optional<ExpandedValue> VarEvaluator::lookupAccount(std::string_view name) {
    std::optional<AccountName> target = parseAccountName(name, context_.allAccounts());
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
    if (context_.caller != Caller::ai && !account.policy.prod) {
        return;
    }
    if (plannedAccounts_.contains(account.id) ||
        std::find(context_.checkedAccounts.begin(), context_.checkedAccounts.end(), account.id) !=
            context_.checkedAccounts.end()) {
        return;
    }
    throw InjectionError::noCredential(account.ref() +
                                       " is referenced by a variable but was not checked for this run.");
}

void VarEvaluator::reached(const Account& account) {
    for (const Account& known : reachedAccounts_) {
        if (known.id == account.id) {
            return;
        }
    }
    reachedAccounts_.push_back(account);
}

std::string VarEvaluator::masked(const std::string& text) const {
    std::vector<std::string> known(accountSecrets_->begin(), accountSecrets_->end());
    known.insert(known.end(), secretsRead_.begin(), secretsRead_.end());
    for (const auto& [key, value] : cache_) {
        if (value.isSecret) {
            known.push_back(value.value);
        }
    }
    return Masker(known).mask(text);
}

std::optional<Account> VarEvaluator::accountNamed(std::string_view name,
                                                  const std::vector<Account>& accounts) {
    if (auto target = parseAccountName(name, accounts)) {
        return *target->account;
    }
    return std::nullopt;
}

} // namespace lirm
