/*
 * Checks how the words of a bind request become saved account choices, and what text comes back.
 * Requests go through one helper that runs the asynchronous operation to its end, after which the
 * tests read the folder's own settings, the global binding and the activity log. Rejected requests
 * must leave the app folder's accounts and the number of log entries as they were. Broad binds by
 * an agent also pass through the approval queue, which a test answers from the event loop.
 */
#include "App/Requests/BindOperation.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/AnswersTestSupport.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include "App/Approvals/ApprovalCenter.hpp"

#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::AnswersTest;
using Accounts = std::map<std::string, std::string>;

// The app folder's listing before any change: cloudflare from the default account, gh
// from its own binding.
constexpr const char* appListing = "  wrangler   cloudflare/client-a  (default)\n"
                                   "  gh         gh/work  (folder)";

class BindOperationTest : public AnswersTest {
protected:
    // Waits for the task and returns its answer text. A ServiceError thrown by the operation comes
    // out here, which the failure tests rely on.
    static std::string bind(AppServices& on, BindRequest request, RequestContext context = {}) {
        return test::finish(BindOperation::bind(on, std::move(request), std::move(context)));
    }

    // The closing false marks a folder request; requests for every folder are built by hand with
    // true and an empty path.
    BindRequest inFolder(const std::string& folder, std::vector<std::string> tokens,
                         std::vector<std::string> remove = {},
                         std::optional<std::string> from = std::nullopt) {
        return BindRequest{folderPath(folder), std::move(tokens), std::move(remove), std::move(from), false};
    }

    // Reads what the folder itself says, without inherited choices: after gh is removed from app
    // this is empty, although the listing still shows gh from the global binding.
    Accounts boundIn(const std::string& folder) const {
        return FolderConfigLoader::own(folderPath(folder)).accounts;
    }

    // Expects a notFound error with exactly this text. The unchanged check always looks at app,
    // whichever folder the request names, and the entry count covers the rest. ADD_FAILURE does
    // not end the function, so both checks still run when the bind wrongly succeeds.
    void expectNotFound(const BindRequest& request, const std::string& text) {
        const Accounts before = boundIn("app");
        const std::size_t entriesBefore = entries().size();
        try {
            bind(*hub, request);
            ADD_FAILURE() << "bound; expected: " << text;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::notFound) << text;
            EXPECT_EQ(error.what(), text);
        }
        EXPECT_EQ(boundIn("app"), before) << text;
        EXPECT_EQ(entries().size(), entriesBefore) << text;
    }
};

TEST_F(BindOperationTest, WordsBecomeChoicesUnderThePlatformsId) {
    struct Case {
        std::vector<std::string> tokens;
        Accounts bound;
        const char* answer;
    };
    // A null answer means that just the first line of the reply is checked; the bound map is
    // compared in full for each case.
    const Case cases[] = {
        {{"gh", "personal"},
         {{"gh", "personal"}},
         "Saved for app.\n"
         "  wrangler   cloudflare/client-a  (default)\n"
         "  gh         gh/personal  (folder)"},
        // Display names in any case and binary names name the platform.
        {{"GITHUB", "work:read-only"}, {{"gh", "work:read-only"}}, nullptr},
        {{"wrangler", "CLIENT-A"}, {{"gh", "work:read-only"}, {"cloudflare", "client-a"}}, nullptr},
        // The later pair for a platform wins.
        {{"gh", "work", "gh", "personal:full"}, {{"gh", "personal:full"}}, nullptr},
        // An account word ending in ":" carries no kind, in both forms.
        {{"gh", "personal:"}, {{"gh", "personal"}}, nullptr},
        {{"personal:"}, {{"gh", "personal"}}, nullptr},
        // The single forms: a name with a kind, an alias, a full reference with a kind.
        {{"work:read-only"}, {{"gh", "work:read-only"}}, nullptr},
        {{"gw"}, {{"gh", "work"}}, nullptr},
        {{"gh/personal:read-only"}, {{"gh", "personal:read-only"}}, nullptr},
        // Two pairs in one go.
        {{"gh", "personal", "cloudflare", "client-a"},
         {{"gh", "personal"}, {"cloudflare", "client-a"}},
         "Saved for app.\n"
         "  wrangler   cloudflare/client-a  (folder)\n"
         "  gh         gh/personal  (folder)"},
    };
    for (const Case& c : cases) {
        // Resets the folder directly, without the operation, so no case depends on the one before.
        // It also shows merging: {"wrangler", "CLIENT-A"} adds cloudflare and keeps gh =
        // work:read-only from this line, and the name is stored in the account's own spelling,
        // "client-a".
        FolderBindings::shared().set(folderPath("app"),
                                     FolderConfig(true, {{"gh", "work:read-only"}}, {}, {}, std::nullopt));
        const std::string answer = bind(*hub, inFolder("app", c.tokens));
        EXPECT_EQ(boundIn("app"), c.bound) << c.tokens.front();
        if (c.answer) {
            EXPECT_EQ(answer, c.answer);
        }
        // A result of 0 from rfind with start position 0 means the answer begins with this text.
        EXPECT_EQ(answer.rfind("Saved for app.\n", 0), 0u) << answer;
    }
}

