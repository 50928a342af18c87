// The add-account wizard's logic against the real hub: the tool list for what is
// typed, the steps, the install state that follows the detector and the jobs, and
// that nothing is stored until the user acts on a tool (and then once).
#include "App/Accounts/Sheets/AddAccountSheetModel.hpp"

#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {
namespace {

using Option = std::pair<std::string, std::string>;

// Reduces the rows to pairs of id and note, in their order, so that one comparison checks which
// tools are listed, how they are sorted and what is said about them.
std::vector<Option> listed(const std::vector<AddAccountSheetModel::ToolOption>& options) {
    std::vector<Option> found;
    for (const auto& option : options) {
        found.emplace_back(option.manifest.name, option.note);
    }
    return found;
}

// Builds a manifest with a login command and token login but no install command. A test passes the
// later arguments only where its case depends on them, such as no login command or a blank install
// command.
PlatformManifest tool(std::string id, std::string display, std::vector<std::string> binaries,
                      std::optional<std::string> install = std::nullopt,
                      std::optional<std::string> login = std::string("x login"), bool tokenLogin = true) {
    return PlatformManifest(std::move(id), std::move(display), std::move(binaries), std::move(install),
                            std::move(login), std::string("x whoami"), tokenLogin);
}

// Adds platforms behind the wizard, opens wizards and reads back which platforms are stored.
// Comparing the stored ids before and after is how the tests show that looking around in the
// wizard writes nothing.
class AddAccountSheetModelTest : public RequestHubTest {
protected:
    // Writes to the store directly, so the hub's model has to reload before a wizard can list the
    // tool.
    void savePlatform(const PlatformManifest& manifest) {
        store->savePlatform(Platform{manifest, false, at("2025-03-01T12:00:00Z")});
        hub().model().reload();
    }

    // Calls appear() last, when the services, the preselected tool and the wish for a token are in
    // place, as the first step depends on them. A wizard made with a token wish may have handed
    // over already when this returns.
    std::unique_ptr<AddAccountSheetModel> wizard(const QString& preselect = {}, bool token = false) {
        auto made = std::make_unique<AddAccountSheetModel>();
        made->setServices(&hub());
        made->setPlatformId(preselect);
        made->setWantsToken(token);
        made->appear();
        return made;
    }

    // Reads the store and not the hub's model, so a write that the model has not loaded yet would
    // show up too.
    std::set<std::string> platformIds() {
        std::set<std::string> ids;
        for (const Platform& platform : store->platforms()) {
            ids.insert(platform.manifest.name);
        }
        return ids;
    }
};

// Built-in: alpha (installed) and Vercel (not looked up); the tool catalog adds Turso (not installed).
TEST_F(AddAccountSheetModelTest, ToolListFollowsTheQuery) {
    const std::vector<PlatformManifest> builtin{tool("alpha", "Alpha", {"alpha"}), tool("vercel", "Vercel", {"vercel"})};
    std::vector<PlatformManifest> candidates = builtin;
    candidates.push_back(tool("turso", "Turso", {"turso"}));
    // There are three answers: installed, not installed and, as no value, not looked up. The last
    // two read the same in the list, where both Turso and Vercel are noted as "not installed".
    const auto installed = [](const PlatformManifest& manifest) -> std::optional<bool> {
        if (manifest.name == "alpha") {
            return true;
        }
        if (manifest.name == "turso") {
            return false;
        }
        return std::nullopt;
    };
    // An added tool without accounts, so its note is "added", where fakecli shows its number of
    // accounts.
    savePlatform(tool("quietcli", "Quiet CLI", {"quiet"}));

    struct Case {
        const char* query;
        std::vector<Option> expected;
    };
    // With nothing typed, the added tools come first, then the built-in ones found on this
    // computer; Vercel and Turso are left out. Typed text brings the others in by match. "tur"
    // matches Turso but is no listed id itself, so a row for a new CLI of that name follows at the
    // end.
    for (const Case& c : {
             Case{"", {{"fakecli", "2 accounts"}, {"quietcli", "added"}, {"alpha", "on this computer"}}},
             Case{"mytool", {{"mytool", "other CLI"}}},
             // A built-in's display name, other case, spaces around: no new CLI.
             Case{"  VERCEL ", {{"vercel", "not installed"}}},
             // Its slug is an id already listed.
             Case{"FakeCLI", {{"fakecli", "2 accounts"}}},
             Case{"tur", {{"turso", "not installed"}, {"tur", "other CLI"}}},
             Case{"\tquiet", {{"quietcli", "added"}, {"quiet", "other CLI"}}},
         }) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(listed(AddAccountSheetModel::toolOptions(hub().model(), builtin, candidates, installed, c.query)),
                  c.expected);
    }
    // The outer spaces are dropped for the display name, and the id is made from it in lower case
    // with a hyphen. A typed tool allows token login, which gives the user a way in although
    // nothing else is known about it.
    const auto typed = AddAccountSheetModel::toolOptions(hub().model(), builtin, candidates, installed, " My Tool ");
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed.front().manifest.name, "my-tool");
    EXPECT_EQ(typed.front().manifest.displayName, "My Tool");
    EXPECT_TRUE(typed.front().manifest.tokenLogin);

    // An added tool that is also built in is listed once, as added.
    savePlatform(tool("vercel", "Vercel", {"vercel"}));
    EXPECT_EQ(listed(AddAccountSheetModel::toolOptions(hub().model(), builtin, candidates, installed, "verc")),
              (std::vector<Option>{{"vercel", "added"}}));

    // Nothing added, nothing installed, nothing typed: no rows.
    AppModel empty(std::make_shared<Store>(Store::inMemory()), vault);
    empty.reload();
    // The model here has its own empty store, and the lookup answers "not installed" for each
    // tool, which leaves no source of rows.
    EXPECT_TRUE(AddAccountSheetModel::toolOptions(empty, builtin, candidates, [](const PlatformManifest&) {
        return std::optional<bool>(false);
    }, "").empty());
}

