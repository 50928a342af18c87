#pragma once
// The answer of one resolution: the winning account per platform, the winning
// variable per key, the output in effect, the warnings met and, per key, every
// contender winner first (the trace behind the why questions).
//
// JSON: Origin {"layer", "source", "varset"?}; Candidate {"key", "origin", "value",
// "winner"}, all required. fromJSON throws JSONError.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/Layer.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// Where a resolved value came from.
struct Origin {
    LayerKind layer;
    // The layer's source, unchanged.
    std::string source;
    // The name of the variable set that supplied the value; absent for accounts and literal variables.
    std::optional<std::string> varset;

    // "<kind>: <source>", plus " (var set <name>)" when a set supplied the value. The
    // source is shown in full.
    std::string label() const;

    bool operator==(const Origin&) const = default;

    Json toJSON() const;
    static Origin fromJSON(const Json& json);
};

// One contender for one trace key.
struct Candidate {
    // "account:" and a platform identifier, or a variable key.
    std::string key;
    // "platform/name[:kind]" for an account; the shown value for a variable
    // ("(secret)" for a secret one); the text of a literal variable.
    std::string value;
    Origin origin;
    bool winner;

    bool operator==(const Candidate&) const = default;

    Json toJSON() const;
    static Candidate fromJSON(const Json& json);
};

struct ResolvedAccount {
    Account account;
    // The layer that chose it; its varset is always absent.
    Origin origin;
    // What the binding asked for after its last ":" ("full", "read-only", any text); not validated here.
    std::optional<std::string> credentialKind;

    bool operator==(const ResolvedAccount&) const = default;
};

// The set a resolved variable came from. Every variable of a set shares one copy
// (a resolution may hold thousands of variables); it compares by value and reads
// like an optional set.
class SharedVarSet {
public:
    SharedVarSet() = default;
    SharedVarSet(std::nullopt_t) {}
    SharedVarSet(std::shared_ptr<const VarSet> set) : set_(std::move(set)) {}
    SharedVarSet(VarSet set) : set_(std::make_shared<const VarSet>(std::move(set))) {}
    SharedVarSet(const std::optional<VarSet>& set) {
        if (set) {
            set_ = std::make_shared<const VarSet>(*set);
        }
    }

    explicit operator bool() const { return set_ != nullptr; }
    bool has_value() const { return set_ != nullptr; }
    const VarSet& operator*() const { return *set_; }
    const VarSet* operator->() const { return set_.get(); }
    const VarSet& value() const { return *set_; }

    friend bool operator==(const SharedVarSet& a, const SharedVarSet& b) {
        if (a.set_ == b.set_) {
            return true;
        }
        return a.set_ && b.set_ && *a.set_ == *b.set_;
    }
    friend bool operator==(const SharedVarSet& a, std::nullopt_t) { return !a.set_; }
    friend bool operator==(const SharedVarSet& a, const VarSet& b) { return a.set_ && *a.set_ == b; }

private:
    std::shared_ptr<const VarSet> set_;
};

struct ResolvedVar {
    // The record from its set unchanged (a secret one holds no value), or the one made
    // from a literal binding.
    Var variable;
    // The whole set the variable came from; absent for literal variables.
    SharedVarSet varset;
    Origin origin;

    bool operator==(const ResolvedVar&) const = default;
};

struct Resolution {
    std::map<std::string, ResolvedAccount> accounts;
    std::map<std::string, ResolvedVar> vars;
    // The output of the highest-placed layer that has one.
    std::optional<OutputConfig> output;
    // The folder of the layer that chose `output`, when that layer came from the folder
    // chain (its Layer::folder); absent when the output came from elsewhere.
    std::optional<std::string> outputFolder;
    std::vector<std::string> warnings;
    // Every contender per key, winner first.
    std::map<std::string, std::vector<Candidate>> trace;

    // The trace under the key; else the account trace under "account:" + key; else empty.
    std::vector<Candidate> why(std::string_view key) const;

    // Whether a generated env file at this absolute path may be written for the output
    // in effect: a file asked for by a folder's binding or `.lirm.toml` must lie below
    // that folder, so a checked-in file cannot aim the command's secrets at a path
    // elsewhere. The check is lexical on the standard form; the writer must still not
    // follow symbolic links. Always true when the output did not come from a folder.
    bool outputFileAllowed(std::string_view path) const;
};

} // namespace lirm
