#pragma once
// The backup document: what carries a user's setup to another computer or back
// after a reinstall. It holds the platforms, the accounts (without any login), the
// global binding, the application-side folder bindings and the variable sets, and no
// secret: credential records are not part of it and the records that are hold no
// secret value (a secret variable never carries its value).
//
// JSON: {"accounts", "exported", "folderBindings", "globalBinding", "platforms",
// "varsets", "version"}; on reading all seven are required, any other key is
// ignored and the version is read but not compared with anything. fromJSON throws
// JSONError.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <string>
#include <vector>

namespace lirm {

struct LirmBackup {
    // The version this build writes.
    static constexpr long long currentVersion = 1;

    long long version = currentVersion;
    Date exported;
    std::vector<Platform> platforms;
    std::vector<Account> accounts;
    FolderConfig globalBinding = FolderConfig::empty();
    // Folder path to its application-side binding.
    std::map<std::string, FolderConfig> folderBindings;
    std::vector<VarSet> varsets;

    Json toJSON() const;
    static LirmBackup fromJSON(const Json& json);
};

} // namespace lirm
