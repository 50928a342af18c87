#include "LirmCore/Git/CredentialHelper.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

// A program that prints each of its arguments on a line of its own, and GH_CONFIG_DIR.
fs::path argumentPrinter(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::writeFile(path, "#!/bin/sh\necho \"dir=${GH_CONFIG_DIR:-}\"\nprintf '[%s]\\n' \"$@\"\n");
    fs::permissions(path, fs::perms(0755));
    return path;
}

// What git does with a helper that begins with "!": the rest through the shell, with the
// action appended.
ShellResult runAsGit(const std::string& helper, const std::string& action) {
    EXPECT_TRUE(helper.starts_with("!")) << helper;
    return Shell::run("/bin/sh", {"-c", helper.substr(1) + " " + action}, std::nullopt, std::nullopt, 30);
}

} // namespace

TEST(CredentialHelper, EveryPathAndKeyStaysOneWord) {
    test::TempDir dir;
    const fs::path tool = argumentPrinter(dir.path() / "it's a \"tool\" $HOME" / "secret-tool");
    const std::string key = "cred:it's \"quoted\" `id` $(x) ;";

    const std::string helper = CredentialHelper::keyringToken(tool.string(), "dev.lirm.Lirm.secrets", key);
    const ShellResult got = runAsGit(helper, "get");
    EXPECT_EQ(got.exitCode, 0) << got.output;
    EXPECT_EQ(got.output,
              "username=x-access-token\npassword=dir=\n[lookup]\n[service]\n[dev.lirm.Lirm.secrets]\n"
              "[account]\n[" +
                  key + "]\n");
    // Git also asks helpers to store and erase; this one keeps nothing and says nothing.
    for (const char* action : {"store", "erase"}) {
        const ShellResult other = runAsGit(helper, action);
        EXPECT_EQ(other.exitCode, 0) << action;
        EXPECT_EQ(other.output, "") << action;
    }

    const fs::path gh = argumentPrinter(dir.path() / "bin dir" / "gh");
    const std::string folder = (dir.path() / "accounts/ann's \"gh\"").string();
    const ShellResult login = runAsGit(CredentialHelper::ghLogin(folder, gh.string()), "get");
    EXPECT_EQ(login.output, "dir=" + folder + "\n[auth]\n[git-credential]\n[get]\n");
}
