#pragma once
// What planning needs besides the resolution: the manifests of all platforms, all
// accounts and credential records, who asked, whether full access was allowed for
// this run, the command's working folder and the vault reader.
//
// An application that plans many runs over the same records builds them once as
// InjectionRecords and hands every plan the same shared, never-changed snapshot: a
// plan then copies nothing and may run on another thread while the next one is built.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lirm {

// Reads one vault key ("cred:<credential id>" or "var:<set id>:<key>"); nothing when no
// secret is stored there. Whatever it throws ends planning unchanged. Called
// synchronously on the planner's thread.
using SecretReader = std::function<std::optional<std::string>(const std::string& key)>;

// The records of InjectionContext, with each account's credentials found once.
// Immutable once made: share it as std::shared_ptr<const InjectionRecords>.
class InjectionRecords {
public:
    InjectionRecords(std::map<std::string, PlatformManifest> manifests, std::vector<Account> accounts,
                     std::vector<Credential> credentials);
    InjectionRecords(const InjectionRecords&) = delete;
    InjectionRecords& operator=(const InjectionRecords&) = delete;

    const std::map<std::string, PlatformManifest>& manifests() const { return manifests_; }
    const std::vector<Account>& accounts() const { return accounts_; }
    const std::vector<Credential>& credentials() const { return credentials_; }
    // The account's credentials in the order of credentials(); none for an unknown id.
    const std::vector<const Credential*>& credentialsOf(std::string_view accountId) const;
    // accounts() grouped by platform, for AccountLookup's answers without a scan of all.
    const AccountIndex& accountIndex() const { return accountIndex_; }

private:
    struct KeyHash {
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::map<std::string, PlatformManifest> manifests_;
    std::vector<Account> accounts_;
    std::vector<Credential> credentials_;
    // Over accounts_, which never changes after construction.
    AccountIndex accountIndex_;
    // Keys and pointers into credentials_, which never changes after construction.
    std::unordered_map<std::string_view, std::vector<const Credential*>, KeyHash, std::equal_to<>>
        credentialsOf_;
};

struct InjectionContext {
    // Platform name to manifest.
    std::map<std::string, PlatformManifest> manifests;
    // All accounts; variables may refer to any of them.
    std::vector<Account> accounts;
    // The metadata of all credentials of all accounts.
    std::vector<Credential> credentials;
    Caller caller = Caller::user;
    // true when the run may use full access although the caller is an AI agent whose
    // access is read-only, for every account of the run.
    bool allowFullAccess = false;
    // The command's working folder; a relative output file is taken against it.
    std::string cwd;
    SecretReader readSecret;
    // Ids of accounts besides the planned ones on which the caller ran the same checks
    // as on a planned account (AI access and folders, approval), typically the accounts
    // of Injector::referencedAccounts. An account that a variable reaches through a
    // reference is used only when it is planned or listed here, or when no check could
    // stop it: the caller is no AI agent and the account is no production account.
    std::vector<std::string> checkedAccounts = {};
    // Ids of the accounts that may use full access although allowFullAccess is false: the
    // user approved full access for exactly these (an approval names them).
    std::vector<std::string> fullAccessAccounts = {};
    // When set, planning reads the manifests, accounts and credentials from here and
    // never the three members above.
    std::shared_ptr<const InjectionRecords> records = {};

    const std::map<std::string, PlatformManifest>& allManifests() const {
        return records ? records->manifests() : manifests;
    }
    const std::vector<Account>& allAccounts() const { return records ? records->accounts() : accounts; }
    const std::vector<Credential>& allCredentials() const {
        return records ? records->credentials() : credentials;
    }

    // Whether this account's read-only AI access is lifted for the run.
    bool allowsFullAccess(const Account& account) const {
        if (allowFullAccess) {
            return true;
        }
        for (const std::string& id : fullAccessAccounts) {
            if (id == account.id) {
                return true;
            }
        }
        return false;
    }
};

} // namespace lirm
