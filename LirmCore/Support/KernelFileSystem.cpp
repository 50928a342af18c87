/*
 * Asks statfs for the type number of the file system a folder lies on and looks it up in a fixed
 * table. One number, tmpfs's, is not enough by itself, and only for that one does nameOf go on to
 * read the process's mount table. A failed call and an unlisted type both end as no name, so a
 * caller cannot tell an unreadable folder from an ordinary one.
 */
#include "LirmCore/Support/KernelFileSystem.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <utility>

namespace lirm::KernelFileSystem {

namespace {

// The magic numbers of <linux/magic.h>, written out: that header is not on every build host.
constexpr std::pair<unsigned long, const char*> kernelTypes[] = {
    {0x9fa0, "proc"},
    {0x62656572, "sysfs"},
    {0x1cd1, "devpts"},
    {0x27e0eb, "cgroup"},
    {0x63677270, "cgroup2"},
    {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},
    {0x73636673, "securityfs"},
    {0xcafe4a11, "bpf"},
    {0x6165676c, "pstore"},
    {0xde5e81e4, "efivarfs"},
    {0x62656570, "configfs"},
    {0x65735543, "fusectl"},
    {0xf97cff8c, "selinuxfs"},
    {0x19800202, "mqueue"},
    {0x42494e4d, "binfmt_misc"},
};
constexpr unsigned long tmpfsType = 0x01021994;

// devtmpfs reports tmpfs's type: the mount table's entry of the folder's device tells them
// apart. Fields: id, parent, major:minor, root, mount point, options..., "-", type, ...
bool onDevtmpfs(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return false;
    }
    // Built in the form of mountinfo's third field: major 0 and minor 5 give "0:5".
    const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != device) {
            continue;
        }
        // The number of optional fields before the "-" varies, so the type is found from the
        // separator and not by counting. The compared text includes the space after the type, so a
        // longer type name does not match.
        const std::size_t separator = line.find(" - ");
        if (separator != std::string::npos && line.compare(separator + 3, 9, "devtmpfs ") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> nameOf(const std::filesystem::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Where f_type is a signed 32-bit number, a value such as 0xcafe4a11 arrives negative; the
    // cast brings it back to the table's form.
    const auto type = static_cast<unsigned long>(info.f_type);
    for (const auto& [magic, name] : kernelTypes) {
        if (type == magic) {
            return std::string(name);
        }
    }
    if (type == tmpfsType && onDevtmpfs(folder)) {
        return std::string("devtmpfs");
    }
    return std::nullopt;
}

} // namespace lirm::KernelFileSystem
