#pragma once
// A made-up home for pictures of the window: platforms, accounts, variable sets,
// project folders and activity read from a JSON file and saved through the store
// API. The file (tests/fixtures/demo-home/home.json) holds
//   "platforms": platform manifests in their own form,
//   "accounts":  {"id", "platform", "name", "identity"?, "alias"?, "default"?, "enabled"?, "status"?},
//   "varsets":   {"id", "name", "vars": {key: value}} (plain values),
//   "folders":   paths, "~/" meaning `home`,
//   "bindings"?: {path: a folder binding in its JSON form, plus "ownSet"?: the id of the
//                folder's own variable set},
//   "activity":  {"minutesAgo", "caller", "action", "decision", "command"?, "cwd"?, "accounts"?, "agent"?,
//                "exitCode"?, "detail"?}.
// Account folders go under `support`/accounts. Throws JSONError or StoreError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <filesystem>

namespace lirm {

class Store;

namespace DemoHome {

void seed(Store& store, const std::filesystem::path& file, const std::filesystem::path& home,
          const std::filesystem::path& support, Date now);

} // namespace DemoHome

} // namespace lirm