// Runs on the real catalogs, so it checks the order and the uniqueness of the ids and not which
// tools they hold.
TEST_F(AddAccountSheetModelTest, CatalogCandidatesComeAfterTheBuiltInOnesOnce) {
    const auto builtin = ManifestCatalog::builtin();
    const auto candidates = AddAccountSheetModel::candidates(builtin, ToolCatalog::all());
    // Without this, a candidate list that had lost built-in tools at its end would pass the loop,
    // which goes only as far as the candidates do.
    ASSERT_GE(candidates.size(), builtin.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i < builtin.size()) {
            EXPECT_EQ(candidates[i].name, builtin[i].name);
        }
        // insert() reports false for an id that is in the set already, so a tool found in both
        // catalogs fails here under its name.
        EXPECT_TRUE(ids.insert(candidates[i].name).second) << candidates[i].name;
    }
}

// Goes through the wizard by preselection, by typing and by choosing an added tool, and compares
// the stored platforms at the very end, after all these steps.
TEST_F(AddAccountSheetModelTest, StepsAndBackWithoutStoringAnything) {
    const auto before = platformIds();
    struct Case {
        const char* preselect;
        const char* step;
        const char* title;
    };
    // An added tool and a built-in one open straight at the account step. An unknown id cannot, so
    // the wizard stays at the tool step with that id as the search text.
    for (const Case& c : {Case{"fakecli", "account", "New Fake CLI account"},
                          Case{"vercel", "account", "New Vercel account"},
                          Case{"nosuchtool", "tool", "Add an account"}}) {
        SCOPED_TRACE(c.preselect);
        const auto made = wizard(QString::fromUtf8(c.preselect));
        EXPECT_EQ(made->step(), c.step);
        EXPECT_EQ(made->title(), c.title);
        EXPECT_FALSE(made->showsBack());
        EXPECT_EQ(made->query(), c.preselect);
    }

    const auto typed = wizard();
    // The query comes first: it puts the typed tool into the list from which choose() then takes
    // it by id.
    typed->setQuery("mytool");
    typed->choose("mytool");
    EXPECT_EQ(typed->step(), "account");
    EXPECT_TRUE(typed->showsBack());
    EXPECT_TRUE(typed->tokenLogin());
    typed->setName("dev");
    // Going back keeps both the search text and the account name, so the user can pick another
    // tool without typing again.
    typed->back();
    EXPECT_EQ(typed->step(), "tool");
    EXPECT_EQ(typed->query(), "mytool");
    EXPECT_EQ(typed->name(), "dev");

    // An added tool has no way back: it is stored already.
    typed->setQuery("fake");
    typed->choose("fakecli");
    EXPECT_FALSE(typed->showsBack());
    EXPECT_EQ(platformIds(), before);
}

// Pasting a token is the act that stores a tool. It must add the typed tool a single time and pass
// its id and the account name on to the paste sheet.
TEST_F(AddAccountSheetModelTest, UseATokenAddsTheToolOnceAndHandsItOver) {
    const auto typed = wizard();
    typed->setQuery(" My Tool");
    typed->choose("my-tool");
    typed->setName(" dev ");
    typed->usePasteToken();
    // A second press must change nothing: the count of "platform.add" entries below has to stay at
    // 1.
    typed->usePasteToken();
    EXPECT_TRUE(typed->pasteToken());
    EXPECT_EQ(typed->pastePlatformId(), "my-tool");
    // The name is handed over as typed, spaces included; the wizard does not trim it.
    EXPECT_EQ(typed->pasteName(), " dev ");
    // Read without a reload, so the hub's own model must know the tool as soon as the wizard has
    // added it.
    const auto stored = hub().model().platform("my-tool");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->manifest.displayName, "My Tool");
    std::size_t adds = 0;
    for (const AuditEntry& entry : store->audit(50)) {
        adds += entry.action == "platform.add" ? 1 : 0;
    }
    EXPECT_EQ(adds, 1u);

    struct Case {
        const char* preselect;
        bool hands;
    };
    // aws has no token login: the account step stays.
    for (const Case& c : {Case{"fakecli", true}, Case{"aws", false}}) {
        SCOPED_TRACE(c.preselect);
        const auto before = platformIds();
        // Asks for the token from the start, so the handover happens while the wizard appears,
        // without a press. For a tool without token login the wish is dropped and the paste sheet
        // gets no platform id.
        const auto made = wizard(QString::fromUtf8(c.preselect), true);
        EXPECT_EQ(made->step(), "account");
        EXPECT_EQ(made->pasteToken(), c.hands);
        EXPECT_EQ(made->pastePlatformId(), c.hands ? QString::fromUtf8(c.preselect) : QString());
        EXPECT_EQ(platformIds(), before);
    }
}

