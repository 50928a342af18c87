#pragma once
// Finds the bindings that govern a command run in a folder: the folder's own
// configuration (its application-side binding, else its `.lirm.toml` file), the folder
// chain from the working folder up to the root, and the chain as layers of kind folder.
// A `.lirm.toml` is read again as soon as lstat shows it changed (device, inode,
// size, modification or change time); an unchanged file's parse is kept with the hash
// of the bytes it came from, never its trust. Every read hashes the bytes it parsed.
// A folder of the chain found without a file costs no lstat on the next walk while the
// folder watch has seen no change that could bring one (FolderWatch).
//
// A file binds nothing until the user has trusted its content (FolderTrust): an
// untrusted file counts as the empty configuration, and the chain carries what it
// would bind so that the user can be asked. Even a trusted file never sets a
// protected variable (ProtectedVariables); such a variable is dropped with a warning.
//
// A `.lirm.toml` is read only when it is a regular file (not a symbolic link), owned
// by the current user or root, not writable by group or others and at most 1 MiB, so
// that a file dropped into a shared or foreign folder cannot choose the user's
// accounts. Any other file counts as a file that failed to read: the empty
// configuration and an error. Variables whose key is no valid variable name, or whose
// value holds a NUL character, and an output whose file name holds a NUL character are
// dropped from a file's or binding's configuration, each with a warning.
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Resolve/Layer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// A `.lirm.toml` whose content the user has not trusted, and what it would bind.
struct UntrustedFile {
    // The file, in standard form.
    std::string path;
    // The folder that holds it.
    std::string folder;
    // The SHA-256 of the content read.
    std::string sha256;
    // unknown (new or changed) or refused.
    FileTrust state = FileTrust::unknown;
    // The configuration the content gives once trusted (what cannot be used already dropped).
    FolderConfig wanted = FolderConfig::empty();
    // What trusting it would still drop, one English sentence each.
    std::vector<std::string> warnings;

    bool operator==(const UntrustedFile&) const = default;
};

// One entry of the folder chain.
struct FolderConfigFile {
    // The folder's path for an application-side binding; the `.lirm.toml` file's own path for a file.
    std::string path;
    // The configuration read (variables that cannot be used already dropped); the empty
    // configuration when the file failed.
    FolderConfig config;
    // Why the file failed to read or to parse ("TOML line <n>: <message>" for a parse
    // failure); absent otherwise.
    std::optional<std::string> error;
    // What was dropped from the configuration, one English sentence each.
    std::vector<std::string> warnings;
    // The SHA-256 of a file's content, when it was read; absent for a binding and for a
    // file that could not be read.
    std::optional<std::string> sha256 = std::nullopt;
    // Set for a file whose content is not trusted; `config` is then the empty one.
    std::optional<UntrustedFile> untrusted = std::nullopt;

    bool operator==(const FolderConfigFile&) const = default;
};

// The folder layers of a working folder and the warnings of its chain, both in chain order.
struct FolderLayers {
    std::vector<Layer> layers;
    std::vector<std::string> warnings;
    // The chain's files that bind nothing for want of the user's trust, in chain order.
    std::vector<UntrustedFile> untrusted;
};

namespace FolderConfigLoader {

// The largest `.lirm.toml` that is read.
inline constexpr std::size_t maxFileSize = std::size_t{1} << 20;

// The folder's application-side binding; else its file's configuration (the empty one
// while its content is not trusted); else the empty one.
FolderConfig own(std::string_view folder);

// The configuration of the folder's `.lirm.toml` (the empty one when it failed or its
// content is not trusted), or absent when nothing exists at that path.
std::optional<FolderConfig> file(std::string_view folder);
// The same for a folder in standard form (FolderBindings::normalizedPath) under the
// generation of the folder watch the caller settled on (FolderWatch::shared().settle(),
// once for many folders): a folder found without a file under that generation costs no
// system call.
std::optional<FolderConfig> file(std::string_view normalizedFolder, std::uint64_t settled);

// Reads and parses one `.lirm.toml`. Never throws: a failure gives the empty
// configuration and the error's description; an untrusted content gives the empty
// configuration and `untrusted`.
FolderConfigFile load(std::string_view filePath);

// Stores the configuration as the folder's application-side binding (store first, then
// memory), even an empty one. Throws the persist hook's error.
void write(const FolderConfig& config, std::string_view folder);

// Writes the configuration's text form to the folder's `.lirm.toml` with mode 0644,
// replacing any file there, and trusts that content: the application wrote it. Throws
// the trust record's or the write's error.
void exportFile(const FolderConfig& config, std::string_view folder);

// The folder chain, outermost folder first: from the working folder (in standard form)
// up to the root, each folder's binding or else its file, stopping after a
// configuration with inherit off, or after looking at stopAt (given in standard form).
std::vector<FolderConfigFile> chain(std::string_view cwd,
                                    std::optional<std::string_view> stopAt = std::nullopt);

// One layer of kind folder per chain entry (source = the entry's path, folder = the
// folder it belongs to). Warnings, each "<path in tilde form>: " followed by the
// entry's error or by one of its warnings; an untrusted file's says that it was skipped
// and why (untrustedWarning).
FolderLayers layers(std::string_view cwd);

// "<~path> is new or changed and not trusted yet, so it is skipped; it is waiting for
// your approval in the Lirm window.", or for a refused content "<~path> is skipped: you
// did not trust this content in Lirm. Lirm asks again when the file changes."
std::string untrustedWarning(const UntrustedFile& file);

} // namespace FolderConfigLoader

} // namespace lirm
