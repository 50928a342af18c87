/*
 * Puts a plan's files on disk and later deletes those not marked to be kept. Each file passes
 * through writeFile, and its path is recorded in temporary_ only after that succeeded. The
 * destructor runs the same deletion as removeTemporary(), so when write() throws midway, the files
 * already finished are still cleaned up.
 */
#include "LirmIPC/GeneratedFiles.hpp"

#include "LirmCore/Inject/GeneratedFile.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Descriptor.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {

namespace {

constexpr mode_t privateMode = 0600;

Error refused(const std::string& path) {
    return Error(LirmPaths::tilde(path) + " exists and was not made by lirm; not overwriting it.");
}

Error cannotWrite(const std::string& path, int errorNumber) {
    return Error("Cannot write " + LirmPaths::tilde(path) + ": " + std::strerror(errorNumber));
}

// Whether the file open on fd begins with the marker.
bool beginsWithMarker(int fd) {
    const std::string_view marker = GeneratedFile::marker;
    std::string head(marker.size(), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        // pread leaves the descriptor's offset at 0, so the later rewrite through the same
        // descriptor starts at the first byte.
        ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file lands here too: a file shorter than the marker does not count as generated.
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return head == marker;
}

// Returns 0 or the errno of the failed write. A write may take only part of the data: if 4 of 10
// bytes go out, the loop continues with the other 6.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

GeneratedFiles::GeneratedFiles(std::vector<ExecPlan::File> files) : files_(std::move(files)) {}

GeneratedFiles::~GeneratedFiles() {
    removeTemporary();
}

void GeneratedFiles::write() {
    for (const ExecPlan::File& file : files_) {
        writeOne(file);
    }
}

void GeneratedFiles::writeOne(const ExecPlan::File& file) {
    writeFile(file);
    // Reached only on success; a refused file must never enter the list, or cleanup would delete
    // someone else's file.
    if (!file.keep) {
        temporary_.push_back(file.path);
    }
}

void GeneratedFiles::writeFile(const ExecPlan::File& file) {
    const std::string& path = file.path;
    if (path.empty() || path.find('\0') != std::string::npos) {
        throw Error("The exec plan names a file with an unusable path.");
    }
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode));
    if (fd.get() < 0) {
        if (errno != EEXIST) {
            throw cannotWrite(path, errno);
        }
        // O_NOFOLLOW: a symbolic link is refused rather than written through. What
        // cannot be opened (a link, a folder, a file without access) cannot be
        // shown to be ours either.
        Descriptor existing(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (existing.get() < 0) {
            throw refused(path);
        }
        struct stat info {};
        if (::fstat(existing.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !beginsWithMarker(existing.get())) {
            throw refused(path);
        }
        // Truncation waits until the marker check has passed, so a refused file keeps its content.
        if (::ftruncate(existing.get(), 0) != 0) {
            throw cannotWrite(path, errno);
        }
        fd = std::move(existing);
    }
    // From here the file is ours: a failure removes it rather than leave half a file.
    int error = ::fchmod(fd.get(), privateMode) == 0 ? 0 : errno;
    // Content goes in only once the mode is 0600, since a replaced file may have had wider
    // permissions.
    if (error == 0) {
        error = writeAll(fd.get(), file.content);
    }
    const int closeError = fd.close();
    // Closing can fail as well, but an earlier error is the one reported.
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        ::unlink(path.c_str());
        throw cannotWrite(path, error);
    }
}

void GeneratedFiles::removeTemporary() {
    for (const std::string& path : temporary_) {
        // A file already gone counts as deleted, and one failure does not stop the remaining
        // deletions.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "lirm: Cannot delete %s: %s\n", LirmPaths::tilde(path).c_str(),
                         std::strerror(errno));
        }
    }
    temporary_.clear();
}

} // namespace lirm
