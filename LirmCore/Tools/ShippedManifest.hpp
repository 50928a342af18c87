#pragma once
// A platform's manifest exactly as the application ships it (the resource folder's
// Manifests), with what only a shipped manifest may say: the command that prints the
// token of a login the CLI keeps in the keyring ("token_command"). A manifest of the
// store, of a backup or one an agent edited never gives that command; the stored
// manifests do not even keep the key.
//
// Read afresh at each call; a file that cannot be read or decoded is left out. Safe from
// any thread (blocking file reads: off the main thread).
#include "LirmCore/Models/PlatformManifest.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lirm::ShippedManifest {

struct Shipped {
    PlatformManifest manifest;
    // The words of "token_command", a text the command's words are split from.
    std::optional<std::string> tokenCommand;
};

// The shipped manifest whose "name" is exactly this one.
std::optional<Shipped> named(std::string_view name);
// The same in another folder (tests).
std::optional<Shipped> named(std::string_view name, const std::filesystem::path& folder);

} // namespace lirm::ShippedManifest
