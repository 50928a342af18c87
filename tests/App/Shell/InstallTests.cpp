// The install step (cmake --install, as `make install PREFIX=…` runs it) into a
// staging folder, and the installed application started as a real process in a
// home of the test's own: it finds its helper and data beside itself and applies
// the open-at-login wish, which a build tree never does.
#include "App/Shell/ChildProcess.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::AppHome;
using test::readIfPresent;

// The command's exit status and its output.
std::pair<int, std::string> runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {-1, output};
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    return {::pclose(pipe), output};
}

// Not isolated: the support folder, the log and the settings where a user's are,
// inside the test's home.
struct UserHome {
    fs::path root;
    fs::path support() const { return root / ".local/share/Lirm"; }
    fs::path log() const { return root / ".local/state/Lirm/lirm.log"; }
    fs::path defaults() const { return root / ".config/Lirm/defaults.json"; }
    fs::path autostart() const { return root / ".config/autostart/dev.lirm.Lirm.desktop"; }
    // spawnInHome's home, with LIRM_HOME emptied.
    AppHome app() const { return AppHome{root}; }
};

const std::vector<std::string> notIsolated = {"LIRM_HOME="};

std::optional<pid_t> runningApp(const UserHome& home) {
    const std::string marker = readIfPresent(home.support() / "running.pid");
    if (!marker.starts_with("pid ")) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stoi(marker.substr(4)));
}

// Ends the application on the home (the helper's child, not ours) and waits for its clean quit.
void quitApp(const UserHome& home) {
    std::optional<pid_t> pid = runningApp(home);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(home.support() / "running.pid"); }))
        << readIfPresent(home.log());
    // Its lock goes with the process: a zombie's program link no longer reads.
    const fs::path program = "/proc/" + std::to_string(*pid) + "/exe";
    EXPECT_TRUE(test::waitUntil([&] {
        std::error_code gone;
        return !fs::exists(program, gone);
    }));
    EXPECT_NE(readIfPresent(home.log()).find("[INFO] Quit: clean quit\n"), std::string::npos);
}

TEST(Install, ThePrefixHoldsTheWholeApplicationAndItFindsItsParts) {
    test::TempDir dir;
    const fs::path build = fs::path(LIRM_APP_EXECUTABLE).parent_path().parent_path();
    const fs::path stage = dir / "stage";
    const std::string prefix = "/opt/lirm test";
    const fs::path root = stage.string() + prefix;

    auto [status, output] = runCommand("DESTDIR='" + stage.string() + "' cmake --install '" + build.string() +
                                       "' --prefix '" + prefix + "'");
    ASSERT_EQ(status, 0) << output;
    for (const char* file :
         {"bin/lirm-app", "libexec/lirm/lirm", "libexec/lirm/lirm-unicode.so", "libexec/lirm/lirm-reaper",
          "share/lirm/Manifests/github.json", "share/lirm/Tools/catalog.json",
          "share/lirm/polkit/dev.lirm.Lirm.policy", "share/applications/dev.lirm.Lirm.desktop",
          "share/icons/hicolor/scalable/apps/dev.lirm.Lirm.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file << "\n" << output;
    }
    const std::string entry = readIfPresent(root / "share/applications/dev.lirm.Lirm.desktop");
    EXPECT_NE(entry.find("\nExec=\"/opt/lirm test/bin/lirm-app\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=dev.lirm.Lirm\n"), std::string::npos) << entry;
    // The polkit action goes where polkit reads it only for root; anyone else is told the step.
    if (::getuid() == 0) {
        EXPECT_TRUE(fs::is_regular_file(stage / "usr/share/polkit-1/actions/dev.lirm.Lirm.policy")) << output;
    } else {
        EXPECT_NE(output.find("One step is left"), std::string::npos) << output;
    }
    EXPECT_EQ(ResourceFolder::rootFor(root / "bin/lirm-app"), root / "share/lirm");

    // The installed helper finds no application running, starts the installed one
    // beside it and gets its answer.
    UserHome home{dir / "home"};
    std::vector<std::string> environment = notIsolated;
    pid_t helper = test::spawnInHome((root / "libexec/lirm/lirm").string(), {"status"}, home.app(), true,
                                     environment, dir / "helper.txt");
    std::optional<int> helped = test::waitForExit(helper, std::chrono::seconds(60));
    ASSERT_TRUE(helped);
    EXPECT_TRUE(WIFEXITED(*helped) && WEXITSTATUS(*helped) == 0) << readIfPresent(dir / "helper.txt");
    EXPECT_NE(readIfPresent(dir / "helper.txt").find("Shims: "), std::string::npos)
        << readIfPresent(dir / "helper.txt");
    EXPECT_NE(readIfPresent(home.log()).find(" at " + root.string() + "\n"), std::string::npos)
        << readIfPresent(home.log());

    // Installed and not isolated: it opens at login, by default.
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(home.autostart()); })) << readIfPresent(home.log());
    EXPECT_NE(
        readIfPresent(home.autostart()).find("\nExec=\"" + root.string() + "/bin/lirm-app\" --background\n"),
        std::string::npos)
        << readIfPresent(home.autostart());
    quitApp(home);

    // The wish turned off: the next start removes the entry.
    test::writeFile(home.defaults(), R"({"openAtLogin": false})");
    pid_t off =
        test::spawnInHome((root / "bin/lirm-app").string(), {"--background"}, home.app(), true, environment);
    EXPECT_TRUE(test::waitUntil([&] {
        return readIfPresent(home.log()).find("login item: off") != std::string::npos;
    })) << readIfPresent(home.log());
    EXPECT_FALSE(fs::exists(home.autostart()));
    quitApp(home);
    test::waitForExit(off);

    // A build tree's application never writes one, whatever the wish.
    test::writeFile(home.defaults(), R"({"openAtLogin": true})");
    pid_t built = test::spawnInHome(LIRM_APP_EXECUTABLE, {"--background"}, home.app(), true, environment);
    EXPECT_TRUE(test::waitUntil([&] { return fs::exists(home.support() / "lirm.sock"); }))
        << readIfPresent(home.log());
    EXPECT_TRUE(test::waitUntil([&] {
        return readIfPresent(home.log()).find("is not an installed application") != std::string::npos;
    })) << readIfPresent(home.log());
    EXPECT_FALSE(fs::exists(home.autostart()));
    quitApp(home);
    test::waitForExit(built);
}

} // namespace
} // namespace lirm
