/*
 * Checks how Confinement builds a sandbox, from the folders and files a run may see to the
 * variables it inherits. The first test starts a real bubblewrap process: it lays out a temporary
 * tree, turns a Layout into arguments, runs a shell script inside and compares the state printed
 * for each path with a table. The other tests compare return values directly, and need no sandbox
 * except for one check in the probe test. Anything that needs bubblewrap asks haveBubblewrap
 * first, so machines without it skip that part instead of failing.
 */
#include "LirmCore/Support/Confinement.hpp"

#include "LirmCore/Support/Shell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// True only if the file exists and this user may execute it; a missing file and a missing
// permission both give false.
bool haveBubblewrap() {
    return ::access(std::string(Confinement::bubblewrap).c_str(), X_OK) == 0;
}

// What the sandbox shows of each path: absent, null (the null device), empty (an empty
// folder), ro or rw.
constexpr const char* stateScript = R"sh(for p in "$@"; do
  if [ -c "$p" ]; then s=null
  elif [ ! -e "$p" ]; then s=absent
  elif [ -d "$p" ] && [ -z "$(ls -A "$p")" ]; then s=empty
  elif [ -w "$p" ]; then s=rw
  else s=ro; fi
  echo "$p $s"
done)sh";

// Paths are nested on purpose: places opened read-write or read-only lie inside hidden folders, so
// the test fails if hiding a folder also covers what was opened within it.
TEST(Confinement, ShowsThePlacesItIsToldAndHidesTheRest) {
    if (!haveBubblewrap()) {
        GTEST_SKIP() << "bubblewrap is not installed";
    }
    test::TempDir dir;
    // The sandboxed shell's pwd is compared with this path as text, so symbolic links in the
    // temporary folder's path are resolved first.
    const fs::path root = fs::canonical(dir.path());
    const auto file = [&](const std::string& name, const std::string& text = "x") {
        test::writeFile(root / name, text);
        return (root / name).string();
    };
    const std::string store = file("support/lirm.sqlite");
    const std::string realToken = file("support/ipc-token", "real-token");
    // A sibling of the account folder that is opened below. It must stay absent, which shows that
    // opening one account does not reveal its neighbours.
    const std::string other = file("support/accounts/fake/other/token");
    const std::string own = file("support/accounts/fake/own/hosts.yml");
    const std::string include = file("support/git/work.gitconfig");
    const std::string workspace = file("support/agent/workspace/notes");
    const std::string log = file("state/lirm.log");
    const std::string defaults = file("config/defaults.json");
    const std::string outsideLogin = file("elsewhere/login/config.yml");
    const std::string bus = file("runtime/bus");
    const std::string ssh = file("runtime/keyring/ssh");
    const std::string tmpBus = file("dbus-socket");
    const std::string shim = file("shims/gh");
    const std::string project = file("project/README");
    const std::string runToken = file("run/token", "run-token");

    Confinement::Layout layout;
    // The last entry is never created on disk, so a layout may name a folder that does not exist
    // without making the run fail.
    layout.hiddenFolders = {(root / "support").string(), (root / "state").string(),
                            (root / "config").string(),  (root / "elsewhere/login").string(),
                            (root / "runtime").string(), (root / "missing").string()};
    layout.hiddenFiles = {tmpBus};
    layout.readWrite = {(root / "support/accounts/fake/own").string(), (root / "support/agent").string()};
    // The socket path is opened as a single file inside the hidden runtime folder, while the bus
    // file beside it stays absent.
    layout.readOnly = {(root / "support/git").string(), (root / "shims").string(), ssh,
                       (root / "not-there").string()};
    // The first path is the source and the second the place it covers: reading support/ipc-token
    // inside must give "run-token", not "real-token".
    layout.placed = {{runToken, realToken}};
    layout.cwd = (root / "project").string();

    const std::map<std::string, std::string> expected = {
        {store, "absent"},
        {realToken, "ro"},
        {other, "absent"},
        {own, "rw"},
        {include, "ro"},
        {workspace, "rw"},
        {log, "absent"},
        {defaults, "absent"},
        {outsideLogin, "absent"},
        {bus, "absent"},
        {ssh, "ro"},
        {tmpBus, "null"},
        {shim, "ro"},
        {project, "rw"},
        {(root / "missing").string(), "absent"},
        {"/proc/" + std::to_string(::getpid()) + "/environ", "absent"},
    };

    std::vector<std::string> args = Confinement::arguments(layout);
    // With sh -c, the word after the script becomes $0, so this "sh" keeps the first path from
    // being swallowed and "$@" starts with it. The pwd and cat output follows the state lines.
    args.insert(args.end(), {"/bin/sh", "-c", std::string(stateScript) + "; pwd; cat " + realToken, "sh"});
    for (const auto& [path, state] : expected) {
        args.push_back(path);
    }
    const ShellResult result =
        Shell::run(std::string(Confinement::bubblewrap), args, std::nullopt, std::nullopt, 30);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    std::istringstream lines(result.output);
    std::string line;
    std::map<std::string, std::string> seen;
    std::vector<std::string> rest;
    while (std::getline(lines, line)) {
        // Splitting at the last blank keeps a path that itself contains blanks whole. Lines whose
        // front part is not an expected path, such as the pwd and cat output, go to rest in order.
        const std::size_t blank = line.rfind(' ');
        if (blank != std::string::npos && expected.contains(line.substr(0, blank))) {
            seen[line.substr(0, blank)] = line.substr(blank + 1);
        } else {
            rest.push_back(line);
        }
    }
    for (const auto& [path, state] : expected) {
        // A path the script never reported reads as an empty string here, which matches no state
        // and so fails with the path named.
        EXPECT_EQ(seen[path], state) << path;
    }
    // The run starts in its folder, and the token placed over the real one is the one it reads.
    ASSERT_EQ(rest.size(), 2u) << result.output;
    EXPECT_EQ(rest[0], (root / "project").string());
    EXPECT_EQ(rest[1], "run-token");
    // Nothing hidden was made on the disk as a mount point.
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_FALSE(fs::exists(root / "not-there"));
}

