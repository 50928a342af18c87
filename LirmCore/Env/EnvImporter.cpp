#include "LirmCore/Env/EnvImporter.hpp"

#include "LirmCore/Env/DotEnv.hpp"
#include "LirmCore/Env/EnvImport.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/Policy.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lirm {

namespace {

namespace fs = std::filesystem;

struct EnvFile {
    std::string text;
    // Of the file a symbolic link finally names, which is the file the rewrite replaces:
    // the rewrite happens only while it is still this version.
    SecureFS::FileVersion version;
};

[[noreturn]] void cannotRead(const std::string& path, const std::string& reason) {
    throw Error("Cannot read " + path + ": " + reason);
}

EnvFile readEnvFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        throw SecureFSError::invalidPath(path);
    }
    // Non-blocking, so that a FIFO under an env file's name cannot hang the import.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        cannotRead(path, std::system_category().message(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        cannotRead(path, std::system_category().message(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        cannotRead(path, "not a regular file");
    }
    EnvFile file;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            cannotRead(path, std::system_category().message(errno));
        }
        if (count == 0) {
            break;
        }
        file.text.append(buffer, static_cast<std::size_t>(count));
    }
    if (!Unicode::isValidUTF8(file.text)) {
        cannotRead(path, "not UTF-8 text");
    }
    // Taken after the read, so that a save landing during it shows as a change.
    if (::fstat(fd, &info) != 0) {
        cannotRead(path, std::system_category().message(errno));
    }
    file.version = SecureFS::FileVersion::of(info, file.text);
    return file;
}

// A value that already points into the system was imported before (a plan made before an
// earlier import of the same file still names its key); storing the reference as a token
// or a variable would put it in place of the real value.
bool isReference(std::string_view value) {
    return value.starts_with("lirm://");
}

// Account names end up in references ("platform/name:kind") and in command lines.
bool isUsableAccountName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char32_t c : Unicode::codePoints(name)) {
        if (c == U'/' || c == U':' || c < 0x20 || c == 0x7f || Unicode::isWhitespace(c)) {
            return false;
        }
    }
    return true;
}

// The name a new account gets when nothing identifies it yet: "main" for a platform's
// first account, "account" otherwise, with "-2", "-3", … until no name of the platform
// equals it without regard to case.
std::string suggestedName(const std::vector<std::string>& existing) {
    std::set<std::string> taken;
    for (const std::string& name : existing) {
        taken.insert(Unicode::lowercased(name));
    }
    const std::string base = existing.empty() ? "main" : "account";
    std::string name = base;
    for (int suffix = 2; taken.count(Unicode::lowercased(name)) != 0; ++suffix) {
        name = base + "-" + std::to_string(suffix);
    }
    return name;
}

void noteChange(std::vector<std::string>& changed, const std::string& id) {
    if (std::find(changed.begin(), changed.end(), id) == changed.end()) {
        changed.push_back(id);
    }
}

// A rewrite changes the replaced entries and nothing else, as this parser reads the result:
// a quote left open above a replaced line (GREETING="Hello) may close on a quote further
// down once that line lost its own, and then swallow the lines between, for every reader.
void refuseChangedReading(const std::string& file, std::string_view before, std::string_view after,
                          const std::map<std::string, std::optional<std::string>>& edits) {
    std::vector<std::pair<std::string, std::string>> kept;
    std::vector<std::string> replacedInOrder;
    std::map<std::string, std::size_t> occurrences;
    for (const DotEnvEntry& entry : DotEnv::parse(before)) {
        if (edits.contains(entry.key)) {
            if (occurrences[entry.key]++ == 0) {
                replacedInOrder.push_back(entry.key);
            }
        } else {
            kept.emplace_back(entry.key, entry.value);
        }
    }
    std::vector<std::pair<std::string, std::string>> keptAfter;
    std::map<std::string, std::vector<std::string>> replacedAfter;
    for (const DotEnvEntry& entry : DotEnv::parse(after)) {
        if (edits.contains(entry.key)) {
            replacedAfter[entry.key].push_back(entry.value);
        } else {
            keptAfter.emplace_back(entry.key, entry.value);
        }
    }
    auto readsAsEdited = [&](const std::string& key) {
        const std::optional<std::string>& replacement = edits.at(key);
        const auto found = replacedAfter.find(key);
        if (!replacement) {
            return found == replacedAfter.end();
        }
        // Each line of the key is replaced by one of its own.
        return found != replacedAfter.end() &&
               found->second == std::vector<std::string>(occurrences[key], *replacement);
    };
    std::optional<std::string> named;
    for (const std::string& key : replacedInOrder) {
        if (!readsAsEdited(key)) {
            named = key;
            break;
        }
    }
    if (!named && keptAfter == kept) {
        return;
    }
    const std::string key = named                     ? *named
                            : replacedInOrder.empty() ? std::string("a replaced key")
                                                      : replacedInOrder.front();
    throw Error(LirmPaths::tilde(file) + ": an unclosed quote above " + key +
                " would change how later lines read; nothing was imported. Close the quote and run the "
                "import again.");
}

