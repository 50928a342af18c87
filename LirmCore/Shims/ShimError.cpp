/*
 * Pairs each refusal met while handling shims and start files with a Kind for callers to branch on
 * and a finished message. Three factories share Kind::unreadable, so only the text tells a failed
 * read, a non-regular file and a dangling link apart. Every path goes through LirmPaths::tilde
 * before it enters a message.
 */
#include "LirmCore/Shims/ShimError.hpp"

#include "LirmCore/Support/Paths.hpp"

#include <system_error>

namespace lirm {

// errorNumber is an errno value, so the caller must save it before another call overwrites it.
ShimError ShimError::unreadable(const std::filesystem::path& file, int errorNumber) {
    return ShimError(Kind::unreadable, "Cannot read " + LirmPaths::tilde(file.string()) + ": " +
                                           std::system_category().message(errorNumber));
}

ShimError ShimError::notAFile(const std::filesystem::path& file) {
    return ShimError(Kind::unreadable,
                     "Cannot read " + LirmPaths::tilde(file.string()) + ": it is not a regular file");
}

ShimError ShimError::notText(const std::filesystem::path& file) {
    return ShimError(Kind::notText,
                     LirmPaths::tilde(file.string()) + " is not UTF-8 text; Lirm leaves it unchanged.");
}

ShimError ShimError::readOnly(const std::filesystem::path& file) {
    return ShimError(Kind::readOnly, readOnlyText(file));
}

ShimError ShimError::danglingLink(const std::filesystem::path& file) {
    return ShimError(Kind::unreadable, "Cannot write " + LirmPaths::tilde(file.string()) +
                                           ": it is a link to a file that does not exist");
}

std::string ShimError::readOnlyText(const std::filesystem::path& file) {
    return LirmPaths::tilde(file.string()) + " is read-only; Lirm leaves it unchanged.";
}

// The reason lands mid-sentence and the period is added here, so why must be a fragment without
// its own.
ShimError ShimError::unsafeFolder(const std::filesystem::path& folder, const std::string& why) {
    return ShimError(Kind::unsafeFolder, "The shim folder " + LirmPaths::tilde(folder.string()) +
                                             " cannot be put on PATH: " + why + ".");
}

ShimError ShimError::unsafeHelper(const std::string& why) {
    return ShimError(Kind::unsafeHelper, "The helper's path cannot be used in a shim: " + why + ".");
}

} // namespace lirm
