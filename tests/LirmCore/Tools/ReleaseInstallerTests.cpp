/*
 * Runs the shell command that a release-type ToolInstall produces, from looking up the newest tag
 * to the link in .local/bin, without any network. publish() builds a real archive and checksum
 * file and points FAKE_LATEST at their version; install() runs the command with the fake curl
 * first on its PATH; runInstalled() then tells which version the link leads to. The steps share
 * one isolated home and the FAKE_ variables, so publish() has to come before install(), and any
 * tampering with a release between the two.
 */
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Tools/ToolInstall.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/utsname.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A curl stand-in: "-w %{url_effective}" answers $FAKE_LATEST, "-o FILE URL" copies the file of
// the URL's last component from $FAKE_DOWNLOADS (exit 22, as curl -f, when there is none). Every
// call's arguments go to $FAKE_LOG.
constexpr const char* fakeCurl = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_LOG"
out="" write="" url=""
while [ $# -gt 0 ]; do
    case "$1" in
    -o) shift; out="$1" ;;
    -w) shift; write="$1" ;;
    --proto | --tlsv1.2 | -fL | -sS) ;;
    '=https') ;;
    *) url="$1" ;;
    esac
    shift
done
if [ -n "$write" ]; then printf '%s' "$FAKE_LATEST"; exit 0; fi
from="$FAKE_DOWNLOADS/${url##*/}"
[ -f "$from" ] || exit 22
cat "$from" > "$out"
)";

// Gives the name used in archive names: aarch64 and arm64 become arm64, and whatever else uname
// reports, such as x86_64, becomes amd64.
std::string machineArch() {
    struct utsname name {};
    ::uname(&name);
    const std::string machine = name.machine;
    return machine == "aarch64" || machine == "arm64" ? "arm64" : "amd64";
}

// Each test gets a new home with an empty download folder, and nothing counts as released until
// publish() runs.
class ReleaseInstaller : public ::testing::Test {
protected:
    ReleaseInstaller() {
        fs::create_directories(fakeBin);
        fs::create_directories(downloads);
        writeFile(fakeBin / "curl", fakeCurl);
        fs::permissions(fakeBin / "curl", fs::perms(0755));
        // Set on the process itself; install() passes its own environment and has to list these
        // again.
        home.env().set("FAKE_LOG", log.string());
        home.env().set("FAKE_DOWNLOADS", downloads.string());
    }

    // A release of owner/tool: the archive tool_<version>_linux_<arch>.tar.gz with
    // tool_<version>_linux_<arch>/bin/tool printing the version, and its checksum file.
    void publish(const std::string& version) {
        // The fake curl prints this as the address a redirect ended at, so the version has to be
        // read from the last part of the tag URL.
        home.env().set("FAKE_LATEST", "https://github.com/owner/tool/releases/tag/v" + version);
        const std::string top = "tool_" + version + "_linux_" + machineArch();
        const fs::path made = home.path() / "build" / top / "bin/tool";
        writeFile(made, "#!/bin/sh\necho tool " + version + "\n");
        fs::permissions(made, fs::perms(0755));
        // Tar runs inside the build folder and sha256sum inside the download folder, so both
        // record bare names rather than absolute paths. The checksum file also lists other.tar.gz,
        // which makes the installer pick the line of its own archive.
        sh("cd '" + (home.path() / "build").string() + "' && tar -czf '" +
           (downloads / (top + ".tar.gz")).string() + "' " + top + " && cd '" + downloads.string() +
           "' && sha256sum " + top + ".tar.gz other.tar.gz > tool_" + version + "_checksums.txt");
    }

