#pragma once
// Carries out one EnvImportPlan against its env file: tokens become credentials of
// accounts (an account the plan names is created when missing), platform settings become
// account fields, everything else variables of a variable set; every secret value goes
// to the vault. Then the file's folder is bound to what the import used, a one-time
// backup "<file>.lirm-backup" (mode 0600, flushed to the disk) is created when nothing is
// at that path, and the file is rewritten with references (or with those lines deleted)
// in one atomic replacement that keeps its line endings and gives it mode 0600. A value
// that is already a reference ("lirm://…") is skipped, never stored.
//
// The rewrite happens only while the file is still the version read at the start: a file
// edited meanwhile fails the import with "<file> changed while importing; nothing was
// imported. Run the import again." (the file shown with "~"), undone as below, and the
// file keeps the user's edit.
//
// All or nothing: the whole import is worked out before anything is written, and when
// any write fails (an account folder, the vault, the store, the binding, the backup, the
// rewrite) what this run already wrote is undone as far as it can be (vault items put
// back or removed, records restored or deleted, created folders and the backup removed,
// the binding restored) and the error is thrown; the env file then holds exactly the
// bytes it had. A key set more than once with different values is not imported: it is
// skipped with a warning and its lines stay.
//
// apply is synchronous and blocks on file, store and vault work; run it off the main
// thread. Imports into one store run one at a time (Store::lockUpdates), each from the
// read of its file to its end, so a later one sees the accounts and the file the earlier
// one left. Reports, warnings and errors never carry a value from the file.
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvImportReport.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Vault/Vault.hpp"

#include <string_view>
#include <vector>

namespace lirm {

class EnvImporter {
public:
    // The store and the vault must outlive the importer. Accounts can be created only
    // for the platforms of `manifests`, whose env roles also name fields and roles.
    EnvImporter(Store& store, Vault& vault, std::vector<PlatformManifest> manifests);

    // Throws: the file cannot be read or is not UTF-8 text (lirm::Error "Cannot read
    // <path>: <reason>"); a store read fails; an account reference cannot be read
    // (StoreError "Not found: account <reference>") or names a platform no manifest has
    // ("Not found: platform <platform>") or an account name that holds a space, "/" or
    // ":"; the file changed while importing (lirm::Error, as above); or the error of the
    // write that failed (VaultError, the store's error, SecureFSError "Cannot open|write
    // <path>: <reason>", the binding's error).
    EnvImportReport apply(const EnvImportPlan& plan);

private:
    struct Run;

    // The account an item's reference names, from the run's working list, or a new one
    // (added to the working list and to the report's createdAccounts).
    Account account(Run& run, std::string_view reference) const;

    Store& store;
    Vault& vault;
    std::vector<PlatformManifest> manifests;
};

} // namespace lirm