// The two functions are checked independently: an address list can give a socket to hide and still
// be refused, as "/tmp/one" beside an abstract socket shows.
TEST(Confinement, BusAddressesGiveTheirSocketsOrWhyTheyCannotBeHidden) {
    struct Case {
        std::string address;
        std::vector<std::string> sockets;
        bool refused;
    };
    // Escapes are decoded and later keys dropped, so "/tmp/dbus-a%2cb,guid=0123" gives
    // "/tmp/dbus-a,b". For runtime=yes the socket is "bus" under the folder passed in, here
    // /run/user/7. An empty address gives no sockets and no refusal.
    const std::vector<Case> cases = {
        {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}, false},
        {"unix:path=/tmp/dbus-a%2cb,guid=0123", {"/tmp/dbus-a,b"}, false},
        {"unix:runtime=yes", {"/run/user/7/bus"}, false},
        {"unix:abstract=/tmp/dbus-XYZ,guid=1", {}, true},
        {"unix:path=/tmp/one;unix:abstract=/tmp/two", {"/tmp/one"}, true},
        {"tcp:host=localhost,port=1234", {}, true},
        {"unixexec:path=/usr/bin/ssh", {}, true},
        {"", {}, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(Confinement::busSockets(item.address, "/run/user/7"), item.sockets) << item.address;
        EXPECT_EQ(Confinement::busRefusal(item.address).has_value(), item.refused) << item.address;
    }
}

// Whole maps are compared, so a variable that slips through fails the test just as a lost one
// does. PATH comes from the second argument instead of the application's "/app/only", and TERM is
// added although the application has none.
TEST(Confinement, TheEnvironmentIsTheSessionsNeverTheApplicationsOwn) {
    const std::map<std::string, std::string> application = {
        {"HOME", "/home/u"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "C"},
        {"SSH_AUTH_SOCK", "/run/user/1/keyring/ssh"},
        {"https_proxy", "http://proxy:3128"},
        {"LIRM_HOME", "/tmp/lirm"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"},
        {"LIRM_APP", "1"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DISPLAY", ":0"},
        {"PATH", "/app/only"},
    };
    const std::map<std::string, std::string> expected = {
        {"HOME", "/home/u"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "C"},
        {"SSH_AUTH_SOCK", "/run/user/1/keyring/ssh"},
        {"https_proxy", "http://proxy:3128"},
        {"LIRM_HOME", "/tmp/lirm"},
        {"PATH", "/usr/bin:/bin"},
        {"TERM", "xterm-256color"},
    };
    EXPECT_EQ(Confinement::environment(application, "/usr/bin:/bin"), expected);
}

TEST(Confinement, TheProbeNamesWhatIsMissing) {
    // This runs without bubblewrap too, so the abstract socket must be named even where the
    // program is not installed. If probe returned nothing, the empty fallback would hold no match
    // and the check would fail.
    EXPECT_NE(Confinement::probe("unix:abstract=/tmp/dbus-1").value_or("").find("abstract socket"),
              std::string::npos);
    if (haveBubblewrap()) {
        EXPECT_EQ(Confinement::probe("unix:path=/tmp/none"), std::nullopt);
    }
}

// A folder counts as within itself and a trailing slash makes no difference. "/ab" begins with the
// text "/a" but is a different component, so a plain prefix comparison would wrongly accept it.
TEST(Confinement, WithinComparesWholeComponents) {
    EXPECT_TRUE(Confinement::within("/a/b", "/a"));
    EXPECT_TRUE(Confinement::within("/a", "/a/"));
    EXPECT_FALSE(Confinement::within("/ab", "/a"));
    EXPECT_TRUE(Confinement::within("/x", "/"));
}

} // namespace
} // namespace lirm
