/*
 * Builds the AppServices hub in an isolated home folder and follows what it does from construction
 * to destruction: opening or replacing its database, loading folder bindings and trust, recording
 * activity, raising windows and ending outstanding requests. The fixture points LIRM_HOME at a
 * support folder, which has to happen before makeHub runs, because a hub given no store finds its
 * database there. Results are then read back from the hub's model and store, from the files on
 * disk, or from the bindings and log that the fixture lends to the hub. The ServiceError test at
 * the end needs no hub.
 */
#include "App/Model/AppServices.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Tools/ShimManager.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"
#include "tests/App/Approvals/ApprovalTestSupport.hpp"

#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::makeEntry;
using test::RawDatabase;

// Masks off the file-type bits, so the result compares directly with an octal mode such as 0600. A
// failed stat records a test failure and returns 0 from the zeroed struct instead of stopping the
// test.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class AppServicesTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so home is ready here. The support folder is
    // only named, not created; tests that need it beforehand make it themselves.
    AppServicesTest() { home.env().set("LIRM_HOME", support().string()); }

    fs::path support() const { return home.path() / "support"; }
    fs::path database() const { return support() / "lirm.sqlite"; }

    // With no store given, the hub opens the database file itself. A test that passes a store
    // keeps its own handle and can inspect what the hub wrote. The hub receives the addresses of
    // defaults and bindings, and a log callback capturing this, so it must not outlive the
    // fixture.
    std::unique_ptr<AppServices> makeHub(std::shared_ptr<Store> store = nullptr) {
        AppServices::Options options;
        options.store = std::move(store);
        options.vault = std::make_shared<MemoryVault>();
        options.defaults = &defaults;
        options.ownerAuth = std::make_shared<FakeOwnerAuth>();
        options.bindings = &bindings;
        options.log = [this](std::string_view level, std::string_view message) {
            // The views are copied into strings because the text they point at need not survive
            // the callback.
            log.emplace_back(std::string(level), std::string(message));
        };
        return std::make_unique<AppServices>(std::move(options));
    }

    test::IsolatedHome home;
    // The initialiser reads home.path(), so home must stay declared above this member.
    UserDefaults defaults{home.path() / "defaults.json"};
    FolderBindings bindings;
    std::vector<std::pair<std::string, std::string>> log;
};

TEST_F(AppServicesTest, ConstructionMakesThePrivateFoldersAndTheDatabase) {
    fs::create_directories(support());
    // Starts wider than the 0700 expected below, which shows that the hub tightens a folder that
    // already exists and not only one it creates.
    fs::permissions(support(), fs::perms(0755));
    {
        // Records already stored stay out of the model until the start-up chain loads it.
        Store earlier = Store::init(database().string());
        earlier.savePlatform(test::makePlatform("gh", "GitHub"));
    }

    const auto hub = makeHub();
    EXPECT_EQ(modeOf(support()), 0700u);
    EXPECT_EQ(modeOf(support() / "accounts"), 0700u);
    EXPECT_EQ(modeOf(database()), 0600u);
    // SQLite keeps these companions only in some states, so their mode is checked only when they
    // are present.
    for (const char* companion : {"-wal", "-shm"}) {
        const fs::path file = support() / (std::string("lirm.sqlite") + companion);
        if (fs::exists(file)) {
            EXPECT_EQ(modeOf(file), 0600u) << file;
        }
    }

    EXPECT_EQ(hub->serverState(), "Starting\u2026");
    EXPECT_EQ(hub->server(), nullptr);
    EXPECT_FALSE(hub->started());
    EXPECT_FALSE(hub->model().banner());
    EXPECT_TRUE(hub->model().platforms().empty());
    EXPECT_EQ(hub->model().store().platforms().size(), 1u) << "the hub opened the file itself";
    EXPECT_TRUE(hub->terminals().tabs().empty());
    EXPECT_TRUE(hub->approvals().pending().empty());
    EXPECT_TRUE(hub->prompts().pending().empty());
    EXPECT_TRUE(hub->jobs().jobs().empty());
    EXPECT_TRUE(hub->sessions().sessions().empty());
    EXPECT_TRUE(log.empty());
}

