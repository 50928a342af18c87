/*
 * Drives the add, save, remove and install operations through a test hub and compares their three
 * traces: the platforms in the store, the hub's model, and the audit entries. The first three
 * finish within the call, while an install goes on after it: the call returns a running job, a
 * terminal tab runs the command, and the entry is written when the job ends. Install tests
 * therefore prepare the fake npm and the shell's PATH first, start the install, and wait for the
 * job before reading its result. Refusals are ServiceErrors, whose kind and exact text are both
 * checked.
 */
#include "App/Platforms/PlatformOperations.hpp"

#include "App/Jobs/JobCenter.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Platforms/PlatformTestSupport.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::tabShows;

class PlatformOperationsTest : public test::PlatformHubTest {
protected:
    // The caller is fixed to the user here, so a test that wants another one has to say so in the
    // context.
    Platform add(const std::string& name, const PlatformOperations::Overrides& overrides = {},
                 const RequestContext& context = {}) {
        return PlatformOperations::addPlatform(hub(), name, Caller::user, overrides, context);
    }

    // The text of the ServiceError the call throws, or "(no error)".
    static std::string failure(const std::function<void()>& call,
                               ServiceError::Kind kind = ServiceError::Kind::invalid) {
        try {
            call();
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
            return error.what();
        }
        return "(no error)";
    }

    // Reads the store and not the hub's model, so it shows what was really written.
    std::vector<std::string> storedIds() {
        std::vector<std::string> ids;
        for (const Platform& platform : store->platforms()) {
            ids.push_back(platform.id());
        }
        return ids;
    }
};

TEST_F(PlatformOperationsTest, AddStoresACatalogEntryUnderItsOwnIdOnce) {
    const Platform github = add("GitHub");
    EXPECT_EQ(github.id(), "github");
    EXPECT_TRUE(github.builtin);
    EXPECT_EQ(github.manifest, *ManifestCatalog::find("github"));
    EXPECT_EQ(storedIds(), std::vector<std::string>{"github"});
    EXPECT_EQ(hub().model().selectedPlatform(), "github");

    // An alias, the id itself, and the id in other case with blanks around it all lead to the
    // stored platform. It comes back equal to the first one, and the single audit entry below
    // shows that adding it again writes nothing.
    for (const char* again : {"gh", "github", "  GITHUB \n"}) {
        EXPECT_EQ(add(again), github) << again;
    }
    EXPECT_EQ(storedIds(), std::vector<std::string>{"github"});
    const std::vector<AuditEntry> added = entries("platform.add");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].detail, "github");
    EXPECT_EQ(added[0].caller, Caller::user);
    EXPECT_EQ(added[0].decision, "ok");
    // Adding runs no process, so the entry has no command, exit code or folder.
    EXPECT_FALSE(added[0].command || added[0].exitCode || added[0].cwd);

    // An agent's request is an agent's, whatever the request says.
    RequestContext agent;
    // add() still passes Caller::user beside this context. The entry below says ai, so the caller
    // in the context wins.
    agent.caller = Caller::ai;
    agent.agentName = "claude";
    EXPECT_EQ(add("Fly.io", {}, agent).id(), "fly");
    // There are two add entries by now, GitHub's and this one. Entries come newest first, so index
    // 0 is the agent's.
    const AuditEntry byAgent = entries("platform.add").at(0);
    EXPECT_EQ(byAgent.caller, Caller::ai);
    EXPECT_EQ(byAgent.agent, "claude");
}

TEST_F(PlatformOperationsTest, AddMakesADefaultManifestForACLINobodyKnows) {
    // The typed name is trimmed for display and turned into lower case with a dash for the id: "
    // My Tool  " shows as "My Tool" and is stored as "my-tool". That id also serves as the
    // executable and as the start of the login and check commands.
    const Platform mine = add("  My Tool  ");
    EXPECT_FALSE(mine.builtin);
    EXPECT_EQ(mine.manifest.name, "my-tool");
    EXPECT_EQ(mine.manifest.displayName, "My Tool");
    EXPECT_EQ(mine.manifest.binaries, std::vector<std::string>{"my-tool"});
    EXPECT_EQ(mine.manifest.login, "my-tool login");
    EXPECT_EQ(mine.manifest.check, "my-tool whoami");
    EXPECT_EQ(hub().model().platform("my-tool"), mine);

    // A typed name without letters or digits is not refused; its manifest is "platform".
    EXPECT_EQ(add("!!!").id(), "platform");
}