template <class Record> void removeID(std::vector<Record>& list, const std::string& id) {
    std::erase_if(list, [&](const Record& record) { return record.id == id; });
}

template <class Record> std::map<std::string, Record> byID(const std::vector<Record>& list) {
    std::map<std::string, Record> out;
    for (const Record& record : list) {
        out.emplace(record.id, record);
    }
    return out;
}

template <class Record> const Record& recordWithID(const std::vector<Record>& list, const std::string& id) {
    return *std::find_if(list.begin(), list.end(), [&](const Record& record) { return record.id == id; });
}

// Compensating steps of the writes done so far, run newest first when a later write
// fails. A step that fails itself is passed over: the error worth reporting is the one
// that stopped the import.
class Undo {
public:
    void add(std::function<void()> step) { steps.push_back(std::move(step)); }
    void run() noexcept {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            try {
                (*step)();
            } catch (...) {
            }
        }
        steps.clear();
    }

private:
    std::vector<std::function<void()>> steps;
};

} // namespace

// Everything one apply works out before it writes anything.
struct EnvImporter::Run {
    struct SecretWrite {
        std::string key;
        std::string value;
        // The key belongs to a record made in this run, so the vault cannot hold it yet.
        bool fresh;
    };

    std::string file;
    std::string folder;
    EnvFile source;
    Date now;
    std::map<std::string, std::string> values;
    std::set<std::string> conflicting;

    std::vector<Account> accounts;
    std::vector<Credential> credentials;
    std::vector<VarSet> sets;
    // As the store held them at the start, to put back when the import is undone.
    std::map<std::string, Account> storedAccounts;
    std::map<std::string, Credential> storedCredentials;
    std::map<std::string, VarSet> storedSets;
    // Ids of the records to save, in order of their first change.
    std::vector<std::string> changedAccounts;
    std::vector<std::string> changedCredentials;
    std::vector<std::string> changedSets;

    std::vector<SecretWrite> secrets;
    std::vector<fs::path> newFolders;
    // Platform → id of the account this run made for "<platform>/new".
    std::map<std::string, std::string> newAccountFor;

    std::map<std::string, std::optional<std::string>> edits;
    std::map<std::string, std::string> bound;
    std::vector<std::string> usedSets;
    EnvImportReport report;

    void writeSecret(std::string key, std::string value, bool isFresh) {
        for (SecretWrite& write : secrets) {
            if (write.key == key) {
                write.value = std::move(value);
                return;
            }
        }
        secrets.push_back(SecretWrite{std::move(key), std::move(value), isFresh});
    }

    void putAccount(const Account& account) {
        auto slot = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return a.id == account.id; });
        if (slot != accounts.end()) {
            *slot = account;
        } else {
            accounts.push_back(account);
        }
        noteChange(changedAccounts, account.id);
    }

    void bind(const Account& account) { bound[account.platform] = account.name; }

    void useSet(const std::string& name) {
        if (std::find(usedSets.begin(), usedSets.end(), name) == usedSets.end()) {
            usedSets.push_back(name);
        }
    }
};

EnvImporter::EnvImporter(Store& store, Vault& vault, std::vector<PlatformManifest> manifests)
    : store(store), vault(vault), manifests(std::move(manifests)) {}

