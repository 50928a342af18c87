/*
 * Checks how an install command from the catalog is turned into one that works on the given
 * machine, or refused with an error that tells the user what to install. InstallCommand::reliable
 * gets its knowledge of the machine through four callbacks, which FakeMachine supplies from plain
 * fields while it notes each question. One test goes through a table of commands and machines and
 * compares results or error texts. The others compare the noted questions, whose order matters,
 * and follow a Homebrew command that is replaced by another method.
 */
#include "LirmCore/Tools/InstallCommand.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

// A machine whose answers the case sets, noting which questions were asked.
struct FakeMachine {
    bool brewOnPATH = false;
    bool shellBrew = false;
    // True by default, so an untouched fake is a machine with npm, a writable global folder and no
    // Homebrew; cases change only what differs from that.
    bool shellNpm = true;
    bool writable = true;
    // What the catalog installs, without Homebrew, in place of each Homebrew command.
    std::map<std::string, std::string> instead;
    // Grows in call order and is never cleared, so a fake used for several calls holds the
    // questions of all of them.
    std::vector<std::string> asked;

    // The callbacks are matched by position: brew on the PATH, a command known to the shell, the
    // writable global folder, the replacement command. They capture this, so the fake must outlive
    // the returned Machine, and a copy of the fake would not receive the notes.
    InstallCommand::Machine machine() {
        return {
            [this] {
                asked.push_back("path:brew");
                return brewOnPATH;
            },
            [this](const std::string& command) {
                asked.push_back("shell:" + command);
                // A command other than brew and npm counts as missing.
                return command == "brew" ? shellBrew : command == "npm" ? shellNpm : false;
            },
            [this] {
                asked.push_back("writable");
                return writable;
            },
            [this](const std::string& command) -> std::optional<std::string> {
                asked.push_back("instead:" + command);
                const auto found = instead.find(command);
                return found == instead.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
        };
    }
};

// Names the error a case expects; with no, the returned command is compared instead.
enum class Fails { no, node, homebrew };

struct Case {
    const char* name;
    std::string command;
    FakeMachine machine;
    std::string expected; // the command when it does not fail
    Fails fails = Fails::no;
};

// The prefix option goes at the very end of the command, and $HOME stays unexpanded inside double
// quotes for the shell that later runs it.
const std::string prefixed = "npm install -g foo --prefix \"$HOME/.npm-global\"";

TEST(InstallCommand, AdjustsNpmAndHomebrewCommandsToTheMachine) {
    FakeMachine npmWritable;
    FakeMachine npmLocked;
    npmLocked.writable = false;
    FakeMachine brewOnly;
    brewOnly.shellNpm = false;
    brewOnly.brewOnPATH = true;
    brewOnly.writable = true; // what the probe answers while npm is missing
    FakeMachine brewByShell;
    brewByShell.shellNpm = false;
    brewByShell.shellBrew = true;
    FakeMachine nothing;
    nothing.shellNpm = false;

    const std::vector<Case> cases = {
        {"writable global folder", "npm install -g foo", npmWritable, "npm install -g foo"},
        {"locked global folder", "npm install -g foo", npmLocked, prefixed},
        {"i and --global", "npm i --global foo", npmLocked,
         "npm i --global foo --prefix \"$HOME/.npm-global\""},
        {"flag before the verb is no install", "npm -g install foo", npmLocked, "npm -g install foo"},
        {"a named prefix", "npm install -g foo --prefix /opt/x", npmLocked,
         "npm install -g foo --prefix /opt/x"},
        {"not global", "npm install foo", npmLocked, "npm install foo"},
        {"npx", "npx foo", npmLocked, "npx foo"},
        {"runs of spaces", "npm  install   -g foo", npmLocked,
         "npm  install   -g foo --prefix \"$HOME/.npm-global\""},
        {"tabs are no separators", "npm install\t-g foo", npmLocked, "npm install\t-g foo"},
        {"node from Homebrew", "npm install -g foo", brewOnly, "brew install node && npm install -g foo"},
        {"node from a brew the shell knows", "npx foo", brewByShell, "brew install node && npx foo"},
        {"no npm, no Homebrew", "npm install -g foo", nothing, "", Fails::node},
        {"npx without either", "npx foo", nothing, "", Fails::node},
        {"brew with Homebrew on the PATH", "brew install foo", brewOnly, "brew install foo"},
        {"brew known to the shell", "brew install foo", brewByShell, "brew install foo"},
        {"brew without Homebrew", "brew install foo", nothing, "", Fails::homebrew},
        {"a path to npm", "/usr/bin/npm install -g foo", nothing, "/usr/bin/npm install -g foo"},
        {"capitals", "NPM install -g foo", nothing, "NPM install -g foo"},
        {"a path to brew", "/home/linuxbrew/.linuxbrew/bin/brew install foo", nothing,
         "/home/linuxbrew/.linuxbrew/bin/brew install foo"},
        {"a vendor script", "curl -fsSL https://example.com/install.sh | sh", nothing,
         "curl -fsSL https://example.com/install.sh | sh"},
        {"empty", "", nothing, ""},
        {"spaces only", "   ", nothing, "   "},
    };
    // Taken by copy because machine() writes to the fake and the table is const. The callbacks
    // made below point into this copy, which lives until the end of the iteration.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const InstallCommand::Machine machine = c.machine.machine();
        switch (c.fails) {
        case Fails::no:
            EXPECT_EQ(InstallCommand::reliable(c.command, machine), c.expected);
            break;
        case Fails::node:
            try {
                InstallCommand::reliable(c.command, machine);
                // Reached only if nothing was thrown; without it a command that is wrongly
                // accepted would pass unnoticed. An exception of another type is not caught here
                // and fails the test as well.
                ADD_FAILURE() << "no error";
            } catch (const InstallCommand::InstallCommandError& error) {
                EXPECT_STREQ(error.what(),
                             "This tool installs with npm, which needs Node.js. Install Node.js from "
                             "https://nodejs.org (or Homebrew from https://brew.sh), then try again.");
            }
            break;
        case Fails::homebrew:
            try {
                InstallCommand::reliable(c.command, machine);
                ADD_FAILURE() << "no error";
            } catch (const InstallCommand::InstallCommandError& error) {
                EXPECT_STREQ(error.what(), "This tool installs with Homebrew. Install Homebrew from "
                                           "https://brew.sh, then try again.");
            }
            break;
        }
    }
}

