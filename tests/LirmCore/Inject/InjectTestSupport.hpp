/*
 * Builds the records and the vault that the injection tests feed to the injector. The helpers make
 * accounts, credentials and resolved variables with fixed defaults, and makeContext joins them
 * with a manifest and a reader bound to the vault. A credential takes its account's id, so the
 * account has to be made first. put() fills the vault, and reads made through reader() are counted
 * by key.
 */
#pragma once
// Records and a vault for the injection tests: a gh account "work" with an env-isolated
// config folder, its credentials and secrets in a MemoryVault, and a context builder.
#include "LirmCore/Inject/InjectionContext.hpp"
#include "LirmCore/Resolve/Resolution.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {

inline Account makeAccount(std::string platform, std::string name, AIAccess ai = AIAccess::yes,
                           std::string configDir = "") {
    Policy policy{ApproveMode::never, ai, false, {}, std::nullopt};
    // The id is platform and name joined, as in "gh-work"; it is built before both strings are
    // moved into the record.
    std::string id = platform + "-" + name;
    return Account{std::move(id),
                   std::move(platform),
                   std::move(name),
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   true,
                   false,
                   std::move(configDir),
                   policy,
                   AccountStatus::verified,
                   Date{},
                   std::nullopt};
}

// An empty id becomes account id, kind and role, as in "gh-work-full-token". Two credentials that
// agree in all three need an explicit id to stay apart.
inline Credential makeCredential(const Account& account, std::string kind, std::string role = "token",
                                 std::string id = "") {
    if (id.empty()) {
        id = account.id + "-" + kind + "-" + role;
    }
    return Credential{std::move(id),      account.id,   std::move(kind), std::move(role),
                      "0123456789abcdef", std::nullopt, Date{},          std::nullopt};
}

// gh takes its token in GH_TOKEN, an "email" field in GH_EMAIL and its folder in GH_CONFIG_DIR.
inline PlatformManifest ghManifest() {
    PlatformManifest manifest("gh", std::string("GitHub CLI"));
    manifest.env = {{"token", "GH_TOKEN"}, {"email", "GH_EMAIL"}};
    manifest.isolation =
        Isolation{IsolationMethod::env, std::string("GH_CONFIG_DIR"), std::nullopt, std::nullopt};
    return manifest;
}

inline ResolvedAccount resolved(const Account& account, std::optional<std::string> kind = std::nullopt) {
    return ResolvedAccount{account, Origin{LayerKind::folder, "/p", std::nullopt}, std::move(kind)};
}

inline ResolvedVar literal(std::string key, std::string value, VarKind kind = VarKind::template_) {
    return ResolvedVar{Var(std::move(key), kind, std::move(value)), std::nullopt,
                       Origin{LayerKind::folder, "/p", std::nullopt}};
}

inline ResolvedVar fromSet(const VarSet& set, Var variable) {
    return ResolvedVar{std::move(variable), set, Origin{LayerKind::folder, "/p", set.name}};
}

// A vault that counts its reads.
struct CountingVault {
    // Both parts are shared pointers: copies of the struct see the same vault and counts, and a
    // reader keeps them alive after the struct is gone. Assigning another CountingVault switches
    // this one over, but not the readers handed out before.
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    std::shared_ptr<std::map<std::string, int>> reads = std::make_shared<std::map<std::string, int>>();

    SecretReader reader() const {
        return [vault = vault, reads = reads](const std::string& key) {
            // Counted before the read, so a key that has no secret shows up too.
            ++(*reads)[key];
            return vault->read(key);
        };
    }
    void put(const std::string& key, const std::string& value) { vault->write(key, value); }
};

inline InjectionContext makeContext(std::vector<Account> accounts, std::vector<Credential> credentials,
                                    const CountingVault& vault, Caller caller = Caller::user,
                                    bool allowFullAccess = false, std::string cwd = "/p") {
    return InjectionContext{{{"gh", ghManifest()}}, std::move(accounts), std::move(credentials), caller,
                            allowFullAccess,        std::move(cwd),      vault.reader()};
}

// The description of whatever `run` throws, or "(no error)".
template <class F> std::string failure(F&& run) {
    // What run() throws has to derive from std::exception; other types pass through to the test
    // framework.
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace lirm::test
