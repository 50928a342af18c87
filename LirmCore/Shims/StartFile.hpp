#pragma once
// Edits of the user's shell start files (~/.zshenv, ~/.zshrc, ~/.bashrc): only
// the lines that end with ShimText::tag are added, moved or cut; every other
// byte stays.
//
// A file that is missing counts as empty. A file that exists but cannot be
// read (or is not a regular file) throws ShimError::unreadable, and one that
// must be changed but is not UTF-8 throws ShimError::notText: neither is ever
// taken for empty and overwritten. A file the user made read-only (no write bit
// for its owner) is never replaced either, although its folder would allow it:
// a change throws ShimError::readOnly. A link to a file that does not exist
// throws ShimError::danglingLink rather than making a file where it points. A write replaces the file
// atomically through SecureFS::write (so a start file kept as a link stays a link and its target is replaced)
// and keeps the file's mode; a new file gets 0644. A write failure throws the file system's error. Nothing is
// written when the text would not change.
//
// Any thread; one caller per file at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lirm::StartFile {

// The file's bytes; none when it does not exist. Throws ShimError::unreadable.
std::optional<std::string> read(const std::filesystem::path& file);

// Makes `line` the file's only tagged line and its last line (empty lines
// before it dropped). Answers whether the file was written.
bool ensureLastLine(std::string_view line, const std::filesystem::path& file);
// Appends `line` unless the file holds the tag already. Answers whether the
// file was written.
bool appendOnce(std::string_view line, const std::filesystem::path& file);
// Cuts every tagged line. A file without the tag is left alone, whatever its
// bytes. Answers whether the file was written.
bool removeTagged(const std::filesystem::path& file);

// Throws the error the edits above would throw for this file, writing nothing.
void checkEditable(const std::filesystem::path& file);

// The file (or the file a link points to) exists and its owner, or the current user, may not
// write it.
bool isReadOnly(const std::filesystem::path& file);

// The text edits themselves.
std::string withLastLine(std::string_view text, std::string_view line);
std::string withLineAppended(std::string_view text, std::string_view line);
std::string withoutTagged(std::string_view text);

} // namespace lirm::StartFile
