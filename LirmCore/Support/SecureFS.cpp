#include "LirmCore/Support/SecureFS.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lirm {

namespace {

namespace fs = std::filesystem;

std::string systemMessage(int errorNumber) {
    return std::system_category().message(errorNumber);
}

std::string shownPath(std::string path) {
    std::string out;
    for (char c : path) {
        if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

SecureFSError::SecureFSError(Kind kind, std::string path, int errorNumber, const std::string& message)
    : Error(message), kind_(kind), path_(std::move(path)), errorNumber_(errorNumber) {}

SecureFSError SecureFSError::open(std::string path, int errorNumber) {
    std::string message = "Cannot open " + path + ": " + systemMessage(errorNumber);
    return SecureFSError(Kind::open, std::move(path), errorNumber, message);
}

SecureFSError SecureFSError::write(std::string path, int errorNumber) {
    std::string message = "Cannot write " + path + ": " + systemMessage(errorNumber);
    return SecureFSError(Kind::write, std::move(path), errorNumber, message);
}

SecureFSError SecureFSError::changed(std::string path) {
    std::string message = path + " changed since it was read";
    return SecureFSError(Kind::changed, std::move(path), 0, message);
}

SecureFSError SecureFSError::invalidPath(std::string path) {
    std::string message = "Cannot use " + shownPath(path) + ": the path contains a NUL character";
    return SecureFSError(Kind::invalidPath, std::move(path), EINVAL, message);
}

namespace SecureFS {

namespace {

constexpr mode_t permissionBits = 07777;

[[noreturn]] void fail(const char* what, const fs::path& path, int errorNumber) {
    throw fs::filesystem_error(what, path, std::error_code(errorNumber, std::system_category()));
}

// The C interfaces stop at the first NUL, so such a path would silently name
// another file.
void refuseNUL(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        throw SecureFSError::invalidPath(path.native());
    }
}

// Follows a chain of symbolic links to the file they finally name, which may
// not exist yet (a dangling link then creates its target, as writing through
// the link would).
fs::path finalTarget(const fs::path& file) {
    fs::path current = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return current;
            }
            fail("cannot write file", file, errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length;
        while ((length = ::readlink(current.c_str(), buffer.data(), buffer.size())) ==
               static_cast<ssize_t>(buffer.size())) {
            buffer.resize(buffer.size() * 2);
        }
        if (length < 0) {
            fail("cannot write file", file, errno);
        }
        fs::path target(std::string(buffer.data(), static_cast<size_t>(length)));
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    fail("cannot write file", file, ELOOP);
}

std::string randomSuffix() {
    std::array<unsigned char, 6> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

// Returns 0 or the errno of the failed write.
int writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes text into a new hidden file beside target, with mode, flushed to the disk, so
// that it can take the target's place in one rename. Errors name file, the caller's path.
fs::path stage(std::string_view text, const fs::path& file, const fs::path& target, mode_t mode) {
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // Hidden, unique and short enough for NAME_MAX whatever the target's name.
    std::string stem = target.filename().native().substr(0, 64);
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / ("." + stem + ".lirm-" + randomSuffix());
        // Created with the final mode, never following a planted link, so no
        // moment exists where the new content is readable more widely.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            fail("cannot write file", file, errno);
        }
    }
    auto abandon = [&](int errorNumber) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        fail("cannot write file", file, errorNumber);
    };
    // The umask narrowed the creation mode; the file must carry exactly the mode.
    if (::fchmod(fd, mode) != 0) {
        abandon(errno);
    }
    if (int error = writeAll(fd, text); error != 0) {
        abandon(error);
    }
    // Durable before it takes the target's place, or a crash could leave an empty file.
    if (::fsync(fd) != 0) {
        abandon(errno);
    }
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) {
        abandon(errno);
    }
    return temporary;
}

// Flushes the folder entry of a file just created or renamed. Returns 0 or the errno;
// a file system that cannot flush folders (EINVAL) has nothing to flush.
int syncFolderOf(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD < 0) {
        return errno;
    }
    int error = 0;
    if (::fsync(folderFD) != 0 && errno != EINVAL) {
        error = errno;
    }
    ::close(folderFD);
    return error;
}

// Reads the whole file and its status after the read; 0 or the errno (EFBIG once more
// than limit bytes came).
int readWhole(int fd, std::string& content, struct stat& info,
              std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    char buffer[65536];
    for (;;) {
        if (content.size() > limit) {
            return EFBIG;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return ::fstat(fd, &info) == 0 ? 0 : errno;
}

} // namespace

FileVersion FileVersion::of(const struct stat& info, std::string content) {
    return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim, std::move(content)};
}

bool FileVersion::sameFileAs(const struct stat& info) const {
    return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
           info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
}

std::optional<std::string> readText(const fs::path& file, std::size_t limit) {
    // Without O_NONBLOCK a FIFO with no writer would hold the reader in open() for good.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(info.st_mode)) {
        // A pipe, a device or a socket has no end a reader could wait for.
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    if (error == 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
        error = EFBIG;
    }
    std::string content;
    if (error == 0) {
        // The size is checked again while reading: files under /proc say 0, and a file may grow.
        error = readWhole(fd, content, info, limit);
        if (error == 0 && content.size() > limit) {
            error = EFBIG;
        }
    }
    ::close(fd);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return content;
}

