#pragma once
// The user's login-shell PATH as the tests want it: learned from a stand-in shell, so
// that the machine's own commands decide nothing.
#include <filesystem>
#include <string>
#include <vector>

namespace lirm::test {

// From now on LoginShell::userPATH answers `folder` (then its fixed extras), with an
// empty executable there for each of `commands`. The stand-in shell is written next
// to the folder.
void useLoginPATH(const std::filesystem::path& folder, const std::vector<std::string>& commands = {});

} // namespace lirm::test
