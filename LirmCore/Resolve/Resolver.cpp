#include "LirmCore/Resolve/Resolver.hpp"

#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>

namespace lirm {

namespace {

std::string prefix(const Layer& layer) {
    return std::string(toString(layer.kind)) + " " + LirmPaths::tilde(layer.source);
}

void applyAccounts(const Layer& layer, const AccountIndex& accounts, Resolution& out) {
    const Origin origin{layer.kind, layer.source, std::nullopt};
    for (const auto& [platform, value] : layer.accounts) {
        std::string word = value;
        std::optional<std::string> credentialKind;
        if (const auto colon = value.rfind(':'); colon != std::string::npos) {
            word = value.substr(0, colon);
            if (colon + 1 < value.size()) {
                credentialKind = value.substr(colon + 1);
            }
        }
        const Account* found = accounts.locate(word, platform);
        if (!found) {
            out.warnings.push_back(prefix(layer) + " binds " + platform + " = \"" + value +
                                   "\", but no such account exists.");
            continue;
        }
        if (!found->enabled) {
            out.warnings.push_back(found->ref() + " is turned off; ignored binding from " +
                                   LirmPaths::tilde(layer.source) + ".");
            continue;
        }
        // A reference such as aws/prod under gh names another platform's account; it
        // is filed under the platform the account belongs to.
        const std::string& owner = found->platform;
        std::string shown = owner + "/" + found->name;
        if (credentialKind) {
            shown += ":" + *credentialKind;
        }
        const std::string key = "account:" + owner;
        out.accounts.insert_or_assign(owner, ResolvedAccount{*found, origin, credentialKind});
        out.trace[key].push_back(Candidate{key, std::move(shown), origin, false});
    }
}

// VarSet::find, answering the set in place rather than a copy of it and its variables.
const VarSet* findSet(std::string_view word, const std::vector<VarSet>& sets) {
    for (const VarSet& set : sets) {
        if (Unicode::equalsIgnoringCase(set.name, word)) {
            return &set;
        }
    }
    for (const VarSet& set : sets) {
        for (const std::string& nickname : set.nicknames) {
            if (Unicode::equalsIgnoringCase(nickname, word)) {
                return &set;
            }
        }
    }
    for (const VarSet& set : sets) {
        if (set.id == word) {
            return &set;
        }
    }
    return nullptr;
}

void applyVarsets(const Layer& layer, const std::vector<VarSet>& varsets, Resolution& out) {
    for (const std::string& word : layer.varsets) {
        const VarSet* set = findSet(word, varsets);
        if (!set) {
            out.warnings.push_back(prefix(layer) + " uses var set \"" + word + "\", but it does not exist.");
            continue;
        }
        const Origin origin{layer.kind, layer.source, set->name};
        const SharedVarSet shared(std::make_shared<const VarSet>(*set));
        // A set keeps its variables sorted by key, as both maps are: each insertion is
        // hinted just past the previous one, which is right unless the set is unsorted.
        auto varHint = out.vars.end();
        auto traceHint = out.trace.end();
        for (const Var& variable : set->vars) {
            varHint = std::next(
                out.vars.insert_or_assign(varHint, variable.key, ResolvedVar{variable, shared, origin}));
            auto traced = out.trace.try_emplace(traceHint, variable.key);
            traced->second.push_back(Candidate{variable.key, Resolver::display(variable), origin, false});
            traceHint = std::next(traced);
        }
    }
}

void applyLiterals(const Layer& layer, Resolution& out) {
    const Origin origin{layer.kind, layer.source, std::nullopt};
    for (const auto& [key, text] : layer.vars) {
        // Keys and values end up in a child's environment: a key that is no variable
        // name (or holds "=" or NUL) or a value with a NUL would hand the command
        // something other than what the binding says.
        if (!Var::isValidKey(key)) {
            out.warnings.push_back(prefix(layer) + " sets variable \"" + printableKey(key) +
                                   "\", but that is not a valid variable name; ignored.");
            continue;
        }
        if (text.find('\0') != std::string::npos) {
            out.warnings.push_back(prefix(layer) + " sets variable \"" + key +
                                   "\" to a value with a NUL character; ignored.");
            continue;
        }
        const VarKind kind = text.find("${") != std::string::npos ? VarKind::template_ : VarKind::config;
        out.vars.insert_or_assign(key, ResolvedVar{Var(key, kind, text), std::nullopt, origin});
        out.trace[key].push_back(Candidate{key, text, origin, false});
    }
}

} // namespace

Resolver::Resolver() : Resolver(std::vector<Account>{}, std::vector<VarSet>{}) {}

Resolver::Resolver(std::vector<Account> accounts, std::vector<VarSet> varsets)
    : Resolver(std::make_shared<const Owned>(Owned{std::move(accounts), std::move(varsets)}), {}, {}) {}

Resolver::Resolver(std::shared_ptr<const Owned> owned, const std::vector<Account>& accounts,
                   const std::vector<VarSet>& varsets)
    : owned_(std::move(owned)), accounts_(owned_ ? &owned_->accounts : &accounts),
      varsets_(owned_ ? &owned_->varsets : &varsets), index_(*accounts_) {}

Resolver Resolver::over(const std::vector<Account>& accounts, const std::vector<VarSet>& varsets) {
    return Resolver(nullptr, accounts, varsets);
}

Layer Resolver::defaultLayer(const std::vector<Account>& accounts) {
    std::map<std::string, std::vector<const Account*>> groups;
    // Accounts of one platform usually stand together: the previous group is tried
    // before the map is searched.
    std::vector<const Account*>* last = nullptr;
    const std::string* lastPlatform = nullptr;
    for (const Account& account : accounts) {
        if (account.enabled) {
            if (!last || *lastPlatform != account.platform) {
                last = &groups[account.platform];
                lastPlatform = &account.platform;
            }
            last->push_back(&account);
        }
    }
    std::map<std::string, std::string> bindings;
    for (const auto& [platform, group] : groups) {
        if (group.size() == 1) {
            bindings.emplace_hint(bindings.end(), platform, group.front()->name);
            continue;
        }
        const auto marked =
            std::find_if(group.begin(), group.end(), [](const Account* a) { return a->isDefault; });
        if (marked != group.end()) {
            bindings.emplace_hint(bindings.end(), platform, (*marked)->name);
        }
    }
    return Layer(LayerKind::default_, "default account", std::move(bindings));
}

Resolution Resolver::resolve(const std::vector<Layer>& layers) const {
    std::vector<std::size_t> order(layers.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rank(layers[a].kind) < rank(layers[b].kind);
    });

    Resolution out;
    for (std::size_t index : order) {
        const Layer& layer = layers[index];
        applyAccounts(layer, index_, out);
        applyVarsets(layer, *varsets_, out);
        applyLiterals(layer, out);
        if (layer.output) {
            out.output = layer.output;
            out.outputFolder = layer.folder;
        }
    }
    for (auto& [key, candidates] : out.trace) {
        std::reverse(candidates.begin(), candidates.end());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            candidates[i].winner = i == 0;
        }
    }
    return out;
}

std::string Resolver::display(const Var& variable) {
    if (variable.kind == VarKind::secret) {
        return "(secret)";
    }
    return variable.value.value_or("");
}

} // namespace lirm
