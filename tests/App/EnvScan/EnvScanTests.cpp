// The env scan page and the import sheet over the real hub: the page's words, its cards
// (rows by line, so a repeated key stays two rows), overlapping scans, and imports that
// succeed, fail in the vault, or fail in the store and leave an account behind.
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/EnvScan/EnvImportSheetModel.hpp"
#include "App/EnvScan/EnvScanPageModel.hpp"
#include "App/EnvScan/EnvScanText.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Vault/VaultError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::at;

// Checks the env scan feature from its plain texts up to whole imports. The text tests call static
// functions with hand-made reports and need no hub. The others write an env file, let the page
// model scan it, hand the page's report to the sheet model as JSON and import from there. Scans
// and imports end later than the call that starts them, so the tests poll, and a running import
// also needs the login clock moved on. Results are then read from the sheet, the page, the store's
// accounts and the audit log.
TEST(EnvScanText, PageAndSheetWords) {
    // Paths below the home folder are shortened to ~, so the input is built from the home that
    // LirmPaths reports and the expected text holds for any user. /srv/app is kept whole.
    const std::string home = LirmPaths::home().string();
    EXPECT_EQ(EnvScanText::subtitle(1, home + "/src/app"), "1 file in ~/src/app");
    EXPECT_EQ(EnvScanText::subtitle(2, "/srv/app"), "2 files in /srv/app");
    EXPECT_EQ(EnvScanText::duplicatesNotice(0), "");
    EXPECT_EQ(EnvScanText::duplicatesNotice(1),
              "The same secret is in 1 place more than once. Import it once and reuse it.");
    EXPECT_EQ(EnvScanText::duplicatesNotice(3),
              "The same secret is in 3 places more than once. Import it once and reuse it.");
    EXPECT_EQ(EnvScanText::emptyTitle(false), "Find secrets in .env files");
    EXPECT_EQ(EnvScanText::emptyMessage(true, home + "/src/app"),
              "Nothing like .env, .env.*, .dev.vars or .envrc in ~/src/app.");

    // An entry with the pill it should get; `tip` is the reason given for the classification, or
    // empty when there is none.
    struct PillCase {
        EnvKeyReport entry;
        std::string text, tone, tip;
    };
    auto report = [](std::string classification) {
        EnvKeyReport made;
        made.key = "K";
        made.classification = std::move(classification);
        return made;
    };
    EnvKeyReport platform = report("platform");
    platform.platform = "cloudflare";
    platform.role = "token";
    EnvKeyReport reasoned = report("secret");
    reasoned.reason = "looks like a key";
    // Next to the plain cases the table holds the fallbacks: a platform entry without a platform
    // name reads "? token", a secret without a reason has an empty tip, and an unknown
    // classification such as "odd" is shown as config.
    const std::vector<PillCase> pills{
        {platform, "cloudflare token", "accent", ""},    {report("platform"), "? token", "accent", ""},
        {reasoned, "secret", "red", "looks like a key"}, {report("secret"), "secret", "red", ""},
        {report("reference"), "in Lirm", "green", ""},   {report("odd"), "config", "secondary", ""},
    };
    for (const PillCase& c : pills) {
        SCOPED_TRACE(c.text);
        const EnvScanText::Pill shown = EnvScanText::pill(c.entry);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.tone, c.tone);
        EXPECT_EQ(shown.tip, c.tip);
    }

    // The subtitle says what Import will do, as chosen.
    EXPECT_EQ(EnvScanText::importSubtitle(RewriteMode::references, true),
              "Secrets go to the keyring. The file is rewritten with lirm:// references (a backup is kept), "
              "and the "
              "folder is bound in Lirm.");
    EXPECT_EQ(EnvScanText::importSubtitle(RewriteMode::keep, false),
              "Secrets go to the keyring. The file is left as it is.");
    EXPECT_EQ(EnvScanText::importSubtitle(RewriteMode::remove, false),
              "Secrets go to the keyring. The imported lines are removed from the file (a backup is kept).");
}