// Checks the state before a lookup, after one and during an install job. Two of the wizards stay
// open across the change, which shows that the state is followed and not read once at the start.
TEST_F(AddAccountSheetModelTest, InstallStateFollowsTheDetectorAndTheJobs) {
    savePlatform(tool("present", "Present", {"sh"}));
    savePlatform(tool("nologin", "No Login", {"sh"}, std::nullopt, std::nullopt));
    savePlatform(tool("absent", "Absent", {"lirm-no-such-cli"}, std::string("echo install")));
    // An install command of just spaces counts as none: the tool is reported missing, but no
    // install is offered.
    savePlatform(tool("bare", "Bare", {"lirm-no-such-cli-2"}, std::string("  ")));

    // Opened before the lookup and kept until after it. While the state is unknown there is no
    // notice, and logging in is off.
    const auto present = wizard("present");
    EXPECT_EQ(present->installState(), "unknown");
    EXPECT_EQ(present->notice(), "");
    EXPECT_FALSE(present->canLogin());
    // Runs the lookup to its end before the cases. "sh" stands for an installed program, the other
    // two names for missing ones.
    finish(hub().detector().refresh({"sh", "lirm-no-such-cli", "lirm-no-such-cli-2"}, false));

    struct Case {
        const char* id;
        const char* state;
        const char* notice;
        bool canInstall;
        bool canLogin;
    };
    // Logging in needs an installed tool and a login command, so "nologin" is refused it although
    // its program is found. The notice names the program to run and not the tool's display name.
    for (const Case& c : {Case{"present", "yes", "", false, true},
                          Case{"nologin", "yes", "", false, false},
                          Case{"absent", "no", "lirm-no-such-cli is not installed yet.", true, false},
                          Case{"bare", "no", "lirm-no-such-cli-2 is not installed yet.", false, false}}) {
        SCOPED_TRACE(c.id);
        const auto made = wizard(QString::fromUtf8(c.id));
        EXPECT_EQ(made->installState(), c.state);
        EXPECT_EQ(made->notice(), c.notice);
        EXPECT_EQ(made->canInstall(), c.canInstall);
        EXPECT_EQ(made->canLogin(), c.canLogin);
    }
    EXPECT_EQ(present->installState(), "yes");

    const auto absent = wizard("absent");
    // The wizard finds the job by its kind and platform id, and the notice changes from missing to
    // installing while it is there.
    hub().jobs().add(std::make_unique<Job>("install", "absent"));
    EXPECT_TRUE(absent->installing());
    EXPECT_EQ(absent->notice(), QStringLiteral("Installing lirm-no-such-cli\u2026"));
}

// The tool has neither a login nor an install command, so both actions fail with a text of their
// own, and it is clear which action the error belongs to.
TEST_F(AddAccountSheetModelTest, EachActionClearsTheLastErrorAndShowsItsOwn) {
    savePlatform(tool("nologin", "No Login", {"sh"}, std::nullopt, std::nullopt));
    const auto made = wizard("nologin");
    made->login();
    // The login ends later than the call, so the test waits until the wizard is idle and has an
    // error.
    ASSERT_TRUE(spinUntil([&] { return !made->busy() && !made->error().isEmpty(); }));
    EXPECT_EQ(made->error(), "No Login has no login command. Set one, or paste a token instead.");

    made->install();
    // Waiting for any error would not do here, because the text of the login could still be
    // showing; the start of the install text tells them apart.
    ASSERT_TRUE(spinUntil([&] { return !made->busy() && made->error().startsWith("No Login has no install"); }));
    EXPECT_EQ(made->error(), "No Login has no install command. Set one in its tool settings.");

    // The paste path takes effect within the call: it clears the old error and hands over, as this
    // tool allows token login.
    made->usePasteToken();
    EXPECT_EQ(made->error(), "");
    EXPECT_TRUE(made->pasteToken());
}

TEST_F(AddAccountSheetModelTest, ReturnInTheSearchPicksTheFirstOfAtMostSevenRows) {
    const auto made = wizard();
    made->setQuery("e");
    // "e" matches enough tools to fill the list. The exact count shows that it is cut at the
    // limit; a query with fewer matches would leave the limit untested.
    ASSERT_EQ(made->options()->count(), AddAccountSheetModel::shownOptions);
    // Read before the query is submitted, so that it is the row the user saw on top when pressing
    // Return.
    const QString first = made->options()->get(0, "toolId").toString();
    made->submitQuery();
    EXPECT_EQ(made->step(), "account");
    ASSERT_TRUE(made->tool().has_value());
    EXPECT_EQ(QString::fromStdString(made->tool()->name), first);
}

} // namespace
} // namespace lirm::test
