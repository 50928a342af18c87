#include "App/Accounts/AccountFolders.hpp"

#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace lirm::AccountFolders {

namespace {

// The account's own folder, or none for an id or platform that cannot name one.
std::optional<std::string> ownFolder(const Account& account) {
    try {
        return LirmPaths::accountDirectory(account.platform, account.id).string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace fs = std::filesystem;

// The folder as the kernel reaches it: a link to another account's folder is that folder.
fs::path realFolder(const fs::path& folder) {
    std::error_code failed;
    fs::path real = fs::weakly_canonical(folder, failed);
    return failed ? folder.lexically_normal() : real;
}

// Strictly below: "/a/b" is inside "/a", "/ab" is not.
bool isInside(const fs::path& inner, const fs::path& outer) {
    const auto [end, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end() && rest != inner.end();
}

// Another account whose login the folder would share: the same folder, one inside it (its
// removal would take that account's files), or, inside the accounts folder, one above it.
// A folder that holds the accounts folder, such as the home folder of a login isolated by
// HOME, is no account's own and shares nothing by holding others.
const Account* sharedLogin(const AppModel& model, const std::string& chosen, const Account& account) {
    const fs::path folder = realFolder(chosen);
    const fs::path root = realFolder(LirmPaths::accountsRoot());
    for (const Account& other : model.accounts()) {
        if (other.id == account.id || other.configDir.empty()) {
            continue;
        }
        const fs::path theirs = realFolder(LirmPaths::absolute(other.configDir, "."));
        const bool holdsAccounts = theirs == root || isInside(root, theirs);
        if (folder == theirs || (isInside(folder, theirs) && !holdsAccounts) ||
            (isInside(theirs, folder) && (folder == root || isInside(folder, root)))) {
            return &other;
        }
    }
    return nullptr;
}

} // namespace

std::filesystem::path makeAccountFolder(const PlatformManifest& platform, const std::string& accountId) {
    // accountDirectory refuses components that would climb out of the platform's folder.
    const std::filesystem::path folder = LirmPaths::accountDirectory(platform.name, accountId);
    SecureFS::makeDirectory(folder.parent_path(), 0700);
    SecureFS::makeDirectory(folder, 0700);
    for (const std::string& name : platform.isolation.subdirectories()) {
        SecureFS::makeDirectory(folder / name, 0700);
    }
    return folder;
}

std::string validatedConfigDir(const AppServices& hub, const std::string& path, const Account& account) {
    const std::string trimmed = Unicode::trimmedWhitespace(path);
    if (trimmed.empty()) {
        throw ServiceError::invalid(std::string(AccountNaming::emptyFolderMessage));
    }
    const std::string folder = LirmPaths::absolute(trimmed, LirmPaths::home().string());
    const AppModel& model = hub.model();

    if (folder == ownFolder(account)) {
        // By exact id: the model's looser lookup could pick another platform's folder layout.
        const auto& manifests = model.manifests();
        if (const auto manifest = manifests.find(account.platform); manifest != manifests.end()) {
            makeAccountFolder(manifest->second, account.id);
        }
    }

    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw ServiceError::invalid(AccountNaming::notAFolderMessage(LirmPaths::tilde(folder)));
    }
    if (const Account* other = sharedLogin(model, folder, account)) {
        throw ServiceError::invalid(AccountNaming::folderTakenMessage(
            other->ref(), LirmPaths::tilde(LirmPaths::absolute(other->configDir, "."))));
    }
    return folder;
}

bool removeLoginFolder(const std::string& configDir) {
    if (configDir.empty()) {
        return false;
    }
    std::string folder;
    std::string root;
    try {
        folder = LirmPaths::absolute(configDir, ".");
        root = LirmPaths::accountsRoot().string() + "/";
    } catch (const std::exception&) {
        return false;
    }
    if (!folder.starts_with(root)) {
        return false;
    }
    // <platform>/<account>, at least: a login folder set to the accounts folder or to a
    // platform's folder would otherwise take every other account's login with it.
    const std::string below = folder.substr(root.size());
    const std::size_t slash = below.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= below.size()) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(folder + "-readonly", ignored);
    return true;
}

} // namespace lirm::AccountFolders