// An empty report gives the first line alone. Each filled field adds a line, and the whole text is
// compared, so the order of the lines and their separators are fixed here as well.
TEST(EnvScanText, SummaryCountsEachKeyOnce) {
    EnvImportReport report;
    EXPECT_EQ(EnvScanText::summary(report), "Imported 0 keys.");
    // Three imported lines but two different keys: PORT counts once and REGION once, which gives
    // "Imported 2 keys."
    report.imported = {"PORT", "PORT", "REGION"};
    report.reused = {"A → existing credential of x/one", "B → existing credential of ?"};
    report.createdAccounts = {"x/new-one", "y/other"};
    report.folderBinding = LirmPaths::home().string() + "/src/app";
    report.warnings = {"Backup saved to ~/src/app/.env.lirm-backup. Delete it once you are happy."};
    EXPECT_EQ(EnvScanText::summary(report),
              "Imported 2 keys.\n"
              "Reused: A → existing credential of x/one; B → existing credential of ?\n"
              "New accounts: x/new-one, y/other\n"
              "Bound: ~/src/app\n"
              "Backup saved to ~/src/app/.env.lirm-backup. Delete it once you are happy.");
}

// A vault whose writes fail while `broken` is set, as a locked keyring would.
class FlakyVault final : public Vault {
public:
    // Reads and removals go through even while `broken` is set; only writes fail.
    std::optional<std::string> read(std::string_view key) const override { return inner_.read(key); }
    void write(std::string_view key, std::string_view value) override {
        // Thrown before the inner vault is touched, so a failed write leaves no value behind.
        if (broken) {
            throw VaultError::keychain(-1, "The keyring is locked.");
        }
        inner_.write(key, value);
    }
    void remove(std::string_view key) override { inner_.remove(key); }

    // Atomic, so the test can switch it even if the vault is being used on another thread.
    std::atomic<bool> broken{false};

private:
    MemoryVault inner_;
};

// Helpers shared by the hub tests: writing the env file, scanning and waiting, opening a sheet on
// the scanned file, and reading back what an import left in the store.
class EnvScanTest : public test::RequestHubTest {
protected:
    std::filesystem::path envFile() const { return project() / ".env"; }

    // The order of the lines matters: tests address FAKE_TOKEN, REGION and the two PORT lines by
    // index 0 to 3 and expect line numbers 1 to 4.
    void writeEnv() {
        test::writeFile(envFile(),
                        std::string("FAKE_TOKEN=new-token-77aa31c9\nREGION=eu-west\nPORT=80\nPORT=80\n"));
    }

    // Waits until no scan is running, then returns what the page holds. The result is optional, so
    // callers that need it must check it.
    static std::optional<EnvScanResult> scanned(EnvScanPageModel& page, const std::string& path) {
        page.choose(QString::fromStdString(path));
        EXPECT_TRUE(test::spinUntil([&] { return page.runningScans() == 0; }));
        return page.result();
    }

    // Looks through the 50 entries asked of the store and keeps their order, newest first: after a
    // failed import and a good retry, the good one is at index 0.
    std::vector<AuditEntry> imports() const {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(50)) {
            if (entry.action == "env.import") {
                found.push_back(entry);
            }
        }
        return found;
    }

    std::size_t fakecliAccounts() const {
        std::size_t count = 0;
        for (const Account& account : store->accounts()) {
            // The comparison adds 1 for a match and 0 otherwise. The fixture starts with two
            // fakecli accounts, so 3 means that one was added.
            count += account.platform == "fakecli";
        }
        return count;
    }

    // The login check of a created account pauses on the login clock between its tries.
    bool finished(EnvImportSheetModel& sheet) {
        return test::spinUntil([&] {
            // The clock moves 30 seconds on each poll, so the pauses pass without real waiting.
            // Without this the import could stay busy until the poll gives up.
            loginClock->advance(std::chrono::seconds(30));
            return !sheet.busy();
        });
    }

    // The sheet of the project's env file, with `page` asked to scan again.
    void open(EnvImportSheetModel& sheet, EnvScanPageModel& page, AppServices& services) {
        // The order is needed: the page must have its services and a finished scan before
        // reportJson() can describe the file, and the sheet must have its report before it has a
        // plan.
        page.setServices(&services);
        scanned(page, project().string());
        sheet.setServices(&services);
        sheet.setPage(&page);
        sheet.setReportJson(page.reportJson(QString::fromStdString(envFile().string())));
        ASSERT_TRUE(sheet.hasPlan());
    }
};

