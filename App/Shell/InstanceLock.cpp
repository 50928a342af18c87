#include "App/Shell/InstanceLock.hpp"

#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/ProcessWait.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lirm {

namespace fs = std::filesystem;

InstanceLockError::InstanceLockError(const fs::path& support, const std::string& reason)
    : Error("Cannot use the support folder " + LirmPaths::tilde(support.string()) + ": " + reason) {}

InstanceLock::InstanceLock(const fs::path& support) : file_(support / "lirm.lock") {
    try {
        if (!SecureFS::exists(support)) {
            SecureFS::makeDirectory(support, 0700);
        }
    } catch (const fs::filesystem_error& error) {
        throw InstanceLockError(support, error.code().message());
    } catch (const Error& error) {
        throw InstanceLockError(support, error.what());
    }
    struct stat info {};
    if (::stat(support.c_str(), &info) != 0) {
        throw InstanceLockError(support, std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        throw InstanceLockError(support, std::strerror(ENOTDIR));
    }
    // An existing lock file could still be locked in a folder that takes no new
    // file; the token, the socket and the database then fail one by one later,
    // and the application would run without answering anyone.
    if (::faccessat(AT_FDCWD, support.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        throw InstanceLockError(support, std::strerror(errno));
    }

    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
        ::fchmod(fd_, 0600); // whatever the umask took away
    } else if (errno == EEXIST) {
        // flock needs no write access; the holder's id is rewritten through SecureFS.
        fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd_ < 0) {
        throw InstanceLockError(support, "lirm.lock: " + std::string(std::strerror(errno)));
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int failure = errno;
        if (failure == EWOULDBLOCK) {
            return;
        }
        ::close(fd_);
        fd_ = -1;
        throw InstanceLockError(support, "lirm.lock: " + std::string(std::strerror(failure)));
    }
    held_ = true;
    try {
        SecureFS::writePrivate(std::to_string(::getpid()) + "\n", file_, 0600);
    } catch (const Error&) {
        // Only a second start's request to show the window is lost.
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<pid_t> InstanceLock::holder() const {
    char text[32];
    ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text, text + n, pid);
    if (error != std::errc() || pid <= 0 || (end != text + n && *end != '\n')) {
        return std::nullopt;
    }
    return pid;
}

bool InstanceLock::signalHolder(int signal) const {
#ifdef SYS_pidfd_send_signal
    const std::optional<pid_t> named = holder();
    if (held_ || !named || *named == ::getpid()) {
        return false;
    }
    const int process = openPidfd(*named);
    if (process < 0) {
        return false;
    }
    // The descriptor pins the process it was opened for. When the lock is still
    // taken and the file still names that process, it is the holder; a process
    // that got the id of a holder gone meanwhile cannot be hit.
    bool stillHeld = true;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd_, LOCK_UN);
        stillHeld = false;
    }
    const bool sent =
        stillHeld && holder() == named && ::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
    ::close(process);
    return sent;
#else
    (void)signal;
    return false;
#endif
}

} // namespace lirm