    // The second archive is written before each script, because the sha256sum call in publish()
    // fails when a file it names is missing.
    ShellResult sh(const std::string& script) {
        writeFile(downloads / "other.tar.gz", "another archive");
        return Shell::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, 60, true,
                          Shell::defaultMaxOutput);
    }

    // With version 1.2.3 on an amd64 machine the archive pattern becomes
    // tool_1.2.3_linux_amd64.tar.gz, the name publish() gives its file.
    ShellResult install() {
        const ToolInstall method =
            ToolInstall::release("owner/tool", "tool_{version}_linux_{arch}.tar.gz",
                                 "tool_{version}_checksums.txt", "tool_{version}_linux_{arch}/bin/tool");
        // The fake folder leads the PATH, so its curl is found before a real one, while tar and
        // sha256sum still come from the system folders. The null check on FAKE_LATEST is needed
        // because a std::string cannot be built from a null pointer.
        std::map<std::string, std::string> environment{
            {"PATH", fakeBin.string() + ":/usr/bin:/bin"},
            {"HOME", home.path().string()},
            {"FAKE_LOG", log.string()},
            {"FAKE_DOWNLOADS", downloads.string()},
            {"FAKE_LATEST", std::getenv("FAKE_LATEST") ? std::getenv("FAKE_LATEST") : ""},
        };
        return Shell::run("/bin/sh", {"-c", method.command()}, environment, std::nullopt, 60, true,
                          Shell::defaultMaxOutput);
    }

    // Starts the tool through the link, so the output shows where the link really leads and that
    // its target can be executed.
    std::string runInstalled() {
        return Shell::run(link.string(), {}, std::nullopt, std::nullopt, 10, true, Shell::defaultMaxOutput)
            .output;
    }

    // Has to stay the first member: the paths below are initialised from it, and members are built
    // in the order of their declaration.
    test::IsolatedHome home;
    fs::path fakeBin = home.path() / "fake-bin";
    fs::path downloads = home.path() / "downloads";
    fs::path log = home.path() / "curl.log";
    fs::path link = home.path() / ".local/bin/tool";
    fs::path opt = home.path() / ".local/opt/owner-tool";
};

TEST_F(ReleaseInstaller, UnpacksTheNewestReleaseOnlyAfterItsChecksumMatches) {
    publish("1.2.3");
    ShellResult result = install();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(runInstalled(), "tool 1.2.3\n");
    const std::string calls = readFile(log);
    const std::string archive = "tool_1.2.3_linux_" + machineArch() + ".tar.gz";
    EXPECT_NE(calls.find("https://github.com/owner/tool/releases/latest"), std::string::npos) << calls;
    EXPECT_NE(calls.find("https://github.com/owner/tool/releases/download/v1.2.3/" + archive),
              std::string::npos);
    EXPECT_NE(calls.find("https://github.com/owner/tool/releases/download/v1.2.3/tool_1.2.3_checksums.txt"),
              std::string::npos);
    std::istringstream lines(calls);
    std::size_t count = 0;
    // The count goes up once per logged call. Three are expected: the lookup of the newest tag,
    // the archive and its checksum file.
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(line.starts_with("--proto =https --tlsv1.2 "))
            << "every download is https only: " << line;
    }
    EXPECT_EQ(count, 3u);

    // A newer release replaces the older one.
    publish("1.3.0");
    // The link and the first version's folder already exist here, so this run also covers
    // installing over them.
    result = install();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(runInstalled(), "tool 1.3.0\n");
}

TEST_F(ReleaseInstaller, AnArchiveItsChecksumFileDoesNotVouchForIsNeverUnpacked) {
    publish("1.2.3");
    // An accepted release has to be in place first; otherwise the loop could not show that a
    // refused one leaves it working.
    ASSERT_EQ(install().exitCode, 0);

    struct Case {
        const char* name;
        std::string sums; // the checksum file of release 2.0.0
        std::string says;
    };
    const std::string archive = "tool_2.0.0_linux_" + machineArch() + ".tar.gz";
    // Sixty-four letters form a well-formed SHA-256 value that does not fit the archive, so the
    // first case fails on comparison and not on format. The second lists only an archive for
    // another system.
    const Case cases[] = {
        {"another checksum", std::string(64, 'a') + "  " + archive + "\n",
         archive + " does not match its checksum in tool_2.0.0_checksums.txt; nothing was installed"},
        {"not listed", std::string(64, 'a') + "  tool_2.0.0_darwin_amd64.tar.gz\n",
         "tool_2.0.0_checksums.txt lists no checksum for " + archive + "; nothing was installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish("2.0.0");
        // Overwrites the matching file that publish() has just made, so the order of these two
        // lines matters.
        writeFile(downloads / "tool_2.0.0_checksums.txt", c.sums);
        const ShellResult result = install();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_EQ(runInstalled(), "tool 1.2.3\n") << "the release before stays";
        // Neither a half-made .new folder nor the version's own folder may stay behind after a
        // refusal.
        EXPECT_FALSE(fs::exists(opt.string() + ".new"));
        EXPECT_FALSE(fs::exists(opt / ("tool_2.0.0_linux_" + machineArch())));
    }

    // A tag that is no plain version never reaches a file name.
    home.env().set("FAKE_LATEST", "https://github.com/owner/tool/releases/tag/v1;touch x");
    // The tag holds a semicolon and a blank, so the run has to end at the version lookup with its
    // own message.
    const ShellResult odd = install();
    EXPECT_NE(odd.exitCode, 0);
    EXPECT_NE(odd.output.find("cannot tell the newest release of owner/tool"), std::string::npos)
        << odd.output;
}

} // namespace
} // namespace lirm
