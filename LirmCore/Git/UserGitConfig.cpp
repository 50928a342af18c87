/*
 * Follows a path through its symbolic links, loads the regular file at the end, and later puts new
 * text there on condition that the file is still the one loaded. read() stores the resolved path,
 * the mode bits and the version (content with file status) in the object, and replace() relies on
 * them, so it belongs after read() on the same object. A missing file leads replace() to exclusive
 * creation; an existing one leads to a backup and then a conditional replacement.
 */
#include "LirmCore/Git/UserGitConfig.hpp"

#include "LirmCore/Git/GitConfigError.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lirm {

namespace {

namespace fs = std::filesystem;

constexpr mode_t permissionBits = 07777;

// Links are followed by hand so that a link to a missing file still yields the path it names,
// which replace() can then create.
fs::path finalTarget(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return current;
            }
            throw SecureFSError::open(path.native(), errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        // One byte more than the link's reported length: a 12-byte target gets 13 bytes. A result
        // that fills the buffer may be cut short, so the loop below doubles it and reads again.
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length;
        while ((length = ::readlink(current.c_str(), buffer.data(), buffer.size())) ==
               static_cast<ssize_t>(buffer.size())) {
            buffer.resize(buffer.size() * 2);
        }
        if (length < 0) {
            throw SecureFSError::open(path.native(), errno);
        }
        const fs::path target(std::string(buffer.data(), static_cast<std::size_t>(length)));
        // A relative target counts from the link's own folder: /home/u/.gitconfig pointing to
        // dots/git gives /home/u/dots/git.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    // Forty links without reaching an end are treated as a loop.
    throw SecureFSError::open(path.native(), ELOOP);
}

// The umask cannot be read without changing it, which would race with other threads;
// the kernel shows it in the process status instead.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            try {
                // The value is octal: "0022" gives 022, so a new file gets 0666 & ~022 = 0644.
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 022;
}

// Staged under a hidden name and linked into place, so that the backup appears whole
// or not at all, and never over a file that appeared meanwhile.
void writeBackupOnce(const std::string& text, const fs::path& backup, mode_t mode) {
    struct stat info {};
    if (::lstat(backup.c_str(), &info) == 0) {
        return;
    }
    if (errno != ENOENT) {
        throw SecureFSError::open(backup.native(), errno);
    }
    fs::path staged;
    do {
        // Staged beside the backup because a hard link cannot cross file systems. A name already
        // taken leads to another random one.
        staged = backup.parent_path() / ("." + backup.filename().native() + "." + Hashing::randomHex(6));
    } while (!SecureFS::createExclusive(text, staged, mode));
    // EEXIST means that a backup appeared after the check above; it stays, and only the staged
    // name is removed.
    if (::link(staged.c_str(), backup.c_str()) == 0 || errno == EEXIST) {
        ::unlink(staged.c_str());
        return;
    }
    // Saved before unlink, which may overwrite errno.
    const int linkError = errno;
    ::unlink(staged.c_str());
    // File systems without hard links: still never over an existing file.
    if (linkError == EPERM || linkError == EOPNOTSUPP || linkError == ENOSYS) {
        (void)SecureFS::createExclusive(text, backup, mode);
        return;
    }
    throw SecureFSError::write(backup.native(), linkError);
}

} // namespace

UserGitConfig UserGitConfig::read(const fs::path& path) {
    UserGitConfig config;
    config.file_ = finalTarget(path);
    // O_NOFOLLOW refuses a link put at the resolved path after finalTarget looked; O_NONBLOCK
    // keeps a pipe without a writer from blocking the open.
    const int fd = ::open(config.file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // exists_ stays false and the text empty, which tells replace() to create the file.
            return config;
        }
        throw SecureFSError::open(config.file_.native(), errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw SecureFSError::open(config.file_.native(), error);
    }
    // A folder, a pipe or a device is nothing git would read as its file either.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw SecureFSError::open(config.file_.native(), S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            throw SecureFSError::open(config.file_.native(), error);
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    // Taken after the read, so that a write landing during it shows as a change later.
    const int statResult = ::fstat(fd, &info);
    const int statError = errno;
    ::close(fd);
    if (statResult != 0) {
        throw SecureFSError::open(config.file_.native(), statError);
    }
    if (!Unicode::isValidUTF8(content)) {
        throw GitConfigError::notUTF8(LirmPaths::tilde(config.file_.native()));
    }
    // Set only after every check has passed, as replace() takes it to mean that mode_ and version_
    // describe a real file.
    config.exists_ = true;
    config.mode_ = info.st_mode & permissionBits;
    config.version_ = SecureFS::FileVersion::of(info, std::move(content));
    return config;
}

void UserGitConfig::replace(std::string_view text, const fs::path& backup) const {
    if (!exists_) {
        if (!SecureFS::createExclusive(text, file_, 0666 & ~currentUmask())) {
            // Something appeared at the path since read() found nothing there, so it is not
            // overwritten.
            throw SecureFSError::changed(file_.native());
        }
        return;
    }
    if (!version_.content.empty()) {
        // The mask drops execute and set-id bits: 0755 gives a 0644 backup. A throw here comes
        // before the file is touched.
        writeBackupOnce(version_.content, backup, mode_ & 0666);
    }
    SecureFS::replaceIfUnchanged(text, file_, mode_, version_);
}

} // namespace lirm
