#pragma once
// The user's zsh as the install probes and install tabs meet it: a ~/.zshrc in the test's
// home that may print lines of its own and then sets PATH to a folder of stand-ins
// (tests/fixtures/installprobe: npm, brew) chosen by the test, plus any folders the test adds.
// The stand-ins note their calls in the file $FAKE_LOG.
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <string>

namespace lirm::test {

inline std::filesystem::path installProbeFixtures() {
    return std::filesystem::path(LIRM_TEST_FIXTURES) / "installprobe";
}

class InstallProbeScenery {
public:
    explicit InstallProbeScenery(IsolatedHome& home) : home_(home), bin_(home.path() / "fake-bin") {
        std::filesystem::create_directories(bin_);
        home_.env().unset("ZDOTDIR");
        home_.env().unset("FAKE_NPM_PREFIX");
        home_.env().unset("FAKE_NPM_EXIT");
        home_.env().unset("FAKE_NPM_DELAY");
        home_.env().set("FAKE_LOG", log().string());
        startFile();
    }

    // Puts the stand-in of that name ("npm", "brew") on the shell's PATH.
    void provide(const std::string& tool) {
        std::filesystem::create_symlink(installProbeFixtures() / tool, bin_ / tool);
    }

    // ~/.zshrc: `lines` first (output and decoys of the user's own), then PATH = the stand-ins'
    // folder followed by `more` (":"-separated, may be empty).
    void startFile(const std::string& lines = "", const std::string& more = "") {
        writeFile(home_.path() / ".zshrc",
                  lines + "export PATH='" + bin_.string() + (more.empty() ? "" : ":" + more) + "'\n");
    }

    const std::filesystem::path& bin() const { return bin_; }
    std::filesystem::path log() const { return home_.path() / "fake-calls.log"; }
    std::string calls() const { return std::filesystem::exists(log()) ? readFile(log()) : std::string(); }

private:
    IsolatedHome& home_;
    std::filesystem::path bin_;
};

} // namespace lirm::test
