#pragma once
// File writes and folder creation with explicit permission modes: whatever the
// process's umask and whatever mode an older file had, the result carries
// exactly the mode the caller asks for, and no file ever carries a wider mode
// while it is being written.
//
// - write: atomic replacement (a reader sees the old or the whole new content).
//   A symbolic link is written through: its final target is replaced and the
//   link stays. Fails with std::filesystem::filesystem_error.
// - writePrivate: direct write (truncate, then write), mode set before any byte
//   is written. Fails with SecureFSError.
// - createExclusive: creates a file only where nothing is (a link is never
//   followed) and makes it and its folder entry durable. Fails with SecureFSError.
// - replaceIfUnchanged: the atomic replacement of write, done only when the file
//   is still the version its caller read. Fails with SecureFSError.
// - makeDirectory / createIfMissing: create a folder and the missing folders
//   above it. Fail with std::filesystem::filesystem_error.
// A path holding a NUL character is refused by every operation with
// SecureFSError (exists answers false).
#include "LirmCore/Support/Error.hpp"

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace lirm {

class SecureFSError : public Error {
public:
    enum class Kind { open, write, invalidPath, changed };

    // "Cannot open <path>: <strerror(errorNumber)>"
    static SecureFSError open(std::string path, int errorNumber);
    // "Cannot write <path>: <strerror(errorNumber)>"
    static SecureFSError write(std::string path, int errorNumber);
    // "Cannot use <path>: the path contains a NUL character" (NUL shown as \0)
    static SecureFSError invalidPath(std::string path);
    // "<path> changed since it was read" (error number 0)
    static SecureFSError changed(std::string path);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    int errorNumber() const { return errorNumber_; }

private:
    SecureFSError(Kind kind, std::string path, int errorNumber, const std::string& message);

    Kind kind_;
    std::string path_;
    int errorNumber_;
};

namespace SecureFS {

// One version of a file as its reader saw it: the same file (device and inode), its
// size and modification time, and its bytes. Any difference counts as a change.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::string content;

    // info is the file's status taken after content was read, so that a write landing
    // during the read shows in the modification time.
    static FileVersion of(const struct stat& info, std::string content);
    // Same file, size and modification time (the content is compared apart).
    bool sameFileAs(const struct stat& info) const;
};

// True when a file or folder exists at the path; a symbolic link counts by its target.
bool exists(const std::filesystem::path& location);

// The bytes of a regular file of at most limit bytes; none (errno then says why) when it
// cannot be opened or read, when it is a folder (EISDIR) or anything else but a regular
// file (EINVAL), or when it is larger (EFBIG). A FIFO, device or socket at the path is
// refused without waiting for a writer.
std::optional<std::string> readText(const std::filesystem::path& file, std::size_t limit);

// Creates the folder and every missing folder above it, each with mode, then
// sets mode on the folder itself (also when it already existed).
void makeDirectory(const std::filesystem::path& folder, mode_t mode);

// Creates the folder and every missing folder above it with the default
// permissions; an existing folder is left as it is.
void createIfMissing(const std::filesystem::path& folder);

// Atomically replaces the file (or a symbolic link's final target) with text, with mode.
void write(std::string_view text, const std::filesystem::path& file, mode_t mode);

// Writes text into the file, creating or truncating it, with mode set on the
// open file before the first byte. Not atomic: a failed write leaves a short file.
void writePrivate(std::string_view text, const std::filesystem::path& file, mode_t mode);

// Creates the file with text and mode only when nothing at all is at its path: an
// existing file, folder or symbolic link (dangling or not) is left untouched and the
// answer is false. The file and its folder entry are flushed to the disk before it
// returns true. A file it created but could not fill is removed again.
bool createExclusive(std::string_view text, const std::filesystem::path& file, mode_t mode);

// The atomic replacement of write (through symbolic links, the new file flushed to the
// disk before it takes the old one's place, the rename flushed after), done only when
// the file is still `expected`: right before the rename the file is read again, and a
// file that was edited, replaced, removed or turned into a link fails with
// SecureFSError::changed and is left exactly as it is. Other failures are
// SecureFSError::open or ::write; no temporary file is left behind.
void replaceIfUnchanged(std::string_view text, const std::filesystem::path& file, mode_t mode,
                        const FileVersion& expected);

} // namespace SecureFS

} // namespace lirm
