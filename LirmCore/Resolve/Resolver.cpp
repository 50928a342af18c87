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

// The binding in effect for one platform while the layers are applied; the record is
// copied into the resolution once, at the end, rather than once per layer that binds it.
struct Chosen {
    const Account* account;
    const Layer* layer;
    std::optional<std::string_view> credentialKind;
};

// Keyed by views of the accounts' own platform texts, in ascending order.
using ChosenAccounts = std::vector<std::pair<std::string_view, Chosen>>;

void choose(ChosenAccounts& chosen, std::string_view platform, Chosen choice) {
    auto at = std::lower_bound(chosen.begin(), chosen.end(), platform,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (at != chosen.end() && at->first == platform) {
        at->second = choice;
    } else {
        chosen.insert(at, {platform, choice});
    }
}

// When the word names a turned-off account, the account the same lookup finds among the
// enabled ones only: a turned-off "work" listed before an enabled "Work" of its platform
// must not hide it (the default layer binds the enabled one by its name). Null when no
// enabled account answers the word.
const Account* enabledNamed(std::string_view word, std::string_view platform,
                            const std::vector<Account>& all) {
    std::vector<Account> enabled;
    for (const Account& account : all) {
        if (account.enabled) {
            enabled.push_back(account);
        }
    }
    const Account* found = AccountLookup::locate(word, enabled, platform);
    if (!found) {
        return nullptr;
    }
    for (const Account& account : all) {
        if (account.id == found->id && account.enabled) {
            return &account;
        }
    }
    return nullptr;
}

void applyAccounts(const Layer& layer, const AccountIndex& accounts, const std::vector<Account>& all,
                   ChosenAccounts& chosen, Resolution& out, bool traced) {
    for (const auto& [platform, value] : layer.accounts) {
        std::string_view word = value;
        std::optional<std::string_view> credentialKind;
        if (const auto colon = value.rfind(':'); colon != std::string::npos) {
            word = std::string_view(value).substr(0, colon);
            if (colon + 1 < value.size()) {
                credentialKind = std::string_view(value).substr(colon + 1);
            }
        }
        const Account* found = accounts.locate(word, platform);
        if (found && !found->enabled) {
            if (const Account* enabled = enabledNamed(word, platform, all)) {
                found = enabled;
            }
        }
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
        choose(chosen, owner, Chosen{found, &layer, credentialKind});
        if (!traced) {
            continue;
        }
        std::string shown = owner + "/" + found->name;
        if (credentialKind) {
            shown += ':';
            shown += *credentialKind;
        }
        std::string key = "account:" + owner;
        std::vector<Candidate>& candidates = out.trace[key];
        candidates.push_back(Candidate{std::move(key), std::move(shown),
                                       Origin{layer.kind, layer.source, std::nullopt}, false});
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

// The set records that variables of this resolution share: the resolver's own when it
// holds them in shared ownership, else one copy per set, however often it is used.
class SetShares {
public:
    explicit SetShares(const std::shared_ptr<const void>& owner) : owner_(owner) {}

    SharedVarSet of(const VarSet& set) {
        if (owner_) {
            return SharedVarSet(std::shared_ptr<const VarSet>(owner_, &set));
        }
        for (const auto& [known, shared] : copies_) {
            if (known == &set) {
                return shared;
            }
        }
        copies_.emplace_back(&set, SharedVarSet(std::make_shared<const VarSet>(set)));
        return copies_.back().second;
    }

private:
    const std::shared_ptr<const void>& owner_;
    std::vector<std::pair<const VarSet*, SharedVarSet>> copies_;
};

void applyVarsets(const Layer& layer, const std::vector<VarSet>& varsets, SetShares& shares, Resolution& out,
                  bool traced) {
    for (const std::string& word : layer.varsets) {
        const VarSet* set = findSet(word, varsets);
        if (!set) {
            out.warnings.push_back(prefix(layer) + " uses var set \"" + word + "\", but it does not exist.");
            continue;
        }
        const Origin origin{layer.kind, layer.source, set->name};
        const SharedVarSet shared = shares.of(*set);
        // A set keeps its variables sorted by key, as both maps are: each insertion is
        // hinted just past the previous one, which is right unless the set is unsorted.
        auto varHint = out.vars.end();
        auto traceHint = out.trace.end();
        for (const Var& variable : set->vars) {
            // Built in place in its node; only a key met before is assigned anew.
            const std::size_t before = out.vars.size();
            const auto at = out.vars.try_emplace(varHint, variable.key, variable, shared, origin);
            if (out.vars.size() == before) {
                at->second = ResolvedVar{variable, shared, origin};
            }
            varHint = std::next(at);
            if (traced) {
                auto entry = out.trace.try_emplace(traceHint, variable.key);
                entry->second.push_back(Candidate{variable.key, Resolver::display(variable), origin, false});
                traceHint = std::next(entry);
            }
        }
    }
}

void applyLiterals(const Layer& layer, Resolution& out, bool traced) {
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
        if (traced) {
            out.trace[key].push_back(Candidate{key, text, origin, false});
        }
    }
}

} // namespace

Resolver::Resolver() : Resolver(std::vector<Account>{}, std::vector<VarSet>{}) {}

Resolver::Resolver(std::vector<Account> accounts, std::vector<VarSet> varsets) {
    auto owned = std::make_shared<const Owned>(Owned{std::move(accounts), std::move(varsets)});
    accounts_ = &owned->accounts;
    varsets_ = &owned->varsets;
    index_ = AccountIndex(*accounts_);
    owner_ = std::move(owned);
}

Resolver Resolver::over(const std::vector<Account>& accounts, const std::vector<VarSet>& varsets) {
    Resolver resolver(nullptr);
    resolver.accounts_ = &accounts;
    resolver.varsets_ = &varsets;
    resolver.index_ = AccountIndex(accounts);
    return resolver;
}

Resolver Resolver::over(const std::vector<Account>& accounts,
                        std::shared_ptr<const std::vector<VarSet>> varsets) {
    Resolver resolver(nullptr);
    resolver.accounts_ = &accounts;
    resolver.varsets_ = varsets.get();
    resolver.index_ = AccountIndex(accounts);
    resolver.owner_ = std::move(varsets);
    return resolver;
}

Layer Resolver::defaultLayer(const std::vector<Account>& accounts) {
    // Per platform, in the map's (ascending) order: how many enabled accounts it has, the
    // first of them and the first of them marked default.
    struct Group {
        std::size_t count = 0;
        const Account* first = nullptr;
        const Account* marked = nullptr;
    };
    std::map<std::string_view, Group> groups;
    // Accounts of one platform usually stand together: the previous group is tried
    // before the map is searched.
    Group* last = nullptr;
    std::string_view lastPlatform;
    for (const Account& account : accounts) {
        if (!account.enabled) {
            continue;
        }
        if (!last || lastPlatform != account.platform) {
            last = &groups[account.platform];
            lastPlatform = account.platform;
        }
        ++last->count;
        if (!last->first) {
            last->first = &account;
        }
        if (!last->marked && account.isDefault) {
            last->marked = &account;
        }
    }
    std::map<std::string, std::string> bindings;
    for (const auto& [platform, group] : groups) {
        const Account* bound = group.count == 1 ? group.first : group.marked;
        if (bound) {
            bindings.emplace_hint(bindings.end(), platform, bound->name);
        }
    }
    return Layer(LayerKind::default_, "default account", std::move(bindings));
}

Layer Resolver::defaultLayer() const {
    std::map<std::string, std::string> bindings;
    for (const auto& [platform, group] : index_.byPlatform()) {
        const Account* first = nullptr;
        const Account* marked = nullptr;
        std::size_t enabled = 0;
        for (const Account* account : group) {
            if (!account->enabled) {
                continue;
            }
            ++enabled;
            first = first ? first : account;
            marked = marked || !account->isDefault ? marked : account;
        }
        const Account* bound = enabled == 1 ? first : marked;
        if (bound) {
            bindings.emplace_hint(bindings.end(), platform, bound->name);
        }
    }
    return Layer(LayerKind::default_, "default account", std::move(bindings));
}

Resolution Resolver::resolve(const std::vector<Layer>& layers, Trace trace) const {
    std::vector<std::size_t> order(layers.size());
    std::iota(order.begin(), order.end(), 0);
    const auto byRank = [&](std::size_t a, std::size_t b) {
        return rank(layers[a].kind) < rank(layers[b].kind);
    };
    // Callers usually list the layers in rank order already.
    if (!std::is_sorted(order.begin(), order.end(), byRank)) {
        std::stable_sort(order.begin(), order.end(), byRank);
    }

    const bool traced = trace == Trace::record;
    Resolution out;
    ChosenAccounts chosen;
    SetShares shares(owner_);
    for (std::size_t index : order) {
        const Layer& layer = layers[index];
        applyAccounts(layer, index_, *accounts_, chosen, out, traced);
        applyVarsets(layer, *varsets_, shares, out, traced);
        applyLiterals(layer, out, traced);
        if (layer.output) {
            out.output = layer.output;
            out.outputFolder = layer.folder;
        }
    }
    for (const auto& [platform, choice] : chosen) {
        std::optional<std::string> kind;
        if (choice.credentialKind) {
            kind = std::string(*choice.credentialKind);
        }
        // Built in place: the one copy of the account record a resolution makes.
        out.accounts.emplace_hint(
            out.accounts.end(), std::piecewise_construct, std::forward_as_tuple(platform),
            std::forward_as_tuple(*choice.account,
                                  Origin{choice.layer->kind, choice.layer->source, std::nullopt},
                                  std::move(kind)));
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
