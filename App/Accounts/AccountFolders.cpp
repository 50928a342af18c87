#include "App/Accounts/AccountFolders.hpp"

#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <exception>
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
    for (const Account& other : model.accounts()) {
        if (other.id != account.id && LirmPaths::absolute(other.configDir, ".") == folder) {
            throw ServiceError::invalid(
                AccountNaming::folderTakenMessage(other.ref(), LirmPaths::tilde(folder)));
        }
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