TEST_F(PlatformOperationsTest, AddRefusesWhatCannotBeAnIdAndKeepsAnExistingPlatform) {
    EXPECT_EQ(failure([&] { add(""); }), "Type a platform name.");
    EXPECT_EQ(failure([&] { add(" \t\n"); }), "Type a platform name.");
    // The overrides change the manifest before its id is made. A name they set to "***" has
    // nothing an id could use and is refused, unlike the typed "!!!" of the test above, which
    // falls back to "platform".
    EXPECT_EQ(failure([&] { add("Something", [](PlatformManifest& m) { m.name = "***"; }); }),
              "Invalid platform name.");
    EXPECT_TRUE(storedIds().empty());

    // The fixture's addPlatform stores the platform without an audit entry, so the empty list at
    // the end speaks for the add() call alone.
    addPlatform(test::fakeLoginManifest());
    // The overrides name a platform that exists: it comes back unchanged.
    const Platform same = add("Something New", [](PlatformManifest& m) {
        m.name = "FL";
        m.displayName = "Changed";
    });
    EXPECT_EQ(same.id(), "fl");
    EXPECT_EQ(same.manifest.displayName, "Fake Login");
    EXPECT_EQ(storedIds(), std::vector<std::string>{"fl"});
    EXPECT_TRUE(entries("platform.add").empty());
}

TEST_F(PlatformOperationsTest, SaveStoresUnderTheFoundPlatformsIdNeverASecondOne) {
    const Platform github = add("GitHub");
    // The editor hands back a manifest whose name field holds what the user typed.
    PlatformManifest edited = github.manifest;
    // The typed name is used to find the platform and is not stored: "GitHub" finds github, and
    // the saved manifest has "github" as its name again. Storing it as typed would leave a second
    // platform beside the first.
    edited.name = "GitHub";
    edited.displayName = "GitHub CLI";
    // Each executable is trimmed and the blank ones are dropped, so these four become gh and ghx.
    edited.binaries = {" gh ", "", "  ", "\tghx\t"};
    PlatformOperations::savePlatform(hub(), edited, Caller::user);

    EXPECT_EQ(storedIds(), std::vector<std::string>{"github"});
    const Platform saved = *hub().model().platform("github");
    EXPECT_EQ(saved.manifest.name, "github");
    EXPECT_EQ(saved.manifest.displayName, "GitHub CLI");
    EXPECT_EQ(saved.manifest.binaries, (std::vector<std::string>{"gh", "ghx"}));
    EXPECT_TRUE(saved.builtin);
    // The manifest carries no creation time, so the save has to take it over from the stored
    // platform, as it does the builtin mark.
    EXPECT_EQ(saved.createdAt, github.createdAt);
    const std::vector<AuditEntry> updated = entries("platform.update");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].detail, "github");

    edited.name = "gh";
    // With nothing but blanks left, the list falls back to the platform's id. That is "github",
    // and neither the alias "gh" typed as the name nor the executables saved before.
    edited.binaries = {"", " \t"};
    PlatformOperations::savePlatform(hub(), edited, Caller::user);
    EXPECT_EQ(hub().model().platform("github")->manifest.binaries, std::vector<std::string>{"github"});
    EXPECT_EQ(storedIds(), std::vector<std::string>{"github"});

    edited.name = "nope";
    EXPECT_EQ(failure([&] { PlatformOperations::savePlatform(hub(), edited, Caller::user); },
                      ServiceError::Kind::notFound),
              "Not found: platform nope");
    // The two saves that worked wrote one entry each, and the refused one added none.
    EXPECT_EQ(entries("platform.update").size(), 2u);
}