Account EnvImporter::account(Run& run, std::string_view reference) const {
    if (std::optional<Account> found = AccountLookup::find(reference, run.accounts)) {
        return *found;
    }
    const std::optional<AccountRef> ref = AccountRef::parse(reference);
    if (!ref) {
        throw StoreError::notFound("account " + std::string(reference));
    }
    const bool known = std::any_of(manifests.begin(), manifests.end(),
                                   [&](const PlatformManifest& m) { return m.name == ref->platform; });
    if (!known) {
        throw StoreError::notFound("platform " + ref->platform);
    }
    const bool asksForNew = ref->account == "new";
    std::string name;
    if (asksForNew) {
        // The default plan sends every entry of a platform it cannot place to
        // "<platform>/new"; they are one login's token and settings, so one account.
        if (auto made = run.newAccountFor.find(ref->platform); made != run.newAccountFor.end()) {
            return recordWithID(run.accounts, made->second);
        }
        std::vector<std::string> names;
        for (const Account& account : run.accounts) {
            if (account.platform == ref->platform) {
                names.push_back(account.name);
            }
        }
        name = suggestedName(names);
    } else {
        name = ref->account;
        if (!isUsableAccountName(name)) {
            throw Error("Account names cannot contain spaces, / or :.");
        }
    }
    const std::string id = Hashing::uuid();
    const fs::path folder = LirmPaths::accountDirectory(ref->platform, id);
    Account created{
        id,
        ref->platform,
        name,
        std::nullopt,
        {},
        std::nullopt,
        {},
        true,
        false,
        folder.string(),
        Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
        AccountStatus::unverified,
        run.now,
        std::nullopt,
    };
    run.newFolders.push_back(folder);
    run.putAccount(created);
    run.report.createdAccounts.push_back(created.platform + "/" + created.name);
    if (asksForNew) {
        run.newAccountFor[ref->platform] = id;
    }
    return created;
}