// A file that is no database at all, and a database whose first page (the
// schema) was overwritten.
std::string damagedDatabase(const fs::path& scratch) {
    {
        Store made = Store::init((scratch / "made.sqlite").string());
        made.savePlatform(test::makePlatform("gh", "GitHub"));
    }
    std::string bytes = test::readFile(scratch / "made.sqlite");
    // The fill below writes up to offset 4096, so the file has to be at least that long.
    EXPECT_GT(bytes.size(), 4096u);
    // The first 100 bytes are the SQLite file header and stay intact, so the file still looks like
    // a database. Offsets 100 to 4095 become 0xff, which destroys the schema on page one and leads
    // to a different error than a file with no valid header.
    std::fill(bytes.begin() + 100, bytes.begin() + 4096, '\xff');
    return bytes;
}

TEST_F(AppServicesTest, ACorruptDatabaseIsLeftAloneForATemporaryStore) {
    test::TempDir scratch;
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"not a database", "this is not a database\n" + std::string(5000, '\x7f'),
         "lirm.sqlite is not a SQLite database; it was left unchanged"},
        {"damaged schema page", damagedDatabase(scratch.path()), "database disk image is malformed"},
    };
    for (const auto& [name, bytes, reason] : cases) {
        SCOPED_TRACE(name);
        // Both cases share the fixture, so the log and the support folder are reset; otherwise the
        // second case would also see the first one's error entry.
        log.clear();
        fs::remove_all(support());
        fs::create_directories(support());
        test::writeFile(database(), bytes);
        // A successful open sets 0600, so finding 0644 afterwards shows that the hub left the mode
        // alone.
        fs::permissions(database(), fs::perms(0644));

        const auto hub = makeHub();
        ASSERT_TRUE(hub->model().banner());
        const std::string banner = *hub->model().banner();
        EXPECT_TRUE(banner.starts_with("Could not open the database: ")) << banner;
        EXPECT_TRUE(banner.ends_with(std::string(reason) + ". Using a temporary store.")) << banner;
        // Comparing the whole log requires exactly one entry, carrying the same text as the
        // banner.
        EXPECT_EQ(log, (std::vector<std::pair<std::string, std::string>>{{"ERROR", banner}}));

        // The run goes on in memory; the file keeps its bytes and its mode.
        hub->audit(makeEntry("e1", at("2025-03-01T00:00:00Z")));
        EXPECT_TRUE(hub->model().store().auditEntry("e1"));
        EXPECT_EQ(test::readFile(database()), bytes);
        EXPECT_EQ(modeOf(database()), 0644u);
        EXPECT_FALSE(fs::exists(support() / "lirm.sqlite-wal"));
    }
}

TEST_F(AppServicesTest, ASupportFolderThatCannotBeMadeAlsoFallsBack) {
    // A regular file in the parent position makes creating the folder fail whatever rights the
    // user has, which a read-only folder would not do for root.
    test::writeFile(home.path() / "plain-file", "x");
    home.env().set("LIRM_HOME", (home.path() / "plain-file" / "support").string());

    const auto hub = makeHub();
    ASSERT_TRUE(hub->model().banner());
    const std::string& banner = *hub->model().banner();
    EXPECT_TRUE(banner.starts_with("Could not open the database: ")) << banner;
    EXPECT_TRUE(banner.ends_with(". Using a temporary store.")) << banner;
    hub->audit(makeEntry("e1", at("2025-03-01T00:00:00Z")));
    EXPECT_EQ(hub->model().audit().size(), 1u);
}

