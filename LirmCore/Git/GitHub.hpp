#pragma once
// GitHub's public addresses, as the git identities use them.
#include <string_view>

namespace lirm::GitHub {

// The host of git over SSH; its user is always "git".
inline constexpr std::string_view sshHost = "github.com";
inline constexpr std::string_view sshDestination = "git@github.com";
// The domain of the no-reply addresses GitHub accepts as commit e-mail.
inline constexpr std::string_view noReplyDomain = "users.noreply.github.com";
// The page of GitHub's web site where a user adds a new SSH key.
inline constexpr std::string_view gitDashboardSSH = "https://github.com/settings/ssh/new";

} // namespace lirm::GitHub