EnvImportReport EnvImporter::apply(const EnvImportPlan& plan) {
    // From the read of the file to its rewrite: an import that overlapped another into
    // the same store would decide from accounts and a file the other is about to change.
    const std::unique_lock serialised = store.lockUpdates();
    Run run;
    run.file = plan.file;
    run.folder = fs::path(plan.file).parent_path().string();
    run.source = readEnvFile(plan.file);
    // Whole seconds, as the store keeps dates, so that what is put back on undo and what
    // is saved read back the same.
    run.now = JSONCoding::truncatedToSeconds(std::chrono::system_clock::now());

    std::map<std::string, std::set<std::string>> seen;
    for (DotEnvEntry& entry : DotEnv::parse(run.source.text)) {
        seen[entry.key].insert(entry.value);
        run.values[entry.key] = std::move(entry.value);
    }
    for (const auto& [key, distinct] : seen) {
        if (distinct.size() > 1) {
            run.conflicting.insert(key);
        }
    }

    run.report.file = plan.file;
    run.accounts = store.accounts();
    run.credentials = store.credentials();
    run.sets = store.varsets();
    run.storedAccounts = byID(run.accounts);
    run.storedCredentials = byID(run.credentials);
    run.storedSets = byID(run.sets);

    auto manifestFor = [&](const std::string& platform) -> const PlatformManifest* {
        auto found = std::find_if(manifests.begin(), manifests.end(),
                                  [&](const PlatformManifest& m) { return m.name == platform; });
        return found == manifests.end() ? nullptr : &*found;
    };
    auto roleFor = [&](const Account& account, const std::string& key, std::string fallback) {
        if (const PlatformManifest* manifest = manifestFor(account.platform)) {
            if (std::optional<std::string> role = manifest->role(key)) {
                return *role;
            }
        }
        return fallback;
    };

    std::set<std::string> warned;
    for (const ImportItem& item : plan.items) {
        const auto found = run.values.find(item.key);
        if (found == run.values.end() || item.action == ImportAction::skip || isReference(found->second)) {
            run.report.skipped.push_back(item.key);
            continue;
        }
        if (run.conflicting.count(item.key) != 0) {
            // Storing one of the values and pointing every line at it would lose the others.
            run.report.skipped.push_back(item.key);
            if (warned.insert(item.key).second) {
                run.report.warnings.push_back(item.key +
                                              " is set more than once with different values, so it was "
                                              "not imported and its lines were left as they are.");
            }
            continue;
        }
        const std::string& value = found->second;

        switch (item.action) {
        case ImportAction::skip:
            break;

        case ImportAction::varset: {
            const std::string name = item.varset.value_or("imported");
            std::optional<VarSet> existing = VarSet::find(name, run.sets);
            VarSet set = existing ? std::move(*existing) : VarSet{Hashing::uuid(), name, {}, {}, run.now};
            if (item.secret.value_or(false)) {
                run.writeSecret(set.vaultKey(item.key), value, run.storedSets.count(set.id) == 0);
                set.upsert(Var(item.key, VarKind::secret));
            } else {
                set.upsert(Var(item.key, VarKind::config, value));
            }
            removeID(run.sets, set.id);
            run.sets.push_back(set);
            noteChange(run.changedSets, set.id);
            run.report.imported.push_back(item.key);
            run.report.varset = set.name;
            run.edits[item.key] = EnvImport::varURI(set.name, item.key);
            run.useSet(set.name);
            break;
        }

        case ImportAction::field: {
            if (!item.account) {
                run.report.skipped.push_back(item.key);
                break;
            }
            Account owner = account(run, *item.account);
            const std::string role = roleFor(owner, item.key, Unicode::lowercased(item.key));
            owner.fields[role] = value;
            run.putAccount(owner);
            run.report.imported.push_back(item.key);
            run.edits[item.key] = "${" + owner.platform + "/" + owner.name + "." + role + "}";
            run.bind(owner);
            break;
        }

        case ImportAction::credential: {
            if (!item.account) {
                run.report.skipped.push_back(item.key);
                break;
            }
            const Account owner = account(run, *item.account);
            const std::string role = roleFor(owner, item.key, "token");
            const std::string kind = item.kind.value_or(std::string(Credential::full));
            const std::string fingerprint = Hashing::fingerprint(value);

            auto holder = std::find_if(run.credentials.begin(), run.credentials.end(),
                                       [&](const Credential& c) { return c.fingerprint == fingerprint; });
            if (holder != run.credentials.end()) {
                auto holderAccount =
                    std::find_if(run.accounts.begin(), run.accounts.end(),
                                 [&](const Account& a) { return a.id == holder->accountId; });
                const bool exists = holderAccount != run.accounts.end();
                run.report.reused.push_back(
                    item.key + " → existing credential of " +
                    (exists ? holderAccount->platform + "/" + holderAccount->name : "?"));
                if (exists) {
                    run.edits[item.key] = EnvImport::credentialURI(holderAccount->ref(), holder->kind);
                    run.bind(*holderAccount);
                }
                break;
            }

            auto same =
                std::find_if(run.credentials.begin(), run.credentials.end(), [&](const Credential& c) {
                    return c.accountId == owner.id && c.kind == kind && c.role == role;
                });
            Credential credential = same != run.credentials.end()
                                        ? *same
                                        : Credential{Hashing::uuid(),
                                                     owner.id,
                                                     kind,
                                                     role,
                                                     fingerprint,
                                                     "imported from " + LirmPaths::tilde(plan.file),
                                                     run.now,
                                                     std::nullopt};
            credential.fingerprint = fingerprint;
            run.writeSecret(credential.vaultKey(), value, run.storedCredentials.count(credential.id) == 0);
            removeID(run.credentials, credential.id);
            run.credentials.push_back(credential);
            noteChange(run.changedCredentials, credential.id);
            run.report.imported.push_back(item.key);
            run.edits[item.key] = EnvImport::credentialURI(owner.ref(), kind);
            run.bind(owner);
            break;
        }
        }
    }

    const bool rewrite = plan.rewrite != RewriteMode::keep && !run.edits.empty();
    const bool bindFolder = plan.bindFolder && (!run.bound.empty() || !run.usedSets.empty());
    std::string rewritten;
    if (rewrite) {
        if (plan.rewrite == RewriteMode::remove) {
            for (auto& [key, replacement] : run.edits) {
                replacement.reset();
            }
        }
        rewritten = DotEnv::rewrite(run.source.text, run.edits);
        // Before anything is written: a file that would read differently is no import.
        refuseChangedReading(plan.file, run.source.text, rewritten, run.edits);
    }

    // The writes, ordered so that the env file is replaced last: until that one rename
    // every earlier write can still be undone, and after it nothing is left to fail.
    Undo undo;
    try {
        for (const fs::path& folder : run.newFolders) {
            SecureFS::makeDirectory(folder, 0700);
            undo.add([folder] {
                std::error_code ignored;
                fs::remove(folder, ignored);
            });
        }

        // Before any record, so that a keyring failure leaves the store as it was.
        for (const Run::SecretWrite& secret : run.secrets) {
            // A key of an existing record may hold the value an earlier import stored;
            // undoing this run puts that value back.
            std::optional<std::string> previous = secret.fresh ? std::nullopt : vault.read(secret.key);
            vault.write(secret.key, secret.value);
            undo.add([this, key = secret.key, previous = std::move(previous)] {
                if (previous) {
                    vault.write(key, *previous);
                } else {
                    vault.remove(key);
                }
            });
        }

        for (const std::string& id : run.changedAccounts) {
            store.saveAccount(recordWithID(run.accounts, id));
            auto stored = run.storedAccounts.find(id);
            undo.add([this, id,
                      previous = stored == run.storedAccounts.end()
                                     ? std::nullopt
                                     : std::optional<Account>(stored->second)] {
                if (previous) {
                    store.saveAccount(*previous);
                } else {
                    store.deleteAccount(id);
                }
            });
        }
        for (const std::string& id : run.changedCredentials) {
            store.saveCredential(recordWithID(run.credentials, id));
            auto stored = run.storedCredentials.find(id);
            undo.add([this, id,
                      previous = stored == run.storedCredentials.end()
                                     ? std::nullopt
                                     : std::optional<Credential>(stored->second)] {
                if (previous) {
                    store.saveCredential(*previous);
                } else {
                    store.deleteCredential(id);
                }
            });
        }
        for (const std::string& id : run.changedSets) {
            store.saveVarSet(recordWithID(run.sets, id));
            auto stored = run.storedSets.find(id);
            undo.add([this, id,
                      previous = stored == run.storedSets.end() ? std::nullopt
                                                                : std::optional<VarSet>(stored->second)] {
                if (previous) {
                    store.saveVarSet(*previous);
                } else {
                    store.deleteVarSet(id);
                }
            });
        }

        if (bindFolder) {
            FolderBindings& bindings = FolderBindings::shared();
            const std::optional<FolderConfig> before = bindings.get(run.folder);
            FolderConfig config = FolderConfigLoader::own(run.folder);
            // A platform the folder binds already keeps its account.
            for (const auto& [platform, name] : run.bound) {
                config.accounts.try_emplace(platform, name);
            }
            for (const std::string& name : run.usedSets) {
                if (std::find(config.varsets.begin(), config.varsets.end(), name) == config.varsets.end()) {
                    config.varsets.push_back(name);
                }
            }
            bindings.set(run.folder, config);
            undo.add([&bindings, folder = run.folder, before] { bindings.set(folder, before); });
            const std::vector<std::string> remembered = store.folders();
            const bool known =
                std::find(remembered.begin(), remembered.end(), run.folder) != remembered.end();
            store.addFolder(run.folder);
            if (!known) {
                undo.add([this, folder = run.folder] { store.removeFolder(folder); });
            }
            run.report.folderBinding = run.folder;
        }

        if (rewrite) {
            const std::string backup = plan.file + ".lirm-backup";
            // On the disk before the rewrite, since it then holds the only copy of the values.
            if (SecureFS::createExclusive(run.source.text, backup, 0600)) {
                undo.add([backup] { ::unlink(backup.c_str()); });
                run.report.warnings.push_back("Backup saved to " + LirmPaths::tilde(backup) +
                                              ". Delete it once you are happy.");
            } else {
                // An existing file is the backup of the first import, which stays as it is.
                // Anything else (a link, a folder) is no backup: the user would be told of
                // one they do not have. The backup is never written through a link.
                struct stat info {};
                if (::lstat(backup.c_str(), &info) != 0) {
                    throw SecureFSError::open(backup, errno);
                }
                if (!S_ISREG(info.st_mode)) {
                    throw SecureFSError::open(backup, EEXIST);
                }
            }

            try {
                // The values it still holds are the user's own: private, as a backup is.
                SecureFS::replaceIfUnchanged(rewritten, plan.file, 0600, run.source.version);
            } catch (const SecureFSError& failure) {
                if (failure.kind() != SecureFSError::Kind::changed) {
                    throw;
                }
                // The rewrite was made from the text read at the start; putting it in
                // place would throw the user's edit away.
                throw Error(LirmPaths::tilde(plan.file) +
                            " changed while importing; nothing was imported. Run the import again.");
            }
            run.report.rewritten = true;
        }
    } catch (...) {
        undo.run();
        throw;
    }
    return std::move(run.report);
}

} // namespace lirm