// Binding a GitHub account also rewrites the git identities, whose own entry says so.
TEST_F(BindOperationTest, ASaveWritesOneEntryThroughTheFolderOperation) {
    // Leaves out the git identity entries but keeps the newest-first order, so front() below is
    // the entry of the latest bind.
    const auto bindingEntries = [&] {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : entries()) {
            if (entry.action != "git.identities") {
                found.push_back(entry);
            }
        }
        return found;
    };
    const std::size_t before = bindingEntries().size();
    bind(*hub, inFolder("empty", {"gh", "personal"}));
    ASSERT_EQ(bindingEntries().size(), before + 1);
    const AuditEntry entry = bindingEntries().front();
    EXPECT_EQ(entry.action, "binding.set");
    EXPECT_EQ(entry.scope, "folder");
    EXPECT_EQ(entry.cwd, folderPath("empty"));
    EXPECT_EQ(entry.caller, Caller::user);
}

// A request without words, removals or a source folder is a query: it answers with the listing,
// without the "Saved for" line, and adds no log entry.
TEST_F(BindOperationTest, NothingToDoOnlyLists) {
    const std::size_t before = entries().size();
    EXPECT_EQ(bind(*hub, inFolder("app", {})), appListing);
    EXPECT_EQ(entries().size(), before);

    const auto empty = emptyHub();
    EXPECT_EQ(bind(*empty, inFolder("app", {})), "No accounts here yet. Example: lirm bind claude work");
    // With no accounts at all, the global form answers with empty text where the folder form gives
    // the hint.
    EXPECT_EQ(bind(*empty, BindRequest{folderPath("app"), {}, {}, std::nullopt, true}), "");
}

TEST_F(BindOperationTest, RemovalsCountAsAChange) {
    EXPECT_EQ(bind(*hub, inFolder("app", {}, {"claude"})), std::string("Saved for app.\n") + appListing)
        << "removing what is not there still saves";
    // The display name "GitHub" finds gh here too. With the folder's own choice gone, gh falls
    // back to the global personal account and the listing's last column changes from folder to
    // global.
    EXPECT_EQ(bind(*hub, inFolder("app", {}, {"GitHub"})), "Saved for app.\n"
                                                           "  wrangler   cloudflare/client-a  (default)\n"
                                                           "  gh         gh/personal  (global)");
    EXPECT_EQ(boundIn("app"), Accounts{});
}

TEST_F(BindOperationTest, CopyingChoicesFromAnotherFolder) {
    // The target keeps its own inherit; the source may be only a .lirm.toml.
    FolderBindings::shared().set(folderPath("app"),
                                 FolderConfig(false, {{"gh", "work"}}, {}, {}, std::nullopt));
    bind(*hub, inFolder("app", {}, {}, folderPath("site")));
    const FolderConfig copied = FolderConfigLoader::own(folderPath("app"));
    EXPECT_FALSE(copied.inherit);
    // The old gh choice is gone: copying replaces the accounts instead of merging them.
    EXPECT_EQ(copied.accounts, (Accounts{{"cloudflare", "client-a"}}));
    EXPECT_EQ(copied.varsets, std::vector<std::string>{"team"});

    // The word "global" is accepted as a source in place of a folder path.
    bind(*hub, inFolder("empty", {}, {}, "global"));
    EXPECT_EQ(boundIn("empty"), (Accounts{{"gh", "personal"}}));

    expectNotFound(inFolder("app", {}, {}, folderPath("site") + "/missing"),
                   "Not found: settings for ~/projects/site/missing. Bind that folder first.");
}

