#pragma once
// Decides, from a list of layers, which account of each platform and which variables
// one command gets, which output applies, which bindings were not honoured (warnings)
// and who offered what (the trace). Layers are ordered by kind rank, then by their
// position in the list; a later layer wins. Pure value code over the accounts and
// sets it is given (only LirmPaths::tilde reads the home folder); never fails.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/Layer.hpp"
#include "LirmCore/Resolve/Resolution.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lirm {

class Resolver {
public:
    Resolver();
    // Holds all accounts known to the application (turned on or off) and all sets.
    Resolver(std::vector<Account> accounts, std::vector<VarSet> varsets = {});
    // Refers to them instead of copying them: both must outlive the resolver unchanged.
    // For one request over the application's model, which would otherwise be copied whole.
    // A resolution then holds its own copy of each set it uses.
    static Resolver over(const std::vector<Account>& accounts, const std::vector<VarSet>& varsets);
    // The same over sets held in shared ownership, which a resolution then shares instead
    // of copying them. The accounts must outlive the resolver unchanged.
    static Resolver over(const std::vector<Account>& accounts,
                         std::shared_ptr<const std::vector<VarSet>> varsets);

    const std::vector<Account>& accounts() const { return *accounts_; }
    const std::vector<VarSet>& varsets() const { return *varsets_; }

    // Kind default, source "default account": per platform, its only enabled account,
    // or else the first enabled one marked default; no binding when none is marked.
    static Layer defaultLayer(const std::vector<Account>& accounts);
    // The same over the resolver's accounts, read from its index rather than from a
    // fresh pass over every account.
    Layer defaultLayer() const;

    // Warnings, word for word (kind = stored text, source through LirmPaths::tilde):
    //   <kind> <source> binds <platform> = "<value>", but no such account exists.
    //   <platform>/<name> is turned off; ignored binding from <source>.
    //   <kind> <source> uses var set "<word>", but it does not exist.
    //   <kind> <source> sets variable "<key>", but that is not a valid variable name; ignored.
    //   <kind> <source> sets variable "<key>" to a value with a NUL character; ignored.
    //
    // Trace::omit leaves the trace empty and changes nothing else: for callers that never
    // ask why (exec preparation), to whom it would be thousands of strings per command.
    enum class Trace { record, omit };
    Resolution resolve(const std::vector<Layer>& layers, Trace trace = Trace::record) const;

    // "(secret)" for a secret variable; otherwise its value, or "" when it has none.
    static std::string display(const Var& variable);

private:
    struct Owned {
        std::vector<Account> accounts;
        std::vector<VarSet> varsets;
    };
    explicit Resolver(std::nullptr_t) {}

    // Keeps the lists alive when the resolver holds them, or shares them (on the heap, so
    // that copies and moves of the resolver keep the pointers below valid); a resolution
    // shares the sets through it. Empty for a resolver over lists held elsewhere.
    std::shared_ptr<const void> owner_;
    const std::vector<Account>* accounts_ = nullptr;
    const std::vector<VarSet>* varsets_ = nullptr;
    AccountIndex index_;
};

} // namespace lirm