TEST_F(AppServicesTest, FolderBindingsComeFromTheStoreAndGoBackIntoIt) {
    const FolderConfig one(true, {{"gh", "work"}}, {}, {}, std::nullopt);
    const FolderConfig two(false, {}, {"Common"}, {{"STAGE", "dev"}}, std::nullopt);
    auto store = std::make_shared<Store>(Store::inMemory());
    // Saved before the hub exists, so finding it in bindings shows that construction loads the
    // stored rows.
    store->saveFolderBinding("/p/one", one);

    const auto hub = makeHub(store);
    EXPECT_EQ(bindings.get("/p/one"), one);

    // The trailing slash is dropped on the way: the row is found under "/p/two" below.
    bindings.set("/p/two/", two);
    // Setting an empty value removes the binding. The store held one, gained two and lost one, so
    // a single row remains.
    bindings.set("/p/one", std::nullopt);
    const auto stored = store->folderBindings();
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at("/p/two"), two);
}

// The user's decisions on `.lirm.toml` contents live in the store; a record that does not
// read trusts nothing.
TEST_F(AppServicesTest, FolderTrustComesFromTheStoreAndGoesBackIntoIt) {
    auto store = std::make_shared<Store>(Store::inMemory());
    const std::string sha = FolderTrust::contentHash("[accounts]\n");
    FolderTrustRecord record;
    record.trusted["/p/one/.lirm.toml"] = sha;
    store->setSetting(FolderTrust::settingKey, record);

    auto hub = makeHub(store);
    // FolderTrust::shared() is one object for the whole process, so building a hub is what fills
    // it from that hub's store.
    EXPECT_EQ(FolderTrust::shared().state("/p/one/.lirm.toml", sha), FileTrust::trusted);
    FolderTrust::shared().refuse("/p/two/.lirm.toml", sha);
    EXPECT_EQ(store->setting<FolderTrustRecord>(FolderTrust::settingKey)->refused.at("/p/two/.lirm.toml"),
              sha);

    store->setSetting(FolderTrust::settingKey, std::string("not a record"));
    // The new hub is built before the assignment destroys the old one. The path trusted a moment
    // ago now reads unknown, so loading replaces the earlier decisions even when the record is
    // unreadable.
    hub = makeHub(store);
    EXPECT_EQ(FolderTrust::shared().state("/p/one/.lirm.toml", sha), FileTrust::unknown);
}