TEST_F(PlatformOperationsTest, RemoveDeletesOnlyAPlatformWithoutAccounts) {
    addPlatform(test::fakeLoginManifest());
    addAccount(test::makeAccount("acc-1", "fl", "work", test::at("2025-03-01T00:00:00Z")));
    EXPECT_EQ(failure([&] { PlatformOperations::removePlatform(hub(), "fl", Caller::user); }),
              "Remove the accounts of Fake Login first.");
    EXPECT_EQ(failure([&] { PlatformOperations::removePlatform(hub(), "nope", Caller::user); },
                      ServiceError::Kind::notFound),
              "Not found: platform nope");

    add("GitHub");
    // Removing finds a platform by its display name too, and the entry then names the id.
    PlatformOperations::removePlatform(hub(), "GitHub", Caller::user);
    EXPECT_EQ(storedIds(), std::vector<std::string>{"fl"});
    EXPECT_FALSE(hub().model().platform("github"));
    const std::vector<AuditEntry> removed = entries("platform.remove");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].detail, "github");
}

// The refusals come one after another on the same hub, so the checks at the end cover all of them
// together. Adding foo-cli again replaces its manifest, which is how each step gets a new install
// command.
TEST_F(PlatformOperationsTest, AnInstallThatCannotStartLeavesNoJobTabOrEntry) {
    addPlatform(toolManifest(std::nullopt));
    EXPECT_EQ(failure([&] { install("nope"); }, ServiceError::Kind::notFound), "Not found: platform nope");
    EXPECT_EQ(failure([&] { install("foo-cli"); }),
              "Foo CLI has no install command. Set one in its tool settings.");
    // A command of blanks counts as no command.
    addPlatform(toolManifest(" \t "));
    EXPECT_EQ(failure([&] { install("foo-cli"); }),
              "Foo CLI has no install command. Set one in its tool settings.");
    // Neither the PATH nor the shell has Homebrew.
    addPlatform(toolManifest("brew install lirmfoo"));
    EXPECT_EQ(failure([&] { install("foo-cli"); }),
              "This tool installs with Homebrew. Install Homebrew from https://brew.sh, then try again.");
    // The approval is refused.
    addPlatform(toolManifest("true"));
    EXPECT_EQ(failure(
                  [&] {
                      install("foo-cli", [](std::string) -> QCoro::Task<void> {
                          throw ServiceError::denied("The user did not approve: Install Foo CLI");
                          // Control does not get here, but without a co_return the lambda would be
                          // no coroutine and would have no Task to return. As it is, the refusal
                          // is thrown inside the task and reaches the installer when it awaits the
                          // approval.
                          co_return;
                      });
                  },
                  ServiceError::Kind::denied),
              "The user did not approve: Install Foo CLI");

    EXPECT_TRUE(hub().jobs().jobs().empty());
    EXPECT_TRUE(hub().terminals().tabs().empty());
    EXPECT_TRUE(entries("platform.install").empty());
}