TEST(InstallCommand, AsksOnlyWhatTheCommandNeeds) {
    struct Asked {
        const char* command;
        std::vector<std::string> asked;
    };
    const Asked cases[] = {
        {"", {}},
        {"  ", {}},
        // Homebrew is looked for for every command, on the PATH before the shell.
        {"curl -fsSL x | sh", {"path:brew", "shell:brew"}},
        {"brew install foo", {"path:brew", "shell:brew"}},
        {"npx foo", {"path:brew", "shell:brew", "shell:npm"}},
        {"npm install -g foo --prefix /opt", {"path:brew", "shell:brew", "shell:npm"}},
        {"npm install -g foo", {"path:brew", "shell:brew", "shell:npm", "writable"}},
    };
    for (const Asked& c : cases) {
        FakeMachine machine;
        // Homebrew is known only to the shell here, so both places are asked for it: the PATH
        // answers false, the shell true. npm is present by default, so the npm cases go on to the
        // later questions; with a prefix already named, whether the global folder is writable no
        // longer matters and is not asked.
        machine.shellBrew = true;
        InstallCommand::reliable(c.command, machine.machine());
        EXPECT_EQ(machine.asked, c.asked) << c.command;
    }
    FakeMachine onPATH;
    onPATH.brewOnPATH = true;
    InstallCommand::reliable("brew install foo", onPATH.machine());
    EXPECT_EQ(onPATH.asked, std::vector<std::string>{"path:brew"})
        << "the shell is not asked once brew is found";
}

TEST(InstallCommand, AHomebrewCommandWithoutHomebrewGivesWayToTheToolsOtherMethod) {
    FakeMachine linux;
    linux.shellNpm = true;
    linux.writable = false;
    // Three kinds of replacement: an npm command that itself needs adjusting, a script that is
    // passed on as it is, and a command that is replaced by itself.
    linux.instead = {{"brew install foo", "npm install -g foo"},
                     {"brew install bar", "curl -fsSL https://bar.dev/install.sh | sh"},
                     {"brew install loop", "brew install loop"}};
    EXPECT_EQ(InstallCommand::reliable("brew install foo", linux.machine()), prefixed)
        << "the npm command is made reliable in turn";
    // Compared before the further calls below, which would add to the same list. The order shows
    // the path taken: brew is missing in both places, the replacement is fetched, npm is found,
    // the folder is locked, so the prefix is added.
    EXPECT_EQ(linux.asked, (std::vector<std::string>{"path:brew", "shell:brew", "instead:brew install foo",
                                                     "shell:npm", "writable"}))
        << "Homebrew is looked for once";
    EXPECT_EQ(InstallCommand::reliable("brew install bar", linux.machine()),
              "curl -fsSL https://bar.dev/install.sh | sh");
    // baz has no replacement at all, and loop leads back to a Homebrew command. Both must end in
    // the error; the second would otherwise go round without end.
    for (const char* command : {"brew install baz", "brew install loop"}) {
        EXPECT_THROW(InstallCommand::reliable(command, linux.machine()), InstallCommand::InstallCommandError)
            << command;
    }
    // No npm either: the npm method's own error, which says what to install.
    linux.shellNpm = false;
    try {
        InstallCommand::reliable("brew install foo", linux.machine());
        ADD_FAILURE() << "no error";
    } catch (const InstallCommand::InstallCommandError& error) {
        EXPECT_EQ(std::string(error.what()), InstallCommand::needsNodeMessage());
    }

    // Where the user has Homebrew, it is used and nothing else is asked.
    FakeMachine withBrew;
    withBrew.brewOnPATH = true;
    // The replacements are there to be used, so the single noted question proves that they were
    // not even looked up.
    withBrew.instead = linux.instead;
    EXPECT_EQ(InstallCommand::reliable("brew install foo", withBrew.machine()), "brew install foo");
    EXPECT_EQ(withBrew.asked, std::vector<std::string>{"path:brew"});
}

} // namespace
} // namespace lirm
