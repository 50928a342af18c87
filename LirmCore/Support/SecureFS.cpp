#include "LirmCore/Support/SecureFS.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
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

} // namespace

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
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        abandon(errno);
    }
    // Make the rename itself durable; the new content is in place either way.
    int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD >= 0) {
        ::fsync(folderFD);
        ::close(folderFD);
    }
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

} // namespace SecureFS

} // namespace lirm
