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
// - makeDirectory / createIfMissing: create a folder and the missing folders
//   above it. Fail with std::filesystem::filesystem_error.
// A path holding a NUL character is refused by every operation with
// SecureFSError (exists answers false).
#include "LirmCore/Support/Error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lirm {

class SecureFSError : public Error {
public:
    enum class Kind { open, write, invalidPath };

    // "Cannot open <path>: <strerror(errorNumber)>"
    static SecureFSError open(std::string path, int errorNumber);
    // "Cannot write <path>: <strerror(errorNumber)>"
    static SecureFSError write(std::string path, int errorNumber);
    // "Cannot use <path>: the path contains a NUL character" (NUL shown as \0)
    static SecureFSError invalidPath(std::string path);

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

// True when a file or folder exists at the path; a symbolic link counts by its target.
bool exists(const std::filesystem::path& location);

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

} // namespace SecureFS

} // namespace lirm
