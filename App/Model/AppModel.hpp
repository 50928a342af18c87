#pragma once
// The observable state of the main window and the in-memory copy of the stored
// records that every hub operation reads. The store is the source of truth:
// operations write it first, then call reload() (or noteAudit() for one new
// activity entry). Views watch the change signals; assigning a value equal to
// the current one emits nothing.
//
// reload() reads the store synchronously on the main thread (a large data set
// takes a few milliseconds); nothing here reads the vault. Failures of the
// store show in the banner and are never thrown.
//
// Main thread only. The store and the vault are shared handles so that work
// handed to runInBackground can keep them alive; both are safe on any thread.
#include "App/Model/Route.hpp"
#include "App/Model/SidebarItem.hpp"
#include "LirmCore/Inject/InjectionContext.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Vault/Vault.hpp"

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString banner READ bannerText NOTIFY bannerChanged)
    Q_PROPERTY(bool showPalette READ showPalette WRITE setShowPalette NOTIFY showPaletteChanged)
    Q_PROPERTY(bool showTerminals READ showTerminals WRITE setShowTerminals NOTIFY showTerminalsChanged)

public:
    // The model shows at most this many of the newest activity entries.
    static constexpr std::size_t auditLimit = 300;

    // Stores both handles and loads nothing.
    AppModel(std::shared_ptr<Store> store, std::shared_ptr<Vault> vault, QObject* parent = nullptr);

    Store& store() const { return *store_; }
    Vault& vault() const { return *vault_; }
    const std::shared_ptr<Store>& sharedStore() const { return store_; }
    const std::shared_ptr<Vault>& sharedVault() const { return vault_; }

    const std::vector<Platform>& platforms() const { return platforms_; }
    const std::vector<Account>& accounts() const { return accounts_; }
    const std::vector<Credential>& credentials() const { return credentials_; }
    const std::vector<VarSet>& varsets() const { return varsets_; }
    const std::vector<std::string>& folders() const { return folders_; }
    // Newest first.
    const std::vector<AuditEntry>& audit() const { return audit_; }
    // The shown entry with this id, or nullptr; valid until the list changes.
    const AuditEntry* auditEntry(std::string_view id) const;
    // When the account reference ("platform/name") last ran: the time of the first
    // shown entry that is an "exec" or a "run" naming it. A login or a saved token is
    // no run.
    std::optional<Date> lastRun(std::string_view ref) const;
    const FolderConfig& globalBinding() const { return globalBinding_; }
    const std::optional<SidebarItem>& selection() const { return selection_; }
    const std::optional<std::string>& selectedPlatform() const { return selectedPlatform_; }
    const Route& route() const { return route_; }
    bool showPalette() const { return showPalette_; }
    const std::optional<std::string>& banner() const { return banner_; }
    bool showTerminals() const { return showTerminals_; }
    // The database could not be opened and the hub runs on a store that lives as
    // long as this run: set by the banner that says so, and kept when the banner
    // changes or goes.
    bool storeIsTemporary() const { return storeIsTemporary_; }

    void setFolders(std::vector<std::string> folders);
    void setAudit(std::vector<AuditEntry> audit);
    void setSelection(std::optional<SidebarItem> selection);
    void setSelectedPlatform(std::optional<std::string> platform);
    void setRoute(Route route);
    void setShowPalette(bool show);
    // None hides the banner. The hub's "Could not open the database: <why>. Using a
    // temporary store." marks the store temporary.
    void setBanner(std::optional<std::string> banner);
    void setShowTerminals(bool show);

    // Reads platforms, accounts, credentials, variable sets, folders, the global
    // binding and the newest activity entries, in that order, each assigned
    // before the next read; then points selectedPlatform at the first platform
    // when it names none. The first failing read stops it: what was read stays,
    // the rest keeps its old value, and the banner shows the error. A successful
    // reload leaves the banner as it was.
    void reload();

    // Puts one just-stored entry in place of the one with its id, else in front,
    // keeping at most auditLimit entries.
    void noteAudit(const AuditEntry& entry);

    // By exact id; else the first platform whose id is the text's slug, whose
    // display name matches ignoring case, or that has the text as a binary.
    std::optional<Platform> platform(std::string_view text) const;
    // The accounts of that platform id, in the order of accounts().
    std::vector<Account> accounts(std::string_view platform) const;
    // The account's credentials, in the order of credentials().
    std::vector<Credential> credentials(const Account& account) const;
    std::optional<Account> account(std::string_view id) const;
    // Platform id to manifest; of two platforms with one id the later wins. Valid until
    // the next reload; keep injectionRecords() to hold it longer.
    const std::map<std::string, PlatformManifest>& manifests() const { return records_->manifests(); }
    // The manifests, accounts and credentials as they are now, in one shared snapshot
    // that never changes (a reload that changes them makes a new one): work off the
    // main thread keeps it alive instead of copying the records.
    const std::shared_ptr<const InjectionRecords>& injectionRecords() const { return records_; }
    // The first platform whose binaries hold the text's last path component, so
    // "/usr/bin/gh" and "gh" find the same platform.
    std::optional<PlatformManifest> manifest(std::string_view forBinary) const;

signals:
    void platformsChanged();
    void accountsChanged();
    void credentialsChanged();
    void varsetsChanged();
    void foldersChanged();
    void auditChanged();
    void globalBindingChanged();
    void selectionChanged();
    void selectedPlatformChanged();
    void routeChanged();
    void showPaletteChanged();
    void bannerChanged();
    void showTerminalsChanged();

private:
    QString bannerText() const;
    void countRuns(const AuditEntry& entry) const;
    void forgetRuns(const AuditEntry& entry) const;

    std::shared_ptr<Store> store_;
    std::shared_ptr<Vault> vault_;
    std::vector<Platform> platforms_;
    std::vector<Account> accounts_;
    std::vector<Credential> credentials_;
    std::shared_ptr<const InjectionRecords> records_;
    std::vector<VarSet> varsets_;
    std::vector<std::string> folders_;
    std::vector<AuditEntry> audit_;
    // Per account reference, its first shown run and how many shown runs name it.
    struct Runs {
        Date first;
        std::size_t count = 0;
    };
    mutable std::map<std::string, Runs, std::less<>> runs_;
    mutable bool runsStale_ = true;
    FolderConfig globalBinding_ = FolderConfig::empty();
    std::optional<SidebarItem> selection_ = SidebarItem::platforms;
    std::optional<std::string> selectedPlatform_;
    Route route_ = Route::accounts();
    bool showPalette_ = false;
    std::optional<std::string> banner_;
    bool showTerminals_ = false;
    bool storeIsTemporary_ = false;
};

} // namespace lirm
