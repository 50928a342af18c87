/*
 * Fills a folder with executable stub scripts, writes a small shell script beside it that reports
 * this folder as the PATH, and passes that script to LoginShell::userPATH.
 */
#include "TestSupport/FakeLoginPATH.hpp"

#include "LirmCore/Support/LoginShell.hpp"
#include "TestSupport/TestEnvironment.hpp"

namespace lirm::test {

namespace fs = std::filesystem;

void useLoginPATH(const fs::path& folder, const std::vector<std::string>& commands) {
    fs::create_directories(folder);
    for (const std::string& command : commands) {
        writeFile(folder / command, "#!/bin/sh\n");
        fs::permissions(folder / command, fs::perms(0755));
    }
    const fs::path shell = folder.parent_path() / (folder.filename().string() + "-login-shell");
    // For /tmp/a/bin the script is /tmp/a/bin-login-shell and prints __LIRM_PATH__=/tmp/a/bin,
    // whatever its arguments.
    writeFile(shell, "#!/bin/sh\nprintf '%s\\n' \"__LIRM_PATH__=" + folder.string() + "\"\n");
    fs::permissions(shell, fs::perms(0755));
    LoginShell::userPATH(shell.string(), true);
}

} // namespace lirm::test