bool exists(const fs::path& location) {
    if (location.native().find('\0') != std::string::npos) {
        return false;
    }
    struct stat info {};
    return ::stat(location.c_str(), &info) == 0;
}

void makeDirectory(const fs::path& folder, mode_t mode) {
    refuseNUL(folder);
    mode &= permissionBits;
    if (folder.empty()) {
        fail("cannot create directory", folder, ENOENT);
    }
    std::vector<fs::path> prefixes;
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (!part.empty() && part != folder.root_path()) {
            prefixes.push_back(prefix);
        }
    }
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const fs::path& current = prefixes[i];
        const bool last = i + 1 == prefixes.size();
        struct stat info {};
        if (::stat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                fail("cannot create directory", current, errno);
            }
            if (::mkdir(current.c_str(), mode) == 0) {
                // mkdir applied the umask; a created folder must carry the mode itself.
                if (::chmod(current.c_str(), mode) != 0) {
                    fail("cannot set permissions", current, errno);
                }
                continue;
            }
            if (errno != EEXIST || ::stat(current.c_str(), &info) != 0) {
                fail("cannot create directory", current, errno);
            }
        }
        if (!S_ISDIR(info.st_mode)) {
            fail("cannot create directory", current, last ? EEXIST : ENOTDIR);
        }
    }
    if (::chmod(folder.c_str(), mode) != 0) {
        fail("cannot set permissions", folder, errno);
    }
}

void createIfMissing(const fs::path& folder) {
    refuseNUL(folder);
    fs::create_directories(folder);
}

void write(std::string_view text, const fs::path& file, mode_t mode) {
    refuseNUL(file);
    mode &= permissionBits;
    const fs::path target = finalTarget(file);
    const fs::path temporary = stage(text, file, target, mode);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot write file", file, error);
    }
    (void)syncFolderOf(target);
}

void writePrivate(std::string_view text, const fs::path& file, mode_t mode) {
    refuseNUL(file);
    mode &= permissionBits;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw SecureFSError::open(file.native(), errno);
    }
    // Narrows an older file and undoes the umask before any byte is written.
    (void)::fchmod(fd, mode);
    if (int error = writeAll(fd, text); error != 0) {
        ::close(fd);
        throw SecureFSError::write(file.native(), error);
    }
    // A delayed write error (a full disk on a network file system) shows only here.
    if (::close(fd) != 0 && errno != EINTR) {
        throw SecureFSError::write(file.native(), errno);
    }
}

bool createExclusive(std::string_view text, const fs::path& file, mode_t mode) {
    refuseNUL(file);
    mode &= permissionBits;
    // O_EXCL refuses any entry at the path, a link included, without following it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw SecureFSError::open(file.native(), errno);
    }
    // A short file left under the name would later pass for a complete one.
    auto abandon = [&](int errorNumber) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(file.c_str());
        throw SecureFSError::write(file.native(), errorNumber);
    };
    if (::fchmod(fd, mode) != 0) {
        abandon(errno);
    }
    if (int error = writeAll(fd, text); error != 0) {
        abandon(error);
    }
    if (::fsync(fd) != 0) {
        abandon(errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) {
        abandon(errno);
    }
    if (int error = syncFolderOf(file); error != 0) {
        abandon(error);
    }
    return true;
}

void replaceIfUnchanged(std::string_view text, const fs::path& file, mode_t mode,
                        const FileVersion& expected) {
    refuseNUL(file);
    mode &= permissionBits;
    fs::path target;
    fs::path temporary;
    try {
        target = finalTarget(file);
        // Staged first, so that only the comparison and the rename stand between what is
        // checked and what is replaced.
        temporary = stage(text, file, target, mode);
    } catch (const fs::filesystem_error& failure) {
        throw SecureFSError::write(file.native(), failure.code().value());
    }
    auto giveUp = [&](const SecureFSError& error) {
        ::unlink(temporary.c_str());
        throw error;
    };

    // The final target itself: a link put in its place is a change, never followed.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        giveUp(error == ENOENT || error == ELOOP ? SecureFSError::changed(file.native())
                                                 : SecureFSError::open(file.native(), error));
    }
    std::string current;
    struct stat info {};
    const int readError = readWhole(fd, current, info);
    ::close(fd);
    if (readError != 0) {
        giveUp(SecureFSError::open(file.native(), readError));
    }
    if (!S_ISREG(info.st_mode) || !expected.sameFileAs(info) || current != expected.content) {
        giveUp(SecureFSError::changed(file.native()));
    }

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        giveUp(SecureFSError::write(file.native(), errno));
    }
    // The new content is in place either way; flushing makes the rename survive a power cut.
    (void)syncFolderOf(target);
}

} // namespace SecureFS

} // namespace lirm
