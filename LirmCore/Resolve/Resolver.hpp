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
    static Resolver over(const std::vector<Account>& accounts, const std::vector<VarSet>& varsets);

    const std::vector<Account>& accounts() const { return *accounts_; }
    const std::vector<VarSet>& varsets() const { return *varsets_; }

    // Kind default, source "default account": per platform, its only enabled account,
    // or else the first enabled one marked default; no binding when none is marked.
    static Layer defaultLayer(const std::vector<Account>& accounts);

    // Warnings, word for word (kind = stored text, source through LirmPaths::tilde):
    //   <kind> <source> binds <platform> = "<value>", but no such account exists.
    //   <platform>/<name> is turned off; ignored binding from <source>.
    //   <kind> <source> uses var set "<word>", but it does not exist.
    //   <kind> <source> sets variable "<key>", but that is not a valid variable name; ignored.
    //   <kind> <source> sets variable "<key>" to a value with a NUL character; ignored.
    Resolution resolve(const std::vector<Layer>& layers) const;

    // "(secret)" for a secret variable; otherwise its value, or "" when it has none.
    static std::string display(const Var& variable);

private:
    struct Owned {
        std::vector<Account> accounts;
        std::vector<VarSet> varsets;
    };
    Resolver(std::shared_ptr<const Owned> owned, const std::vector<Account>& accounts,
             const std::vector<VarSet>& varsets);

    // Set when the resolver holds the lists itself; on the heap, so that copies and
    // moves of the resolver keep the pointers below valid.
    std::shared_ptr<const Owned> owned_;
    const std::vector<Account>* accounts_;
    const std::vector<VarSet>* varsets_;
    AccountIndex index_;
};

} // namespace lirm