TEST_F(PlatformOperationsTest, AnInstallRunsExactlyTheApprovedCommandAndSaysWhereTheCLIWent) {
    // npm is there, but its global folder is not the user's to write.
    scenery.provide("npm");
    // This PATH leaves out ~/.npm-global/bin, where the CLI will end up, and that is what brings
    // out the tip checked further down.
    scenery.startFile("", "/usr/bin:/bin");
    home.env().set("FAKE_NPM_PREFIX", (home.path() / "system-prefix").string());
    addPlatform(toolManifest("  npm install -g lirmfoo \t"));

    std::vector<std::string> approved;
    // The approval callback is given the final command, already trimmed and with the prefix added,
    // so what the user agrees to is what runs. It is called once per install.
    Job* job = install("foo-cli", [&approved](std::string command) -> QCoro::Task<void> {
        approved.push_back(std::move(command));
        co_return;
    });
    // $HOME stays as it is in the command the user sees and in the audit entry. The tab's shell
    // expands it.
    const std::string command = "npm install -g lirmfoo --prefix \"$HOME/.npm-global\"";
    EXPECT_EQ(approved, std::vector<std::string>{command});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind(), "install");
    EXPECT_EQ(job->platform(), "foo-cli");
    // The call returns as soon as the tab has been started, so the job is still running and its
    // message tells how it installs, not how it ended.
    EXPECT_EQ(job->state(), JobState::running);
    EXPECT_EQ(job->message(), "Installing with: " + command);
    EXPECT_TRUE(hub().model().showTerminals());
    TerminalTab* tab = latestTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->title(), "Install Foo CLI");
    EXPECT_TRUE(entries("platform.install").empty()) << "nothing is written when it starts";

    ASSERT_TRUE(waitUntilFinished(job)) << tab->view()->screenText();
    const fs::path installed = home.path() / ".npm-global/bin/lirmfoo";
    EXPECT_EQ(job->state(), JobState::succeeded) << job->message();
    EXPECT_EQ(job->message(), "Foo CLI is installed at " + installed.string() + ".");
    // The fake npm's log shows the prefix with $HOME already expanded, which proves that the
    // command went through a shell with the quotes intact.
    EXPECT_NE(
        scenery.calls().find("npm install -g lirmfoo --prefix " + (home.path() / ".npm-global").string()),
        std::string::npos)
        << scenery.calls();

    const std::string folder = installed.parent_path().string();
    // The export line is the last one of the tip. Once it is on the screen, the lines above it are
    // there as well and can be checked without waiting.
    ASSERT_TRUE(test::runUntil([&] { return tabShows(tab, "export PATH"); })) << tab->view()->screenText();
    EXPECT_TRUE(tabShows(tab, "[lirm] Installed at ~/.npm-global/bin/lirmfoo. You can close this tab."));
    EXPECT_TRUE(tabShows(tab,
                         "Tip: ~/.npm-global/bin is not on your terminal's PATH. lirm finds it anyway; to "
                         "use it without lirm, add:"));
    EXPECT_TRUE(tabShows(tab, "export PATH=\"" + folder + ":$PATH\""));

    const std::vector<AuditEntry> done = entries("platform.install");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].command, command);
    EXPECT_EQ(done[0].decision, "ok");
    EXPECT_EQ(done[0].exitCode, 0);
    EXPECT_EQ(done[0].detail, "foo-cli");
    EXPECT_EQ(done[0].caller, Caller::user);
}

TEST_F(PlatformOperationsTest, AFolderOnTheShellsPATHGetsNoTip) {
    const fs::path prefix = home.path() / ".npm-global";
    // The prefix folder exists and belongs to the user, so npm's global folder is writable and the
    // command keeps its form, without a --prefix.
    fs::create_directories(prefix);
    scenery.provide("npm");
    // Here the shell's PATH starts with the very folder npm installs into, the one difference that
    // makes the tip needless.
    scenery.startFile("", (prefix / "bin").string() + ":/usr/bin:/bin");
    home.env().set("FAKE_NPM_PREFIX", prefix.string());
    addPlatform(toolManifest("npm install -g lirmfoo"));

    Job* job = install("foo-cli");
    EXPECT_EQ(job->message(), "Installing with: npm install -g lirmfoo");
    TerminalTab* tab = latestTab();
    ASSERT_TRUE(waitUntilFinished(job)) << tab->view()->screenText();
    EXPECT_EQ(job->state(), JobState::succeeded) << job->message();
    ASSERT_TRUE(test::runUntil([&] { return tabShows(tab, "You can close this tab."); }));
    EXPECT_FALSE(tabShows(tab, "Tip:"));
}

