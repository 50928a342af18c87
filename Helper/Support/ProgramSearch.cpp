/*
 * Walks a PATH value from left to right and returns the first runnable file whose folder is not
 * the shim folder. The shim folder is known by its texts and by device and inode, so another
 * spelling of it is skipped too.
 */
#include "Helper/Support/ProgramSearch.hpp"

#include "LirmCore/Support/Paths.hpp"

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace lirm::ProgramSearch {

namespace {

constexpr std::string_view defaultPath = "/usr/local/bin:/usr/bin:/bin";

// stat follows links, so a link to a program counts. The regular-file test is needed because
// folders usually pass the X_OK check as well.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class ShimFolder {
public:
    // If the folder cannot be read, exists_ stays false and names() compares texts only, never the
    // zero device and inode.
    ShimFolder() : path_(LirmPaths::shimDirectory().string()), pathText_(LirmPaths::shimDirectoryForPATH()) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) == 0) {
            device_ = info.st_dev;
            inode_ = info.st_ino;
            exists_ = true;
        }
    }

    // Goes from the cheapest test to the dearest. For a folder /a/b, the entry "/a/./b" matches
    // once normalized, but "/a/b/" keeps its trailing slash and is matched by device and inode.
    bool names(std::string_view entry) const {
        if (entry == path_ || entry == pathText_) {
            return true;
        }
        if (!entry.empty() &&
            std::filesystem::path(entry).lexically_normal() == std::filesystem::path(path_)) {
            return true;
        }
        // The same folder reached through a link or a relative entry.
        struct stat info {};
        return exists_ && ::stat(std::string(entry.empty() ? "." : entry).c_str(), &info) == 0 &&
               info.st_dev == device_ && info.st_ino == inode_;
    }

private:
    std::string path_;
    std::string pathText_;
    bool exists_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace

std::optional<std::string> find(std::string_view name, const std::optional<std::string>& pathValue) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        return std::string(name);
    }
    // Most entries hold no such program: the candidate's stat comes first, and only
    // an entry that has one is compared with the shim folder, read at that first need.
    std::optional<ShimFolder> shims;
    // A PATH that is set but empty does not get the default: it is one empty entry, the working
    // folder.
    std::string_view folders = pathValue ? std::string_view(*pathValue) : defaultPath;
    for (;;) {
        const std::size_t colon = folders.find(':');
        const std::string_view entry = folders.substr(0, colon);
        std::string candidate =
            entry.empty() ? std::string(name) : std::string(entry) + "/" + std::string(name);
        if (isExecutableFile(candidate)) {
            if (!shims) {
                shims.emplace();
            }
            if (!shims->names(entry)) {
                // The prefix makes a hit in the working folder a path: "tool" is returned as
                // "./tool".
                return entry.empty() ? "./" + candidate : candidate;
            }
        }
        // Tested after the lookup, so the last entry is searched too. "/a:" gives "/a" and then an
        // empty entry.
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        folders.remove_prefix(colon + 1);
    }
}

} // namespace lirm::ProgramSearch
