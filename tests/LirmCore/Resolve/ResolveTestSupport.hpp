/*
 * Builds accounts and var sets from the few fields a test cares about, fills the rest with fixed
 * values, and prints folder configs readably when a comparison fails.
 */
#pragma once
// Small record builders for the resolution and folder-chain tests.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/VarSet.hpp"

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lirm {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FolderConfig.
inline void PrintTo(const FolderConfig& config, std::ostream* os) {
    *os << "\n" << config.serialized();
}
} // namespace lirm

namespace lirm::test {

inline Account makeAccount(std::string platform, std::string name, bool enabled = true,
                           bool isDefault = false) {
    Policy policy{ApproveMode::risky, AIAccess::yes, false, {}, std::nullopt};
    // Built before platform and name are moved from below; "gh" and "work" give "gh-work", a form
    // tests compare against.
    std::string id = platform + "-" + name;
    return Account{std::move(id),
                   std::move(platform),
                   std::move(name),
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   enabled,
                   isDefault,
                   "/cfg",
                   policy,
                   AccountStatus::verified,
                   Date{},
                   std::nullopt};
}

inline VarSet makeSet(std::string name, std::vector<Var> vars) {
    // Braced initializers run left to right, so the id reads name before the move empties it.
    return VarSet{"id-" + name, std::move(name), {}, std::move(vars), Date{}};
}

} // namespace lirm::test