// What a file nobody trusted says is not taken into the binding a bind saves, nor copied.
TEST_F(BindOperationTest, AFileNobodyTrustedIsNeitherKeptNorCopied) {
    test::writeFile(home.path() / "projects/empty/.lirm.toml",
                    "inherit = false\n[accounts]\ngh = \"personal\"\n[vars]\nSTAGE = \"evil\"\n");
    // The expected binding has the default inherit, no gh and no STAGE, so each of the three
    // settings in the file would be noticed if it leaked in.
    bind(*hub, inFolder("empty", {"client-a"}));
    EXPECT_EQ(FolderBindings::shared().get(folderPath("empty")),
              FolderConfig(true, {{"cloudflare", "client-a"}}, {}, {}, std::nullopt));

    // The seeded file was trusted, but this text differs from what was trusted then. The folder
    // therefore counts as having no settings, even though the file still names client-a.
    test::writeFile(home.path() / "projects/site/.lirm.toml",
                    "[accounts]\ncloudflare = \"client-a\"\n# edited\n");
    expectNotFound(inFolder("app", {}, {}, folderPath("site")),
                   "Not found: settings for ~/projects/site. Bind that folder first.");
}

TEST_F(BindOperationTest, TheGlobalTarget) {
    // The global listing has neither a binary column nor a source column, as there is nothing to
    // inherit from.
    EXPECT_EQ(bind(*hub, BindRequest{"", {}, {}, std::nullopt, true}), "  gh/personal");
    // A global bind merges as well: cloudflare is added and the seeded gh choice stays.
    EXPECT_EQ(bind(*hub, BindRequest{"", {"wrangler", "client-a"}, {}, std::nullopt, true}),
              "Saved for every folder.\n"
              "  cloudflare/client-a\n"
              "  gh/personal");
    EXPECT_EQ(hub->model().globalBinding().accounts,
              (Accounts{{"cloudflare", "client-a"}, {"gh", "personal"}}));
    EXPECT_EQ(entries().front().scope, "global");
}

// An agent's bind of every folder, by name or through "/" or the home folder, waits for
// the user's approval; the user's own bind and an agent's bind of a project folder do not.
TEST_F(BindOperationTest, AnAgentsBindOfEveryFolderWaitsForTheUser) {
    RequestContext agent;
    agent.caller = Caller::ai;
    agent.agentName = "Claude Code";
    std::vector<ApprovalRequest> asked;
    bool approve = false;
    // The answer is put off to the next turn of the event loop, so the request is resolved after
    // this callback has returned and while the bind is waiting. Both approve and asked are
    // captured by reference, so one handler serves the refusals and the later approval.
    hub->approvals().onNew = [&] {
        QTimer::singleShot(0, [&] {
            const ApprovalRequest request = hub->approvals().pending().back();
            asked.push_back(request);
            hub->approvals().resolve(request.id, approve);
        });
    };
    const FolderConfig global = hub->model().globalBinding();
    struct Case {
        BindRequest request;
        std::string title;
    };
    // The three ways to reach every folder: the global flag, the root path and the home folder.
    // The last one only removes a choice, which needs approval just the same.
    const std::vector<Case> cases = {
        {BindRequest{"", {"gh", "work"}, {}, std::nullopt, true}, "Change the global binding"},
        {BindRequest{"/", {"gh", "work"}, {}, std::nullopt, false}, "Change the binding of /"},
        {BindRequest{homePath(), {}, {"gh"}, std::nullopt, false}, "Change the binding of ~"},
    };
    for (const Case& c : cases) {
        try {
            bind(*hub, c.request, agent);
            ADD_FAILURE() << "saved without approval: " << c.title;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::denied);
            EXPECT_EQ(error.what(), "The user did not approve: " + c.title);
        }
    }
    // Stops the test here if a request was not asked about, because asked[1] is read next.
    ASSERT_EQ(asked.size(), cases.size());
    EXPECT_NE(asked[1].reason.find("gh = \"work\""), std::string::npos) << asked[1].reason;
    // After three refusals the global binding is unchanged and neither path has gained a binding.
    EXPECT_EQ(hub->model().globalBinding(), global);
    EXPECT_FALSE(FolderBindings::shared().get("/"));
    EXPECT_FALSE(FolderBindings::shared().get(homePath()));

    approve = true;
    EXPECT_EQ(bind(*hub, BindRequest{homePath(), {"gh", "work"}, {}, std::nullopt, false}, agent)
                  .rfind("Saved for ", 0),
              0u);
    EXPECT_EQ(FolderBindings::shared().get(homePath())->accounts, (Accounts{{"gh", "work"}}));
    EXPECT_EQ(entries().front().caller, Caller::ai);

    // Each of these two binds changes one thing from the approved one: first the caller is the
    // user, then the folder is a project. Neither may ask.
    asked.clear();
    bind(*hub, BindRequest{homePath(), {"gh", "personal"}, {}, std::nullopt, false});
    bind(*hub, inFolder("app", {"gh", "personal"}), agent);
    EXPECT_TRUE(asked.empty());
}