TEST_F(EnvScanTest, CardsListEachLineAndAFolderWithoutFilesSaysSo) {
    writeEnv();
    EnvScanPageModel page;
    page.setServices(&hub());
    EXPECT_EQ(page.emptyTitle().toStdString(), "Find secrets in .env files");

    const auto result = scanned(page, project().string());
    ASSERT_TRUE(result);
    ASSERT_EQ(page.files()->count(), 1);
    EXPECT_EQ(page.subtitle().toStdString(), "1 file in ~/src/project");
    const QVariantList entries = page.files()->get(0, "entries").toList();
    std::vector<std::string> lines, keys;
    for (const QVariant& entry : entries) {
        lines.push_back(entry.toMap().value("line").toString().toStdString());
        keys.push_back(entry.toMap().value("key").toString().toStdString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"FAKE_TOKEN", "REGION", "PORT", "PORT"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(entries.at(0).toMap().value("pillText").toString().toStdString(), "fakecli token");

    // The same page is used again, so this also shows that the cards of the first scan are
    // cleared.
    scanned(page, elsewhere().string());
    EXPECT_FALSE(page.showsFiles());
    EXPECT_EQ(page.emptyTitle().toStdString(), "No env files here");
    EXPECT_EQ(page.emptyMessage().toStdString(),
              "Nothing like .env, .env.*, .dev.vars or .envrc in ~/src/other.");
    EXPECT_EQ(page.files()->count(), 0);
}

TEST_F(EnvScanTest, OverlappingScansKeepOnlyTheNewestResult) {
    // A tree that takes a while, then a folder without files: whichever ends first, the
    // page shows the folder chosen last, once.
    for (int i = 0; i < 200; ++i) {
        test::writeFile(project() / ("tree/app" + std::to_string(i) + "/.env"), "PORT=80\n");
    }
    EnvScanPageModel page;
    page.setServices(&hub());
    int shown = 0;
    // Counts the results that were announced. Two scans are started but only one may be reported,
    // so the replaced scan has to end silently.
    QObject::connect(&page, &EnvScanPageModel::scanned, [&] { ++shown; });
    page.choose(QString::fromStdString(project().string()));
    page.choose(QString::fromStdString(elsewhere().string()));
    // runningScans() covers the replaced scan as well, so at 0 no late result can still change the
    // page.
    ASSERT_TRUE(test::spinUntil([&] { return page.runningScans() == 0; }));
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(page.result());
    EXPECT_TRUE(page.result()->files.empty());
    EXPECT_FALSE(page.scanning());
    EXPECT_EQ(page.root().toStdString(), elsewhere().string());
}

TEST_F(EnvScanTest, ImportItemsAreTheFilesLinesAndTheSummaryCountsKeysOnce) {
    writeEnv();
    EnvScanPageModel page;
    EnvImportSheetModel sheet;
    open(sheet, page, hub());
    EXPECT_EQ(sheet.title().toStdString(), "Import ~/src/project/.env");
    ASSERT_EQ(sheet.items()->count(), 4);
    EXPECT_EQ(sheet.items()->get(2, "itemId").toString(), "3");
    EXPECT_EQ(sheet.items()->get(3, "itemId").toString(), "4");
    EXPECT_EQ(sheet.items()->get(0, "account").toString(), "fakecli/new");

    // The two PORT lines are edited apart.
    sheet.setVarset(3, QStringLiteral("other"));
    EXPECT_EQ(sheet.items()->get(2, "varset").toString(), "project");
    EXPECT_EQ(sheet.items()->get(3, "varset").toString(), "other");
    sheet.setVarset(3, QStringLiteral("project"));
    // Switching to a var set and back keeps what each target had.
    sheet.setAction(0, QStringLiteral("varset"));
    // No var set was chosen for this item yet, so the field starts empty instead of taking the
    // account's name.
    EXPECT_EQ(sheet.items()->get(0, "varset").toString(), "");
    sheet.setAction(0, QStringLiteral("credential"));
    EXPECT_EQ(sheet.items()->get(0, "account").toString(), "fakecli/new");
    sheet.setSecret(1, true);
    sheet.setSecret(1, false);
    // Turning the flag on and off leaves an explicit false, which is not the same as an optional
    // that was never set.
    EXPECT_EQ(sheet.plan()->items[1].secret, std::optional<bool>(false));

    sheet.setRewrite(QStringLiteral("keep"));
    EXPECT_EQ(sheet.subtitle().toStdString(),
              "Secrets go to the keyring. The file is left as it is, and the folder is bound in Lirm.");

    // Connected after open(), so the first scan is not counted and the single signal awaited below
    // is the rescan after the import.
    int rescans = 0;
    QObject::connect(&page, &EnvScanPageModel::scanned, [&] { ++rescans; });
    sheet.importFile();
    ASSERT_TRUE(finished(sheet));
    EXPECT_EQ(sheet.error().toStdString(), "");
    const std::string summary = sheet.resultText().toStdString();
    // Four lines but three keys, FAKE_TOKEN, REGION and PORT. The audit entry below gives the same
    // count.
    EXPECT_EQ(summary.substr(0, summary.find('\n')), "Imported 3 keys.");
    EXPECT_NE(summary.find("New accounts: fakecli/"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Bound: ~/src/project"), std::string::npos) << summary;
    // After a success the sheet offers no second import; after a failure it does, as the vault
    // test shows.
    EXPECT_FALSE(sheet.canImport());
    ASSERT_TRUE(test::spinUntil([&] { return rescans == 1; }));

    const auto entries = imports();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].decision, "ok");
    EXPECT_EQ(entries[0].detail, std::optional<std::string>("3 imported"));
    EXPECT_EQ(entries[0].cwd, std::optional<std::string>(project().string()));
    EXPECT_EQ(entries[0].caller, Caller::user);
}

TEST_F(EnvScanTest, AnImportOutlivesItsSheetAndThePageStillScansAgain) {
    writeEnv();
    EnvScanPageModel page;
    auto sheet = std::make_unique<EnvImportSheetModel>();
    open(*sheet, page, hub());
    int rescans = 0;
    QObject::connect(&page, &EnvScanPageModel::scanned, [&] { ++rescans; });
    sheet->importFile();
    // importFile() returns while the work is still going on. Being busy here proves that the sheet
    // is destroyed in the middle of an import.
    ASSERT_TRUE(sheet->busy());
    sheet.reset();
    ASSERT_TRUE(test::spinUntil([&] {
        loginClock->advance(std::chrono::seconds(30));
        // The signal alone is not enough: the page must also have no scan left running before its
        // cards are read.
        return rescans == 1 && page.runningScans() == 0;
    }));
    ASSERT_EQ(imports().size(), 1u);
    EXPECT_EQ(imports()[0].decision, "ok");
    // The rescan sees the file rewritten with references.
    const int card = page.files()->indexOf(QString::fromStdString(envFile().string()));
    // indexOf() gives a negative number when no card has this path, so this guards the get()
    // below.
    ASSERT_GE(card, 0);
    EXPECT_EQ(page.files()->get(card, "entries").toList().at(0).toMap().value("pillText").toString(), "in Lirm");
}

TEST_F(EnvScanTest, AVaultFailureShowsTheErrorAuditsItAndARetryWorks) {
    writeEnv();
    const std::string before = "FAKE_TOKEN=new-token-77aa31c9\nREGION=eu-west\nPORT=80\nPORT=80\n";
    auto flaky = std::make_shared<FlakyVault>();
    // A second set of services over the fixture's own store, clocks and other parts. Only the
    // vault is swapped, so accounts and audit entries can still be read through `store`.
    AppServices::Options options;
    options.store = store;
    options.vault = flaky;
    options.defaults = &defaults;
    options.ownerAuth = ownerAuth;
    options.clock = clock;
    options.connectivity = connectivity;
    options.sleepDetector = sleepDetector;
    options.notifier = notifier;
    options.loginClock = loginClock;
    // Declared before the services because their log callback holds a reference to it; locals are
    // destroyed in reverse order, so the list outlives them.
    std::vector<std::string> logged;
    options.log = [&](std::string_view level, std::string_view message) {
        logged.push_back(std::string(level) + " " + std::string(message));
    };
    AppServices services(std::move(options));
    services.model().reload();

    EnvScanPageModel page;
    EnvImportSheetModel sheet;
    open(sheet, page, services);
    // An edit made before the failure. It is looked up again afterwards to show that a failed
    // import keeps the user's choices.
    sheet.setVarset(1, QStringLiteral("chosen"));
    flaky->broken = true;
    sheet.importFile();
    ASSERT_TRUE(finished(sheet));
    EXPECT_NE(sheet.error().toStdString(), "");
    EXPECT_EQ(sheet.resultText().toStdString(), "");
    EXPECT_TRUE(sheet.canImport());
    EXPECT_EQ(sheet.items()->get(1, "varset").toString(), "chosen");
    std::ostringstream text;
    text << std::ifstream(envFile()).rdbuf();
    // The env file must be unchanged byte for byte, since rewriting it without stored secrets
    // would lose them.
    EXPECT_EQ(text.str(), before);
    // Still the two accounts of the fixture, so the failed run left no new one behind.
    EXPECT_EQ(fakecliAccounts(), 2u);
    auto entries = imports();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].decision, "error");
    EXPECT_EQ(entries[0].detail, std::optional<std::string>(sheet.error().toStdString()));
    // The new token must not show up in any log line written during the failed import.
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find("new-token-77aa31c9"), std::string::npos) << line;
    }

    // The same sheet is used again without a new scan: its plan is still valid and now creates the
    // third account.
    flaky->broken = false;
    sheet.importFile();
    ASSERT_TRUE(finished(sheet));
    EXPECT_NE(sheet.resultText().toStdString(), "");
    EXPECT_EQ(fakecliAccounts(), 3u);
    entries = imports();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].decision, "ok");
}