// A CLI that was missing before and is found afterwards counts as installed even when the
// installer failed. One that was there before proves nothing, so then the exit code decides. A
// clean exit without the CLI is a failure too.
TEST_F(PlatformOperationsTest, AMissingCLIFoundAfterwardsIsInstalledAnOldOneNeedsACleanExit) {
    const fs::path prefix = home.path() / ".npm-global";
    fs::create_directories(prefix);
    scenery.provide("npm");
    scenery.startFile("", "/usr/bin:/bin");
    home.env().set("FAKE_NPM_PREFIX", prefix.string());
    const std::string installed = (prefix / "bin/lirmfoo").string();
    struct Case {
        const char* name;
        std::string install;
        std::string binary;
        std::string exitCode; // of the fake npm
        JobState state;
        std::string message;
        std::string banner;
        // The entry keeps the installer's own exit code whatever the job's outcome. A job can
        // succeed with 1 here or fail with 0.
        std::optional<int> entryExit;
    };
    // The order of the cases matters. The first run leaves lirmfoo in the prefix folder, and that
    // is the old CLI the second case finds before it starts. The last two look for a command that
    // does not exist and run true and false instead of npm, so the exit code set for the fake npm
    // has no part in them.
    const Case cases[] = {
        // The installer failed at some last step, but the CLI that was missing is there now.
        {"missing before, failed, CLI found", "npm install -g lirmfoo", "lirmfoo", "1", JobState::succeeded,
         "Foo CLI is installed at " + installed + " (the installer exited with 1).",
         "Installed at ~/.npm-global/bin/lirmfoo. You can close this tab.", 1},
        // The CLI found now is the one from before: the failed run proves nothing.
        {"found before, failed", "npm install -g lirmfoo", "lirmfoo", "1", JobState::failed,
         "The install failed (exit 1). The terminal tab shows why.",
         "The install failed. Scroll up for the error.", 1},
        {"clean exit, no CLI", "true", "lirm-missing-cli", "0", JobState::failed,
         "The install finished, but lirm-missing-cli was not found. Open a new terminal and run: which "
         "lirm-missing-cli",
         "The install finished, but lirm can't find lirm-missing-cli yet. If the output shows where it went, "
         "add that folder to your PATH.",
         0},
        {"failed, no CLI", "false", "lirm-missing-cli", "0", JobState::failed,
         "The install failed (exit 1). The terminal tab shows why.",
         "The install failed. Scroll up for the error.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake npm reads this when it runs, so it has to be set before the install starts.
        home.env().set("FAKE_NPM_EXIT", c.exitCode);
        addPlatform(toolManifest(c.install, c.binary));
        // Entries of earlier cases stay in the log, so each case expects one more than before and
        // finds its own at index 0, the newest.
        const std::size_t before = entries("platform.install").size();
        Job* job = install("foo-cli");
        TerminalTab* tab = latestTab();
        ASSERT_TRUE(waitUntilFinished(job)) << tab->view()->screenText();
        EXPECT_EQ(job->state(), c.state);
        EXPECT_EQ(job->message(), c.message);
        EXPECT_TRUE(test::runUntil([&] { return tabShows(tab, "[lirm] " + c.banner); }))
            << tab->view()->screenText();
        const std::vector<AuditEntry> done = entries("platform.install");
        ASSERT_EQ(done.size(), before + 1);
        // The decision follows the job's state and not the exit code, so the first case is "ok"
        // with an exit code of 1.
        EXPECT_EQ(done[0].decision, c.state == JobState::succeeded ? "ok" : "error");
        EXPECT_EQ(done[0].exitCode, c.entryExit);
        EXPECT_EQ(done[0].command, c.install);
    }
}

TEST_F(PlatformOperationsTest, ClosingTheTabWhileTheInstallRunsFailsWithAnUnknownExitCode) {
    scenery.startFile("", "/usr/bin:/bin");
    // The command has to be running still when the tab is closed, and 30 seconds leave ample time
    // for that.
    addPlatform(toolManifest("sleep 30", "lirm-missing-cli"));
    Job* job = install("foo-cli");
    TerminalTab* tab = latestTab();
    ASSERT_NE(tab, nullptr);
    // Closing the tab ends the install before an exit code is known. The job still finishes, as
    // failed, with "?" in its message and no code in the entry.
    hub().terminals().close(tab);
    ASSERT_TRUE(waitUntilFinished(job));
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->message(), "The install failed (exit ?). The terminal tab shows why.");
    const std::vector<AuditEntry> done = entries("platform.install");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].decision, "error");
    EXPECT_FALSE(done[0].exitCode);
}

} // namespace
} // namespace lirm
