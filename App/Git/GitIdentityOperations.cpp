#include "App/Git/GitIdentityOperations.hpp"

#include "App/Model/AppServices.hpp"
#include "LirmCore/Git/GitConfig.hpp"
#include "LirmCore/Git/GitIdentity.hpp"
#include "LirmCore/Git/UserGitConfig.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

namespace lirm::GitIdentityOperations {

namespace {

namespace fs = std::filesystem;

struct AccountFile {
    std::string folder;
    fs::path file;
    std::string text;
};

// The first non-empty piece of "name", "name:kind" or ":name".
std::string accountName(const std::string& value) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) {
        return value;
    }
    std::string head = value.substr(0, colon);
    return head.empty() ? value.substr(colon + 1) : head;
}

// The id becomes a file name in the git folder; an id from an imported backup must not
// reach outside it.
bool isPlainFileName(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

std::string accountContext(const Account& account) {
    return "Git identity of " + account.ref();
}

std::vector<AccountFile> accountFiles(AppServices& hub, const CredentialHelperSource& credentialHelper,
                                      const fs::path& gitFolder) {
    std::vector<AccountFile> files;
    for (const GitBinding& binding : gitBindings(hub)) {
        const Account& account = binding.account;
        const GitIdentity identity(account.fields,
                                   credentialHelper ? credentialHelper(account) : std::nullopt);
        if (identity.isEmpty()) {
            continue;
        }
        if (!isPlainFileName(account.id)) {
            throw ServiceError::invalid(accountContext(account) + ": its id cannot name a file.");
        }
        try {
            files.push_back({binding.folder, gitFolder / (account.id + ".gitconfig"),
                             identity.configFile("lirm: " + account.ref())});
        } catch (const GitConfigError& error) {
            throw error.within(accountContext(account));
        }
    }
    return files;
}

std::string managedBlock(const std::vector<AccountFile>& files, std::vector<GitConfig::Include>& includes) {
    for (const AccountFile& file : files) {
        GitConfig::Include include{file.folder, file.file.string()};
        try {
            (void)GitConfig::block({include});
        } catch (const GitConfigError& error) {
            throw error.within("Git identity of " + LirmPaths::tilde(file.folder));
        }
        includes.push_back(std::move(include));
    }
    return GitConfig::block(includes);
}

void removeStaleFiles(const fs::path& gitFolder, const std::set<std::string>& recorded) {
    std::error_code error;
    fs::directory_iterator entries(gitFolder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.ends_with(".gitconfig") && !recorded.contains(name)) {
            std::error_code ignored;
            fs::remove(entries->path(), ignored);
        }
    }
}

} // namespace

bool isGitHub(const AppServices& hub, const Account& account) {
    if (const auto platform = hub.model().platform(account.platform)) {
        const auto& binaries = platform->manifest.binaries;
        return std::find(binaries.begin(), binaries.end(), "gh") != binaries.end();
    }
    return account.platform == "github";
}

std::vector<GitBinding> gitBindings(const AppServices& hub) {
    const AppModel& model = hub.model();
    std::vector<GitBinding> bindings;
    for (const std::string& folder : model.folders()) {
        const FolderConfig config = FolderConfigLoader::own(folder);
        for (const auto& [platform, value] : config.accounts) {
            const auto account = AccountLookup::find(accountName(value), model.accounts(), platform);
            if (account && isGitHub(hub, *account)) {
                bindings.push_back({folder, *account});
                break;
            }
        }
    }
    std::stable_sort(bindings.begin(), bindings.end(), [](const GitBinding& a, const GitBinding& b) {
        return Unicode::characterCount(a.folder) < Unicode::characterCount(b.folder);
    });
    return bindings;
}

void writeGitIdentities(AppServices& hub) {
    writeGitIdentities(hub, {});
}

void writeGitIdentitiesShowingErrors(AppServices& hub) {
    try {
        writeGitIdentities(hub);
    } catch (const std::exception& error) {
        hub.model().setBanner(error.what());
    }
}

void writeGitIdentities(AppServices& hub, const CredentialHelperSource& credentialHelper) {
    // Every text is made and every check done before the first write, so that a refusal
    // leaves all files as they were.
    const fs::path gitFolder = LirmPaths::support() / "git";
    const std::vector<AccountFile> files = accountFiles(hub, credentialHelper, gitFolder);
    std::vector<GitConfig::Include> includes;
    const std::string block = managedBlock(files, includes);

    const UserGitConfig user = UserGitConfig::read(LirmPaths::home() / ".gitconfig");
    std::string next;
    try {
        next = GitConfig::replaceBlock(user.text(), block);
    } catch (const GitConfigError& error) {
        throw error.within(LirmPaths::tilde(user.file().string()));
    }

    std::set<std::string> recorded;
    if (!files.empty()) {
        SecureFS::makeDirectory(gitFolder, 0700);
    }
    for (const AccountFile& file : files) {
        // Two folders of one account share its file.
        if (!recorded.insert(file.file.filename().string()).second) {
            continue;
        }
        if (SecureFS::readText(file.file) != file.text) {
            // Atomic: git may be reading the include while it is rewritten.
            SecureFS::write(file.text, file.file, 0600);
        }
    }
    removeStaleFiles(gitFolder, recorded);

    if (next == user.text()) {
        return;
    }
    user.replace(next, LirmPaths::home() / ".gitconfig.lirm-backup");
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         Caller::user,
                         "git.identities",
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         std::nullopt,
                         "ok",
                         std::nullopt,
                         std::to_string(includes.size()) + " folder(s) in " +
                             LirmPaths::tilde(user.file().string()),
                         std::nullopt});
}

} // namespace lirm::GitIdentityOperations