TEST_F(EnvScanTest, AFailedImportThatLeftAnAccountIsRetriedIntoIt) {
    writeEnv();
    EnvScanPageModel page;
    EnvImportSheetModel sheet;
    open(sheet, page, hub());
    ASSERT_EQ(sheet.items()->get(0, "account").toString(), "fakecli/new");

    // The key's credential cannot be stored, and neither can the account be taken back.
    {
        // The braces end this direct database access before the import starts.
        test::RawDatabase raw(home.path() / "lirm.sqlite");
        // This trigger makes every insert into `credential` fail with "disk full", so the import
        // breaks after its account was created. The next one also blocks deleting an account, so
        // the cleanup fails and the account stays.
        raw.exec(
            "CREATE TRIGGER no_key BEFORE INSERT ON credential BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        raw.exec("CREATE TRIGGER keep_account BEFORE DELETE ON account BEGIN SELECT RAISE(ABORT, 'disk "
                 "full'); END");
    }
    sheet.importFile();
    ASSERT_TRUE(finished(sheet));
    EXPECT_NE(sheet.error().toStdString().find("disk full"), std::string::npos)
        << sheet.error().toStdString();
    // Two accounts from the fixture and the one that could not be removed.
    ASSERT_EQ(fakecliAccounts(), 3u);
    // The reloaded model knows the account the run left, and the plan now aims at it.
    ASSERT_EQ(hub().model().accounts("fakecli").size(), 3u);
    const std::string aimed = sheet.items()->get(0, "account").toString().toStdString();
    EXPECT_NE(aimed, "fakecli/new");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(aimed.rfind("fakecli/", 0), 0u);

    {
        test::RawDatabase raw(home.path() / "lirm.sqlite");
        raw.exec("DROP TRIGGER no_key");
        raw.exec("DROP TRIGGER keep_account");
    }
    sheet.importFile();
    ASSERT_TRUE(finished(sheet));
    EXPECT_EQ(sheet.error().toStdString().find("disk full") != std::string::npos, true);
    EXPECT_NE(sheet.resultText().toStdString(), "");
    // Still 3: the retry filled the account that was left over instead of creating a fourth, so
    // the summary below names no new accounts either.
    EXPECT_EQ(fakecliAccounts(), 3u);
    EXPECT_EQ(sheet.resultText().toStdString().find("New accounts"), std::string::npos);
}

} // namespace
} // namespace lirm
