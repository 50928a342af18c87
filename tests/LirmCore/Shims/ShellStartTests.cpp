// Real shells started on the files install writes: HOME (and ZDOTDIR) point at a
// temporary folder, so no start file of the machine's user is ever read.
#include "LirmCore/Shims/ShimFiles.hpp"

#include "LirmCore/Shims/ShimText.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "ShimTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readFile;
using test::writeFile;

// Looks in fixed folders, first match wins, and does not consult PATH. No result means the shell
// is not installed, which the test treats as a skip instead of a failure.
std::optional<std::string> shellPath(const std::string& name) {
    for (const char* folder : {"/bin/", "/usr/bin/", "/usr/local/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// The shells run these files directly, so the execute bits are needed on top of the text.
void writeScript(const fs::path& file, const std::string& text) {
    writeFile(file, text);
    fs::permissions(file, fs::perms(0755));
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ShellStart, InteractiveZshAndBashRunTheShimsThroughTheHelper) {
    const struct {
        const char* label;
        // Empty: not isolated. The support folder's name holds every character
        // that stays special between double quotes.
        std::string support;
    } modes[] = {
        {"home", ""},
        {"isolated", "we\"ird $x`a\\b"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.label);
        test::IsolatedHome home;
        const fs::path h = home.path();
        // The helper's own path needs quoting in the shim, too.
        const fs::path helper = h / "it's $x \"app\"" / "lirm";
        // Stands in for the helper and prints each argument in its own brackets. An argument split
        // at its space would show as <b><c> instead of <b c>.
        writeScript(helper, "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\necho\n");
        // If a shim were bypassed, this script's output would appear in place of the bracketed
        // arguments.
        writeScript(h / "real" / "gh", "#!/bin/sh\necho real gh\n");

        fs::path bin = h / ".lirm/bin";
        fs::path zshenv = h / ".zshenv", zshrc = h / ".zshrc", bashrc = h / ".bashrc";
        if (!mode.support.empty()) {
            const fs::path support = h / mode.support;
            // Has to be set before install runs, since it moves the bin folder and the dotfiles to
            // the support folder.
            home.env().set("LIRM_HOME", support.string());
            bin = support / "bin";
            // The shells read the dotfiles, kept here as links to the support folder.
            zshenv = support / "zshenv";
            zshrc = support / "zshrc";
            bashrc = support / "bashrc";
            fs::create_directories(support);
            // The links are made before their targets exist, which is allowed. The rc files are
            // written next, while zshenv is left for install to create.
            fs::create_symlink(zshenv, h / ".zshenv");
            fs::create_symlink(zshrc, h / ".zshrc");
            fs::create_symlink(bashrc, h / ".bashrc");
        }
        writeFile(zshrc, "setopt no_beep\n");
        writeFile(bashrc, "HISTSIZE=100\n");
        // Narrow permissions set beforehand show that install keeps the mode of a file it edits;
        // the new zshenv gets 0644 instead.
        fs::permissions(zshrc, fs::perms(0600));
        fs::permissions(bashrc, fs::perms(0600));

        ShimFiles::install(helper.string(), {test::shimPlatform("gh", {"gh"})},
                           {test::shimAccount("gh", "work", "ghw")}, true, {true, true});

        EXPECT_EQ(modeOf(zshrc), 0600);
        EXPECT_EQ(modeOf(bashrc), 0600);
        EXPECT_EQ(modeOf(zshenv), 0644);
        if (!mode.support.empty()) {
            EXPECT_TRUE(fs::is_symlink(h / ".zshrc"));
            EXPECT_TRUE(fs::is_symlink(h / ".bashrc"));
        }

        // The first two lines answer "command -v" and show that both names resolve to the shims.
        // Then "gh" passes its arguments after "--", and the account command "ghw" adds "--account
        // gh/work" before them.
        const std::string expected = bin.string() + "/gh\n" + bin.string() + "/ghw\n" +
                                     "<exec><gh><--><a><b c>\n" +
                                     "<exec><gh><--account><gh/work><--><a><b c>\n";
        const std::string commands =
            "command -v gh; command -v ghw; gh a 'b c'; ghw a 'b c'; printf '%s\\n' \"$PATH\"";
        // The folder with the other gh comes first and the shim folder second, so the shims win
        // only if the start files move their folder to the front.
        Shell::Environment environment{
            {"HOME", h.string()},
            {"ZDOTDIR", h.string()},
            {"PATH", (h / "real").string() + ":" + bin.string() + ":/usr/bin:/bin"},
            {"TERM", "dumb"}};
        for (const std::string shell : {"zsh", "bash"}) {
            SCOPED_TRACE(shell);
            const std::optional<std::string> path = shellPath(shell);
            if (!path) {
                std::cout << "[ SKIPPED  ] " << shell
                          << " is not installed here (scripts/install-deps installs it)\n";
                continue;
            }
            // Standard error carries the job-control notices of a shell without a terminal.
            const ShellResult result =
                Shell::run(*path, {"-i", "-c", commands}, environment, h.string(), 30, false);
            ASSERT_EQ(result.exitCode, 0) << result.output;
            EXPECT_TRUE(result.output.starts_with(expected)) << result.output;
            // The check above does not stop the test, so the output may be shorter than expected.
            // The min keeps substr from throwing in that case.
            const std::string pathLine =
                result.output.substr(std::min(expected.size(), result.output.size()));
            EXPECT_TRUE(pathLine.starts_with(bin.string() + ":")) << pathLine;
            EXPECT_EQ(occurrences(pathLine, bin.string()), 1u)
                << "the rc line removes the other copy: " << pathLine;
        }

        // Removing the shims must give back the exact text the rc files had before install, and
        // writing it back must not widen the mode.
        ShimFiles::uninstall();
        EXPECT_EQ(readFile(zshrc), "setopt no_beep\n");
        EXPECT_EQ(readFile(bashrc), "HISTSIZE=100\n");
        EXPECT_EQ(modeOf(zshrc), 0600);
    }
}

} // namespace
} // namespace lirm
