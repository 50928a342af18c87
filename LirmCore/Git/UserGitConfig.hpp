#pragma once
// The user's own git configuration file as read once, and its replacement. A symbolic
// link at its path (a dotfiles manager's) is followed: the file it finally names is read
// and written, and the link stays.
//
// A file that exists but cannot be read, is not a regular file or is not UTF-8 is an
// error, never taken for an empty one, so that a write can never replace content it
// did not see. Replacement is atomic, keeps the file's mode, and refuses a file that
// changed since it was read.
//
// Errors: SecureFSError (open, write, changed), GitConfigError::notUTF8. Blocking file
// work; any thread.
#include "LirmCore/Support/SecureFS.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace lirm {

class UserGitConfig {
public:
    // Reads the file at path; a missing file (or a link to a missing one) is the empty
    // text. Throws SecureFSError::open or GitConfigError::notUTF8.
    static UserGitConfig read(const std::filesystem::path& path);

    // The file that symbolic links at the path finally name.
    const std::filesystem::path& file() const { return file_; }
    const std::string& text() const { return version_.content; }
    bool exists() const { return exists_; }

    // Replaces the file's content with text. Before that, when the text read is not
    // empty and nothing at all is at backup, the text read is copied there whole (or not
    // at all) with the file's permission bits; an existing backup is never touched.
    // The file keeps its mode; a new file gets 0666 less the umask. Throws SecureFSError
    // (changed when the file was edited, replaced or created since it was read); a
    // failed backup leaves the file unwritten.
    void replace(std::string_view text, const std::filesystem::path& backup) const;

private:
    std::filesystem::path file_;
    bool exists_ = false;
    mode_t mode_ = 0;
    SecureFS::FileVersion version_;
};

} // namespace lirm