TEST_F(AppServicesTest, AuditStoresTheEntryNamesTheAgentAndShowsIt) {
    const auto hub = makeHub();
    struct Case {
        const char* id;
        Caller caller;
        std::optional<std::string> agent;
        std::optional<std::string> agentName;
        std::optional<std::string> stored;
    };
    // The name passed beside the entry only fills a gap: an AI entry without an agent takes
    // "codex", one that already says "claude" keeps it, and a user's entry stays without an agent.
    const Case cases[] = {
        {"user", Caller::user, std::nullopt, "codex", std::nullopt},
        {"ai-unnamed", Caller::ai, std::nullopt, "codex", "codex"},
        {"ai-named", Caller::ai, "claude", "codex", "claude"},
        {"ai-no-context", Caller::ai, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AuditEntry entry = makeEntry(c.id, at("2025-03-01T00:00:00Z"), "exec");
        entry.caller = c.caller;
        entry.agent = c.agent;
        hub->audit(entry, c.agentName);
        const auto stored = hub->model().store().auditEntry(c.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->agent, c.stored);
        // The entries share one timestamp, yet the latest added is expected in front, so the model
        // lists them newest first.
        EXPECT_EQ(hub->model().audit().front(), *stored);
    }

    // The exit code of a run arrives later under the same id: replaced where it stands.
    AuditEntry finished = *hub->model().store().auditEntry("ai-unnamed");
    finished.exitCode = 0;
    // No agent name is passed this time; the entry read back from the store already carries
    // "codex".
    hub->audit(finished);
    ASSERT_EQ(hub->model().audit().size(), 4u);
    // Four entries were added and the newest is at index 0, so "ai-unnamed", added second, sits at
    // index 2. An update that moved it to the front would fail here.
    EXPECT_EQ(hub->model().audit()[2].exitCode, 0);
    EXPECT_EQ(hub->model().store().audit(-1).size(), 4u);
    EXPECT_EQ(hub->model().store().auditEntry("ai-unnamed")->exitCode, 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(AppServicesTest, AnActivityEntryThatCannotBeStoredIsOnlyLogged) {
    const auto hub = makeHub();
    // A second connection drops the table while the hub has the file open, so its next write to
    // the table fails.
    RawDatabase(database()).exec("DROP TABLE audit");
    std::string reason;
    try {
        // Appending directly to the store obtains the exact error text, so the expected log line
        // does not depend on SQLite's wording.
        hub->model().store().appendAudit(makeEntry("probe", at("2025-03-01T00:00:00Z")));
    } catch (const std::exception& error) {
        reason = error.what();
    }
    ASSERT_FALSE(reason.empty());

    EXPECT_NO_THROW(hub->audit(makeEntry("e1", at("2025-03-01T00:00:00Z"))));
    EXPECT_EQ(log, (std::vector<std::pair<std::string, std::string>>{{"ERROR", "activity log: " + reason}}));
    // An entry that could not be stored is not shown either, which keeps the model's list in step
    // with the store.
    EXPECT_TRUE(hub->model().audit().empty());
}

TEST_F(AppServicesTest, BringToFrontOpensTheMainWindowWhenNoneIsShown) {
    const auto hub = makeHub();
    std::vector<std::string> opened;
    // The action only records the id and creates no window, so the second call below still finds
    // none.
    hub->setOpenWindowAction([&opened](const std::string& id) { opened.push_back(id); });

    hub->bringToFront(false);
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    EXPECT_FALSE(hub->model().showTerminals());

    hub->bringToFront(true);
    EXPECT_TRUE(hub->model().showTerminals());

    // A window that is closed (hidden) comes back; one that is shown needs no opening.
    QWindow window;
    // A new QWindow is hidden until shown, so it stands in for a closed main window. The list is
    // cleared before each call so that it holds that call's openings alone.
    opened.clear();
    hub->bringToFront(false);
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    EXPECT_TRUE(window.isVisible());
    opened.clear();
    hub->bringToFront(false);
    EXPECT_TRUE(opened.empty());
}

TEST_F(AppServicesTest, AHubThatEndsLeavesNoCallerWaiting) {
    auto hub = makeHub();
    test::LiveFrames frames;
    for (int i = 0; i < 50; ++i) {
        ApprovalRequest approval;
        approval.id = Hashing::uuid();
        approval.title = "Approve this command?";
        frames.hold(hub->approvals().request(approval, 300));
        SecretPrompt prompt;
        prompt.id = Hashing::uuid();
        prompt.title = "Paste the token";
        frames.hold(hub->prompts().request(prompt, 900));
        // One shim operation at a time: the rest wait for their turn.
        frames.hold(hub->shims().refreshStatus());
    }
    // Fifty rounds hold three tasks each, 150 in all; the bound leaves room for one that has
    // already ended. Without this check, the wait for zero could pass with nothing outstanding.
    ASSERT_GE(frames.live(), 149);
    // Destroys the hub while its callers are still suspended, so its teardown has to bring their
    // requests to an end.
    hub.reset();
    // The one shim read already started ends once its file work is back.
    ASSERT_TRUE(test::spinUntil([&] { return frames.live() == 0; })) << frames.live() << " frames";
}

TEST(ServiceError, TextsAndKinds) {
    struct Case {
        ServiceError error;
        ServiceError::Kind kind;
        const char* text;
    };
    // Only notFound adds a prefix, turning "account" into "Not found: account". The denied and
    // invalid texts pass through unchanged, and cancelled supplies its own.
    const Case cases[] = {
        {ServiceError::denied("AI access is off."), ServiceError::Kind::denied, "AI access is off."},
        {ServiceError::notFound("account"), ServiceError::Kind::notFound, "Not found: account"},
        {ServiceError::invalid("Give a name."), ServiceError::Kind::invalid, "Give a name."},
        {ServiceError::cancelled(), ServiceError::Kind::cancelled, "Cancelled by the user."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        // what() returns a C string, so the characters are compared, not the pointers.
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

} // namespace
} // namespace lirm