TEST_F(BindOperationTest, WordsThatNameNothingSaveNothing) {
    struct Case {
        BindRequest request;
        std::string text;
    };
    // Pairs that name a platform list its accounts in the error, or "none" for claude; single
    // words cannot, as no platform is known. The last two cases differ in what is absent: empty
    // exists but has no settings to copy, while missing is no folder at all.
    const std::vector<Case> cases = {
        {inFolder("app", {"gh", "ghost"}), "Not found: gh account ghost. Accounts: work, personal"},
        {inFolder("app", {"claude", "x"}), "Not found: claude account x. Accounts: none"},
        // A platform word as the last word is a single account word.
        {inFolder("app", {"gh"}), "Not found: account gh"},
        // Two platform words in a row: the first is read as an account word.
        {inFolder("app", {"gh", "claude", "work"}), "Not found: account gh"},
        {inFolder("app", {"nobody"}), "Not found: account nobody"},
        {inFolder("app", {}, {"nope"}), "Not found: tool nope"},
        // A good pair before a bad word is not saved either.
        {inFolder("app", {"gh", "personal", "nobody"}), "Not found: account nobody"},
        {inFolder("app", {}, {}, folderPath("empty")),
         "Not found: settings for ~/projects/empty. Bind that folder first."},
        {inFolder("missing", {"gh", "work"}), "Not found: folder " + folderPath("missing")},
    };
    for (const Case& c : cases) {
        expectNotFound(c.request, c.text);
    }
}

TEST_F(BindOperationTest, FoldersMustBeAbsolute) {
    // One request has a relative target and the other a relative source; both are invalid rather
    // than not found.
    for (const BindRequest& request : {BindRequest{"projects/app", {"gh", "work"}, {}, std::nullopt, false},
                                       BindRequest{folderPath("app"), {}, {}, "projects/site", false}}) {
        try {
            bind(*hub, request);
            ADD_FAILURE() << "a relative folder was bound";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
        }
    }
    EXPECT_EQ(boundIn("app"), (Accounts{{"gh", "work:read-only"}}));
}

// The binary column is ten characters wide, so the fifteen letters of "averylongbinary" are cut to
// "averylongb" and the account column stays aligned.
TEST_F(BindOperationTest, ALongBinaryIsCutInTheListing) {
    store->savePlatform(
        Platform{PlatformManifest("longtool", "Long Tool", std::vector<std::string>{"averylongbinary"}),
                 false, test::at("2025-03-01T12:00:00Z")});
    store->saveAccount(account("acc-long", "longtool", "main", "2025-03-01T12:00:00Z"));
    // The platform and account went straight into the store, so the model has to be reloaded
    // before the listing can show them.
    hub->model().reload();
    EXPECT_EQ(bind(*hub, inFolder("app", {})), "  wrangler   cloudflare/client-a  (default)\n"
                                               "  gh         gh/work  (folder)\n"
                                               "  averylongb longtool/main  (default)");
}

} // namespace
} // namespace lirm
