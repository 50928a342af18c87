#pragma once
// Computes the values of the variables of one plan: config values as written, secret
// variables from the vault, reference and template variables by expanding their
// "${…}" names. A name holding "/" names an account: "platform/account:kind" is that
// account's credential (its secret), "word.field" one of its fields (name, ref, alias,
// identity, email, config_dir, platform or an entry of its fields). Any other name is
// a variable of the run, else a variable of the accounts' environment.
//
// Every result is cached, so each variable is computed (and each secret read) at most
// once; a variable met again while it is being computed is a reference loop. The
// evaluator lives for one plan and holds pointers into the variable list and the
// context it was built from, which must outlive it. Not for use from several threads.
//
// An account reached through a reference gets the checks a planned account gets: an AI
// caller is refused an account whose AI access is "no", and a restricted AI run (access
// "read-only", full access not allowed) gets read-only credentials only and the
// read-only configuration folder as config_dir. An account on which the caller's own
// checks (AI folders, approval) have not run, that is one neither planned nor listed in
// InjectionContext::checkedAccounts, is refused when those checks could have stopped
// it: always for an AI caller, and for a production account for any caller.
#include "LirmCore/Inject/InjectionContext.hpp"
#include "LirmCore/Resolve/Interpolator.hpp"
#include "LirmCore/Resolve/Resolution.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class VarEvaluator {
public:
    // vars: when two carry the same key the later one wins. accountEnv: the environment
    // the run's accounts set; accountSecrets: the secrets among its values.
    // plannedAccounts: ids of the accounts planned for this run (they passed the caller's checks).
    VarEvaluator(const std::vector<ResolvedVar>& vars, const InjectionContext& context,
                 std::map<std::string, std::string> accountEnv, std::set<std::string> accountSecrets,
                 std::set<std::string> plannedAccounts = {});
    // The same over records kept elsewhere, all of which must outlive the evaluator, so
    // that nothing (no variable, no copy of its set, no environment) is copied.
    // accountSecrets is a plain list here (repeats allowed); plannedAccounts views ids.
    VarEvaluator(const std::vector<const ResolvedVar*>& vars, const InjectionContext& context,
                 const std::map<std::string, std::string>* accountEnv,
                 const std::vector<std::string>* accountSecrets,
                 std::vector<std::string_view> plannedAccounts = {});
    VarEvaluator(const VarEvaluator&) = delete;
    VarEvaluator& operator=(const VarEvaluator&) = delete;
    VarEvaluator(std::vector<ResolvedVar>&&, const InjectionContext&, std::map<std::string, std::string>,
                 std::set<std::string>, std::set<std::string> = {}) = delete;
    VarEvaluator(const std::vector<ResolvedVar>&, InjectionContext&&, std::map<std::string, std::string>,
                 std::set<std::string>, std::set<std::string> = {}) = delete;

    // The value of the run's variable `key`, or nothing when the run has no such variable.
    // Throws InterpolationError, InjectionError or what readSecret throws; nothing is
    // cached for a failed variable.
    std::optional<ExpandedValue> eval(std::string_view key);
    // The same, answering the cached result in place (valid while the evaluator lives),
    // or nullptr when the run has no such variable.
    const ExpandedValue* evalInPlace(std::string_view key);
    // The same for the variable at this position of the list the evaluator was built
    // from, found without a search; its key's winner is what it answers.
    const ExpandedValue* evalInPlaceAt(std::size_t position);
    // What a "${name}" means: an account name (holding "/"), else a variable, else the
    // accounts' environment (secret exactly when the value is one of the account secrets).
    std::optional<ExpandedValue> lookup(std::string_view name);
    // The meaning of a name holding "/".
    std::optional<ExpandedValue> lookupAccount(std::string_view name);

    // The accounts that references reached so far, each once, in the order first reached.
    const std::vector<Account>& referencedAccounts() const;
    // The same in place: elements of the context's accounts.
    const std::vector<const Account*>& reachedAccounts() const { return reached_; }
    // "platform/name:kind" of each credential read through a reference, each once.
    const std::vector<std::string>& referencedCredentials() const { return reachedCredentials_; }
    // Every secret value read from the vault, in the order read: a template that wraps a
    // secret must not leave the bare secret unmasked.
    const std::vector<std::string>& secretsRead() const { return secretsRead_; }

    // The account a name holding "/" would reach, found as lookupAccount finds it, without
    // any check or vault read; nothing when it names no account.
    static std::optional<Account> accountNamed(std::string_view name, const std::vector<Account>& accounts);

    // Hashes keys for the injector's maps. Being a type of our own,
    // the standard library takes it as a fast hash and never falls back to comparing
    // every key of a small map one by one.
    struct KeyHash {
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

private:
    // One variable of the run and, once computed, its value.
    struct Entry {
        std::string_view key;
        const ResolvedVar* variable;
        std::optional<ExpandedValue> value;
    };

    void index(const std::vector<const ResolvedVar*>& vars);
    Entry* entry(std::string_view key);
    const ExpandedValue* evaluate(Entry& entry, std::string_view key);
    bool isAccountSecret(const std::string& value) const;

    ExpandedValue compute(const ResolvedVar& resolved);
    void admit(const Account& account) const;
    void reached(const Account& account);
    std::string masked(const std::string& text) const;

    // Sorted by key, one per key, the key viewing into its resolved variable (which
    // outlives the evaluator). Never resized after construction, so a value handed out
    // in place stays where it is. A sorted vector rather than two hash maps: one
    // allocation per plan instead of two nodes per variable.
    std::vector<Entry> entries_;
    // The index into entries_ of each position of the list given.
    std::vector<std::size_t> entryAt_;
    const InjectionContext& context_;
    std::map<std::string, std::string> ownedEnv_;
    std::set<std::string> ownedSecrets_;
    std::set<std::string> ownedPlanned_;
    const std::map<std::string, std::string>* accountEnv_;
    // The account secrets, as the set given or as the list borrowed.
    const std::set<std::string>* secretSet_ = nullptr;
    const std::vector<std::string>* secretList_ = nullptr;
    std::vector<std::string_view> planned_;
    // The keys being evaluated, innermost last; at most InterpolationError::maxDepth.
    std::vector<std::string_view> visiting_;
    std::vector<const Account*> reached_;
    // Copies of reached_, made when asked for.
    mutable std::vector<Account> reachedCopies_;
    std::vector<std::string> reachedCredentials_;
    std::vector<std::string> secretsRead_;
};

} // namespace lirm
