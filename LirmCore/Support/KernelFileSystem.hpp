#pragma once
// Folders of the kernel's own file systems (proc, sysfs, devtmpfs, cgroup, debugfs and the
// like): they hold no project, and nothing Lirm keeps for a folder belongs there. Told by
// the file system's type, not by the path, so that a bind mount or a link leads to the same
// answer; tmpfs folders (/tmp, /run/user) are ordinary folders.
#include <filesystem>
#include <optional>
#include <string>

namespace lirm::KernelFileSystem {

// The file system's name ("proc", "sysfs", "devtmpfs", ...) when the folder lies on one of
// the kernel's; none for any other folder, and for one whose type cannot be read.
std::optional<std::string> nameOf(const std::filesystem::path& folder);

} // namespace lirm::KernelFileSystem
