#pragma once
// Finds the bindings that govern a command run in a folder: the folder's own
// configuration (its application-side binding, else its `.lirm.toml` file), the folder
// chain from the working folder up to the root, and the chain as layers of kind folder.
// `.lirm.toml` files are never cached: every call reads them again.
//
// A `.lirm.toml` is read only when it is a regular file (not a symbolic link), owned
// by the current user or root, not writable by group or others and at most 1 MiB, so
// that a file dropped into a shared or foreign folder cannot choose the user's
// accounts. Any other file counts as a file that failed to read: the empty
// configuration and an error. Variables whose key is no valid variable name, or whose
// value holds a NUL character, and an output whose file name holds a NUL character are
// dropped from a file's or binding's configuration, each with a warning.
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Resolve/Layer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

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

    bool operator==(const FolderConfigFile&) const = default;
};

// The folder layers of a working folder and the warnings of its chain, both in chain order.
struct FolderLayers {
    std::vector<Layer> layers;
    std::vector<std::string> warnings;
};

namespace FolderConfigLoader {

// The largest `.lirm.toml` that is read.
inline constexpr std::size_t maxFileSize = std::size_t{1} << 20;

// The folder's application-side binding; else its file's configuration; else the empty one.
FolderConfig own(std::string_view folder);

// The configuration of the folder's `.lirm.toml` (the empty one when it failed), or
// absent when nothing exists at that path.
std::optional<FolderConfig> file(std::string_view folder);

// Reads and parses one `.lirm.toml`. Never throws: a failure gives the empty
// configuration and the error's description.
FolderConfigFile load(std::string_view filePath);

// Stores the configuration as the folder's application-side binding (store first, then
// memory), even an empty one. Throws the persist hook's error.
void write(const FolderConfig& config, std::string_view folder);

// Writes the configuration's text form to the folder's `.lirm.toml` with mode 0644,
// replacing any file there. Throws the write's error.
void exportFile(const FolderConfig& config, std::string_view folder);

// The folder chain, outermost folder first: from the working folder (in standard form)
// up to the root, each folder's binding or else its file, stopping after a
// configuration with inherit off, or after looking at stopAt (given in standard form).
std::vector<FolderConfigFile> chain(std::string_view cwd,
                                    std::optional<std::string_view> stopAt = std::nullopt);

// One layer of kind folder per chain entry (source = the entry's path, folder = the
// folder it belongs to). Warnings, each "<path in tilde form>: " followed by the
// entry's error or by one of its warnings.
FolderLayers layers(std::string_view cwd);

} // namespace FolderConfigLoader

} // namespace lirm
