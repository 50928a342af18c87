#pragma once
// Trusts the current content of a `.lirm.toml` in a store's trust record, as the user
// would have done in the window, for fixtures that seed a store before a hub reads it
// (a hub takes the record from its store when it is built).
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Store/Store.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lirm::test {

inline void trustFolderFile(Store& store, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    FolderTrustRecord record =
        store.setting<FolderTrustRecord>(FolderTrust::settingKey).value_or(FolderTrustRecord{});
    record.trusted.insert_or_assign(FolderTrust::key(file.string()), FolderTrust::contentHash(text.str()));
    store.setSetting(FolderTrust::settingKey, record);
}

} // namespace lirm::test
