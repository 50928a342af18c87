// The account edit sheet's rules as functions of values (list parsing, which fields a save
// writes) and its model over the test hub: a save writes only what the user changed, a
// refused save keeps the sheet open with its text, a moved login folder starts a check.
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/Sheets/AccountEditSheetModel.hpp"
#include "App/Accounts/Sheets/AiFolderPickerModel.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Parsing is a plain function from text to list, so these cases need neither a hub nor a home
// folder. "work,, job ," splits into "work", an empty piece, " job " and another empty piece;
// after trimming, the two empty ones are dropped. Spaces inside a piece survive, which keeps
// "deploy --prod" one command, and repeats stay in their order, so "a, a,b" gives three entries.
TEST(AccountEditParse, ListsSplitAtCommasAndDropBlankPieces) {
    struct Case {
        const char* text;
        Strings list;
    };
    for (const Case& c : {Case{"work,, job ,", {"work", "job"}}, Case{"  \t ", {}}, Case{"", {}},
                          Case{" deploy --prod\t,db drop ", {"deploy --prod", "db drop"}},
                          Case{"a, a,b", {"a", "a", "b"}},
                          // Only spaces and tabs are trimmed: a line break stays part of its piece.
                          Case{"x\n, y", {"x\n", "y"}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AccountEditSheetModel::parsedList(c.text), c.list);
    }
}

// Each row edits a copy of the sheet's first texts and says by hand what the stored account should
// become. Whole accounts are compared, so a row also fails when the save touches a field its edit
// left alone.
TEST(AccountEditParse, ASaveWritesOnlyTheFieldsWhoseTextChanged) {
    test::IsolatedHome home;
    Account stored = test::makeAccount("acc-1", "fakecli", "work", test::at("2025-03-01T00:00:00Z"));
    stored.alias = "cw";
    stored.nicknames = {"job"};
    // Stored as an absolute path below home, while the sheet shows it with a tilde. The text
    // therefore differs from the stored value before any edit, and the draft has to see both as
    // the same folder.
    stored.configDir = (LirmPaths::home() / "logins/work").string();
    // The spaces are deliberate. Parsing would trim them, so a save that rewrote this untouched
    // list would turn " deploy " into "deploy" and fail the "nothing" row.
    stored.policy.risky = {" deploy "};
    stored.policy.aiFolders = Strings{"/srv/a"};
    const AccountEditSheetModel::Texts start = AccountEditSheetModel::texts(stored);
    EXPECT_EQ(start.configDir, "~/logins/work");
    EXPECT_EQ(start.risky, " deploy ");

    using Edit = std::function<void(AccountEditSheetModel::Texts&)>;
    // The edit works on the sheet's texts and expected on the account, so a row states both ends
    // of the conversion; moved tells whether the login folder counts as changed.
    struct Case {
        const char* name;
        Edit edit;
        std::function<void(Account&)> expected;
        bool moved;
    };
    // The rows for moved folders capture this string by reference, so it has to live as long as
    // the table.
    const std::string home2 = LirmPaths::home().string();
    // The fields follow different rules. A name keeps its outer spaces, list pieces are trimmed,
    // an emptied shortcut becomes an empty string, and an emptied AI folder list becomes no list
    // at all. A folder is trimmed, expanded from the tilde, taken as relative to home and
    // normalised before it is compared: " ~/logins/./work/ " equals the stored folder and is no
    // move, while a blank one becomes "" and is a move.
    const std::vector<Case> cases{
        {"nothing", [](auto&) {}, [](Account&) {}, false},
        {"nicknames", [](auto& t) { t.nicknames = "work,, job ,"; },
         [](Account& a) { a.nicknames = {"work", "job"}; }, false},
        {"blank nicknames", [](auto& t) { t.nicknames = "  "; }, [](Account& a) { a.nicknames = {}; }, false},
        {"emptied shortcut", [](auto& t) { t.alias = ""; }, [](Account& a) { a.alias = ""; }, false},
        {"name as typed", [](auto& t) { t.name = " home "; }, [](Account& a) { a.name = " home "; }, false},
        {"hidden risky text", [](auto& t) {
             // The approve mode changes in the same edit, and the risky text is still parsed and
             // written: switching to never does not throw the user's list away.
             t.approve = ApproveMode::never;
             t.risky = " deploy , rm ";
         },
         [](Account& a) {
             a.policy.approve = ApproveMode::never;
             a.policy.risky = {"deploy", "rm"};
         },
         false},
        {"no AI keeps the folders", [](auto& t) { t.ai = AIAccess::no; },
         [](Account& a) { a.policy.ai = AIAccess::no; }, false},
        {"every folder removed", [](auto& t) { t.aiFolders.clear(); },
         [](Account& a) { a.policy.aiFolders = std::nullopt; }, false},
        {"production", [](auto& t) { t.prod = true; }, [](Account& a) { a.policy.prod = true; }, false},
        {"moved below home", [](auto& t) { t.configDir = "~/logins/other "; },
         [&](Account& a) { a.configDir = home2 + "/logins/other"; }, true},
        {"relative folder", [](auto& t) { t.configDir = "logins/other"; },
         [&](Account& a) { a.configDir = home2 + "/logins/other"; }, true},
        {"same folder written otherwise", [](auto& t) { t.configDir = " ~/logins/./work/ "; },
         [](Account&) {}, false},
        {"blank folder", [](auto& t) { t.configDir = " \n "; }, [](Account& a) { a.configDir = ""; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so that no edit leaks into the next one.
        AccountEditSheetModel::Texts edited = start;
        c.edit(edited);
        // The draft is worked out from the stored account and the edited texts and changes
        // neither. Whether the folder moved is known from it before anything is applied.
        const AccountEditSheetModel::Draft draft = AccountEditSheetModel::draft(stored, edited);
        EXPECT_EQ(draft.moved(), c.moved);
        // Both sides start from the same stored account, so a difference can come just from apply
        // or from the row's own expectation.
        Account written = stored;
        draft.apply(written);
        Account expected = stored;
        c.expected(expected);
        EXPECT_EQ(written, expected);
    }
}

// The picker's list helpers return new lists and keep the order. Adding appends at the end unless
// the folder is listed already, removing takes out each equal entry ("/a", "/b", "/a" without "/a"
// leaves "/b"), and offered is the known folders minus the listed ones.
TEST(AiFolderPicker, ListsChangeWithoutDuplicatesAndOfferOnlyUnlistedFolders) {
    EXPECT_EQ(AiFolderPickerModel::adding({"/a"}, "/b"), (Strings{"/a", "/b"}));
    EXPECT_EQ(AiFolderPickerModel::adding({"/a", "/b"}, "/a"), (Strings{"/a", "/b"}));
    EXPECT_EQ(AiFolderPickerModel::removing({"/a", "/b", "/a"}, "/a"), Strings{"/b"});
    EXPECT_EQ(AiFolderPickerModel::removing({"/a"}, "/a"), Strings{});
    EXPECT_EQ(AiFolderPickerModel::offered({"/a", "/b", "/c"}, {"/b"}), (Strings{"/a", "/c"}));
    EXPECT_EQ(AiFolderPickerModel::offered({"/a"}, {"/a"}), Strings{});
    // Two folders of the same name share the chip text; their tooltips tell them apart.
    EXPECT_EQ(AiFolderPickerModel::chipName("/work/api"), "api");
    // A path with a trailing slash has an empty last component, so the chip has to take its name
    // from the part before the slash.
    EXPECT_EQ(AiFolderPickerModel::chipName("/home/me/api/"), "api");
    // The root has no name of its own, and an empty chip could not be read, so it shows the path
    // itself.
    EXPECT_EQ(AiFolderPickerModel::chipName("/"), "/");
}

class AccountEditSheetTest : public test::RequestHubTest {
protected:
    // Sets the services before the account id and hands the model to the caller, who may destroy
    // it early to end the sheet. The texts are ready on return: the tests read the title without
    // running the event loop first.
    std::unique_ptr<AccountEditSheetModel> open(const char* id = "acc-work") {
        auto model = std::make_unique<AccountEditSheetModel>();
        model->setServices(&hub());
        model->setAccountId(QString::fromUtf8(id));
        return model;
    }

    // Returns a copy of the account as the hub's model has it now, not as the sheet shows it. The
    // account must exist, which is why the removal test asks the model directly.
    Account stored(const char* id = "acc-work") { return *hub().model().account(id); }

    // Audit entries add up over a test, so a second check of the same account shows as a count of
    // 2, not as a new 1.
    std::size_t entries(std::string_view action) {
        std::size_t count = 0;
        for (const AuditEntry& entry : hub().model().audit()) {
            count += entry.action == action ? 1 : 0;
        }
        return count;
    }
};

// The sheet changes the name and the approve mode, the agent the nicknames, the production mark
// and the AI folders. Both sets must be there afterwards, which works only if the save applies its
// changed fields to the account as it is at that moment instead of writing back the one it opened
// with.
TEST_F(AccountEditSheetTest, AChangeMadeMeanwhileSurvivesTheSave) {
    const std::size_t before = hub().model().audit().size();
    auto sheet = open();
    EXPECT_EQ(hub().model().audit().size(), before) << "opening the sheet wrote something";
    EXPECT_EQ(sheet->title(), "Edit fakecli/work");

    // An agent edits the account while the sheet is open.
    AccountUpdate::updateAccount(hub(), "acc-work", Caller::ai, [](Account& account) {
        account.nicknames = {"office"};
        account.policy.prod = true;
        account.policy.aiFolders = Strings{"/srv/api"};
    });
    sheet->setName(QStringLiteral("job"));
    sheet->setApprove(QStringLiteral("always"));
    // The title names the account being edited and stays on the stored name while the name field
    // already holds "job".
    EXPECT_EQ(sheet->title(), "Edit fakecli/work");
    int done = 0;
    // A lambda connected without a receiver runs inside the emit itself, so the count is right as
    // soon as save() returns.
    QObject::connect(sheet.get(), &AccountEditSheetModel::done, [&done] { ++done; });
    ASSERT_TRUE(sheet->save()) << sheet->error().toStdString();
    EXPECT_EQ(done, 1);

    const Account saved = stored();
    EXPECT_EQ(saved.name, "job");
    EXPECT_EQ(saved.policy.approve, ApproveMode::always);
    EXPECT_EQ(saved.nicknames, Strings{"office"});
    EXPECT_TRUE(saved.policy.prod);
    EXPECT_EQ(saved.policy.aiFolders, Strings{"/srv/api"});
}

// One sheet goes through four refusals and then a good save. Each refusal has to replace the error
// text of the one before and leave the stored account as it was.
TEST_F(AccountEditSheetTest, ARefusedSaveKeepsTheEditsAndTheNextSaveClearsItsText) {
    auto sheet = open();
    int done = 0;
    QObject::connect(sheet.get(), &AccountEditSheetModel::done, [&done] { ++done; });
    struct Step {
        const char* name;
        QString alias;
        std::string error;
    };
    for (const Step& step : {Step{"taken name", QString(), "fakecli/Personal already exists."},
                             Step{"bad shortcut", QStringLiteral("a b"), "Alias \"a b\" is not a valid command name."},
                             Step{"tool name", QStringLiteral("fakecli"), "Alias fakecli is a real tool name."}}) {
        SCOPED_TRACE(step.name);
        // A null alias marks the step that tries the taken name. The other steps put "work" back,
        // so that the alias is the one thing left to refuse.
        sheet->setName(step.alias.isNull() ? QStringLiteral("Personal") : QStringLiteral("work"));
        sheet->setAlias(step.alias);
        EXPECT_FALSE(sheet->save());
        EXPECT_EQ(sheet->error().toStdString(), step.error);
        EXPECT_EQ(stored().name, "work");
        EXPECT_FALSE(stored().alias);
    }
    // Blank text becomes an empty folder, which counts as a change and so reaches the check that
    // refuses it. The alias set next is valid, which leaves the folder as the reason.
    sheet->setConfigDir(QStringLiteral("   "));
    sheet->setAlias(QStringLiteral("cw"));
    EXPECT_FALSE(sheet->save());
    EXPECT_EQ(sheet->error(), "The login folder cannot be empty.");
    EXPECT_EQ(done, 0);

    // Writes the account's first folder back in its tilde form. It resolves to the stored path, so
    // this save stores the alias but starts no login check.
    sheet->setConfigDir(QString::fromStdString(LirmPaths::tilde((home.path() / "accounts/work").string())));
    EXPECT_TRUE(sheet->save()) << sheet->error().toStdString();
    EXPECT_EQ(sheet->error(), "");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(stored().alias, "cw");
    EXPECT_EQ(entries("account.verify"), 0u) << "the folder did not move";
}

// Moves the folder twice, once by typing and once by the reset, and expects one more login check
// after each save.
TEST_F(AccountEditSheetTest, AMovedLoginFolderIsStoredAbsoluteAndChecked) {
    fs::create_directories(LirmPaths::home() / "logins/work");
    auto sheet = open();
    // The stored path must lose both the tilde and the trailing space of this text.
    sheet->setConfigDir(QStringLiteral("~/logins/work "));
    ASSERT_TRUE(sheet->save()) << sheet->error().toStdString();
    EXPECT_EQ(stored().configDir, (LirmPaths::home() / "logins/work").string());
    // The check goes on after the sheet is gone; its retry waits on the login clock.
    sheet.reset();
    // The retry waits on the login clock and not on real time, so each turn moves that clock on by
    // three seconds until the check has left its audit entry.
    EXPECT_TRUE(test::spinUntil([&] {
        loginClock->advance(std::chrono::seconds(3));
        return entries("account.verify") == 1;
    }, std::chrono::seconds(30)));

    // Reset points back at the account's own folder, which the update makes.
    auto again = open();
    // The reset changes the sheet's text; the account and the folder on disk follow with the save.
    again->resetConfigDir();
    const fs::path own = LirmPaths::support() / "accounts/fakecli/acc-work";
    EXPECT_EQ(again->configDir().toStdString(), LirmPaths::tilde(own.string()));
    ASSERT_TRUE(again->save()) << again->error().toStdString();
    EXPECT_EQ(stored().configDir, own.string());
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_TRUE(test::spinUntil([&] {
        loginClock->advance(std::chrono::seconds(3));
        return entries("account.verify") == 2;
    }, std::chrono::seconds(30)));
}

// A save that finds its account gone must report it and must not create the account again from the
// texts it still holds. The new name gives the save something to write.
TEST_F(AccountEditSheetTest, AnAccountRemovedWhileTheSheetIsOpenIsNotFound) {
    auto sheet = open();
    AccountUpdate::removeAccount(hub(), "acc-work", Caller::user);
    sheet->setName(QStringLiteral("again"));
    EXPECT_FALSE(sheet->save());
    EXPECT_EQ(sheet->error(), "Not found: account");
    EXPECT_FALSE(hub().model().account("acc-work"));
}

} // namespace
} // namespace lirm
