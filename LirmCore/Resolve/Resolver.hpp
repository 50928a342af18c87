#pragma once
// Decides, from a list of layers, which account of each platform and which variables
// one command gets, which output applies, which bindings were not honoured (warnings)
// and who offered what (the trace). Layers are ordered by kind rank, then by their
// position in the list; a later layer wins. Pure value code over the accounts and
// sets it is given (only LirmPaths::tilde reads the home folder); never fails.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/Layer.hpp"
#include "LirmCore/Resolve/Resolution.hpp"

#include <string>
#include <vector>

namespace lirm {

struct Resolver {
    // All accounts known to the application, turned on or off.
    std::vector<Account> accounts;
    std::vector<VarSet> varsets;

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
};

} // namespace lirm
