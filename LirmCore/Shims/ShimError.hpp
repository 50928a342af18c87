#pragma once
// Why the shims or the PATH lines could not be written. Failures of the file
// system itself while writing (SecureFS) pass through unchanged; these are the
// refusals that protect a user's start files and shell lines.
#include "LirmCore/Support/Error.hpp"

#include <filesystem>
#include <string>

namespace lirm {

class ShimError : public Error {
public:
    enum class Kind { unreadable, notText, readOnly, unsafeFolder, unsafeHelper };

    // "Cannot read <path with ~>: <strerror(errorNumber)>"
    static ShimError unreadable(const std::filesystem::path& file, int errorNumber);
    // "Cannot read <path with ~>: it is not a regular file" (kind unreadable)
    static ShimError notAFile(const std::filesystem::path& file);
    // "<path with ~> is not UTF-8 text; Lirm leaves it unchanged."
    static ShimError notText(const std::filesystem::path& file);
    // "<path with ~> is read-only; Lirm leaves it unchanged."
    static ShimError readOnly(const std::filesystem::path& file);
    // "Cannot write <path with ~>: it is a link to a file that does not exist" (kind unreadable)
    static ShimError danglingLink(const std::filesystem::path& file);
    // "The shim folder <path with ~> cannot be put on PATH: <why>."
    static ShimError unsafeFolder(const std::filesystem::path& folder, const std::string& why);
    // "The helper's path cannot be used in a shim: <why>."
    static ShimError unsafeHelper(const std::string& why);

    Kind kind() const { return kind_; }

    // The text of readOnly, for the status that lists such files.
    static std::string readOnlyText(const std::filesystem::path& file);

private:
    ShimError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

} // namespace lirm
