// The manifest form's mappings between its fields and the manifest, the checks of the
// editor's Save, and the editor sheet's model over the test hub: save, refused saves, and
// "Fill with AI", which closes only when an agent's tab really started.
#include "App/Platforms/Sheets/ManifestDraft.hpp"
#include "App/Platforms/Sheets/ManifestEditorSheetModel.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/LaunchOperations.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/BinaryDetector.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// A manifest with its optional fields filled in, so that a test can clear one and see that the
// others stay.
PlatformManifest sample() {
    PlatformManifest manifest("acme", "Acme", Strings{"acme"}, "npm i -g acme", "acme login", "acme whoami", false,
                              Env{{"token", "ACME_TOKEN"}}, Env{{"token", "--token"}});
    manifest.isolation.method = IsolationMethod::env;
    manifest.isolation.env = "ACME_HOME";
    manifest.isolation.files = std::map<std::string, std::string>{{"ACME_CACHE", "cache"}};
    manifest.identityPatterns = {"user: (\\S+)"};
    manifest.envFiles = {".acme.env"};
    manifest.docs = "https://acme.example";
    return manifest;
}

// Every case edits a draft of the sample through the form's setters and makes the change it
// expects on a second sample. Comparing whole manifests also catches a setter that touches a field
// it should leave alone.
TEST(ManifestFormMappings, EachFieldStoresWhatItsRowPromises) {
    struct Case {
        const char* name;
        std::function<void(ManifestDraft&)> edit;
        std::function<void(PlatformManifest&)> expected;
    };
    // Lists and roles are tidied, while single commands are kept as typed. " acme ,, ac\t, x,"
    // becomes acme, ac and x, but an install of two spaces stays two spaces. An empty text field
    // is stored as no value at all, and not as an empty string.
    const std::vector<Case> cases{
        {"commands trimmed, blanks dropped", [](auto& d) { d.commitCommands(" acme ,, ac\t, x,"); },
         [](auto& m) { m.binaries = {"acme", "ac", "x"}; }},
        {"commands cleared", [](auto& d) { d.commitCommands(""); }, [](auto& m) { m.binaries = {}; }},
        {"install cleared", [](auto& d) { d.setInstall(""); }, [](auto& m) { m.install = std::nullopt; }},
        {"install of two spaces", [](auto& d) { d.setInstall("  "); }, [](auto& m) { m.install = "  "; }},
        {"login as typed", [](auto& d) { d.setLogin(" acme auth "); }, [](auto& m) { m.login = " acme auth "; }},
        {"check cleared", [](auto& d) { d.setCheck(""); }, [](auto& m) { m.check = std::nullopt; }},
        {"isolation flag", [](auto& d) {
             // The sample's isolation variable ACME_HOME is not cleared by the change of method,
             // so the expected manifest still has it.
             d.setIsolationMethod("flag");
             d.setIsolationFlag("--config");
         },
         [](auto& m) {
             m.isolation.method = IsolationMethod::flag;
             m.isolation.flag = "--config";
         }},
        {"isolation env cleared", [](auto& d) { d.setIsolationEnv(""); },
         [](auto& m) { m.isolation.env = std::nullopt; }},
        {"unknown method ignored", [](auto& d) { d.setIsolationMethod("Home"); }, [](auto&) {}},
        {"token var cleared", [](auto& d) { d.setTokenEnv(""); }, [](auto& m) { m.env.erase("token"); }},
        {"token var typed", [](auto& d) { d.setTokenEnv("ACME_KEY"); }, [](auto& m) { m.env["token"] = "ACME_KEY"; }},
        {"role added trimmed", [](auto& d) { EXPECT_TRUE(d.addRole(" api_key ", "\tACME_API_KEY ")); },
         [](auto& m) { m.env["api_key"] = "ACME_API_KEY"; }},
        {"existing role replaced", [](auto& d) { EXPECT_TRUE(d.addRole("token", "NEW_TOKEN")); },
         [](auto& m) { m.env["token"] = "NEW_TOKEN"; }},
        {"role without variable", [](auto& d) { EXPECT_FALSE(d.addRole("region", "  ")); }, [](auto&) {}},
        {"variable without role", [](auto& d) { EXPECT_FALSE(d.addRole("", "REGION")); }, [](auto&) {}},
        {"role variable cleared in place", [](auto& d) { d.setRoleVariable("token", ""); },
         [](auto& m) { m.env["token"] = ""; }},
        {"role removed", [](auto& d) { d.removeRole("token"); }, [](auto& m) { m.env.clear(); }},
        {"command added once", [](auto& d) {
             // The first call stores the trimmed command, the second finds it there already, and
             // the third has nothing left after trimming. One entry remains.
             d.addRisky(" deploy --prod ");
             d.addRisky("deploy --prod");
             d.addRisky("   ");
         },
         [](auto& m) { m.risky = {"deploy --prod"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManifestDraft draft;
        // Each case starts from a new draft and a new sample, so no edit carries over into the
        // next one.
        draft.setManifest(sample());
        c.edit(draft);
        PlatformManifest expected = sample();
        c.expected(expected);
        EXPECT_EQ(draft.manifest(), expected);
    }
}

TEST(ManifestFormMappings, ListsShowInOrderAndSwitchingMethodsKeepsValues) {
    ManifestDraft draft;
    draft.setManifest(sample());
    // The text is rebuilt from the stored list, so "b ,a," reads "b, a" afterwards. Commands keep
    // the order in which they were typed.
    draft.commitCommands("b ,a,");
    EXPECT_EQ(draft.commandsText(), "b, a");

    // Roles are kept in a map and so show in alphabetical order, whatever the order of adding. The
    // token role comes from the sample.
    draft.addRole("zeta", "Z");
    draft.addRole("alpha", "A");
    QStringList roles;
    for (const QVariant& row : draft.roles()) {
        roles.append(row.toMap().value("role").toString());
    }
    EXPECT_EQ(roles, (QStringList{"alpha", "token", "zeta"}));

    // A command stored twice loses both entries with one chip.
    PlatformManifest twice = sample();
    twice.risky = {"rm", "deploy", "rm"};
    draft.setManifest(twice);
    draft.removeRisky("rm");
    EXPECT_EQ(draft.manifest().risky, Strings{"deploy"});

    // Choosing home leaves the variable of the env method in the manifest, so going back to env
    // shows ACME_HOME again.
    draft.setIsolationMethod("home");
    EXPECT_EQ(draft.isolationHint(), "Each account gets its own HOME. Last resort.");
    draft.setIsolationMethod("env");
    EXPECT_EQ(draft.isolationEnv(), "ACME_HOME");
    EXPECT_EQ(draft.isolationHint(), "Each account's folder is passed in this env var.");
}

TEST(ManifestFormMappings, SaveRefusesEmptyAndInvalidVariableNames) {
    struct Case {
        const char* name;
        std::function<void(PlatformManifest&)> edit;
        // The message the editor shows, or nullopt when the manifest may be saved.
        std::optional<std::string> refusal;
    };
    // The draft accepts all of these values while the user types, and this check stops them at
    // Save. An empty variable is reported by its role, since it has no name to show, and a
    // malformed one by the name itself.
    const std::vector<Case> cases{
        {"as it is", [](auto&) {}, std::nullopt},
        {"empty role variable", [](auto& m) { m.env["token"] = ""; }, "The env var of token is empty."},
        {"dash", [](auto& m) { m.env["api_key"] = "ACME-KEY"; }, "ACME-KEY is not a valid env var name."},
        {"leading digit", [](auto& m) { m.env["token"] = "1TOKEN"; }, "1TOKEN is not a valid env var name."},
        {"space", [](auto& m) { m.env["token"] = "ACME TOKEN"; }, "ACME TOKEN is not a valid env var name."},
        {"isolation variable", [](auto& m) { m.isolation.env = "ACME HOME"; },
         "ACME HOME is not a valid env var name."},
        // A variable the method does not use is kept for later, not checked now.
        {"unused isolation variable", [](auto& m) {
             m.isolation.env = "ACME HOME";
             m.isolation.method = IsolationMethod::home;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformManifest manifest = sample();
        c.edit(manifest);
        EXPECT_EQ(ManifestDraft::refusal(manifest), c.refusal);
    }
}

// Opens the editor sheet's model on the hub's fakecli platform. Edits collect in the sheet's
// draft, and the stored platform and the audit log show whether an action went through.
class ManifestEditorSheetTest : public test::RequestHubTest {
protected:
    // The tabs run the real helper, which would start the application when none answers.
    ManifestEditorSheetTest() { home.env().set("LIRM_APP", "/bin/false"); }

    // The sheet gets the hub before the platform's id. It keeps a plain pointer to the hub, so it
    // must not outlive the test, and as a local variable there it does not.
    std::unique_ptr<ManifestEditorSheetModel> open() {
        auto model = std::make_unique<ManifestEditorSheetModel>();
        model->setServices(&hub());
        model->setPlatformId(QStringLiteral("fakecli"));
        return model;
    }

    // The platform has to be in the model still, because the lookup is dereferenced unchecked. A
    // test that has deleted it cannot call this.
    PlatformManifest stored() { return hub().model().platform("fakecli")->manifest; }

    std::size_t entries(std::string_view action) {
        std::size_t count = 0;
        for (const AuditEntry& entry : hub().model().audit()) {
            count += entry.action == action ? 1 : 0;
        }
        return count;
    }
};

TEST_F(ManifestEditorSheetTest, SaveStoresTheCopyAndClosesOnlyWhenItWorked) {
    auto sheet = open();
    ASSERT_TRUE(sheet->ready());
    EXPECT_EQ(entries("platform.update"), 0u) << "opening the sheet wrote something";
    // The signal is counted over the whole test. The refused save comes first, so a count of 1
    // after the second save shows that the refused one did not close the sheet.
    int done = 0;
    QObject::connect(sheet.get(), &ManifestEditorSheetModel::done, [&done] { ++done; });

    // This edit is valid by itself, but the bad variable below refuses the save as a whole, and
    // the stored name stays "Fake CLI".
    sheet->draft()->setDisplayName("Fake Tool");
    sheet->draft()->setRoleVariable("token", "FAKE-TOKEN");
    EXPECT_FALSE(sheet->save());
    EXPECT_EQ(sheet->error(), "FAKE-TOKEN is not a valid env var name.");
    EXPECT_EQ(stored().displayName, "Fake CLI");

    sheet->draft()->setRoleVariable("token", "FAKE_TOKEN");
    // Nothing is left of " , " after trimming, so the draft has no executables and the save has to
    // put one in.
    sheet->draft()->commitCommands(" , ");
    ASSERT_TRUE(sheet->save()) << sheet->error().toStdString();
    EXPECT_EQ(sheet->error(), "");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(stored().displayName, "Fake Tool");
    // No executable left: the platform's id is its only one.
    EXPECT_EQ(stored().binaries, Strings{"fakecli"});
    EXPECT_EQ(entries("platform.update"), 1u);
}

TEST_F(ManifestEditorSheetTest, AGonePlatformIsNotFoundAndEachActionClearsTheLastError) {
    auto sheet = open();
    // The platform goes away behind the open sheet's back. The reload brings the model in line
    // with the store, and the sheet's next save then finds no platform under its id.
    store->deletePlatform("fakecli");
    hub().model().reload();
    EXPECT_FALSE(sheet->save());
    EXPECT_EQ(sheet->error(), "Not found: platform fakecli");

    // No agent is installed here: the banner says so, and the sheet stays without the
    // save's old error.
    int done = 0;
    QObject::connect(sheet.get(), &ManifestEditorSheetModel::done, [&done] { ++done; });
    EXPECT_FALSE(sheet->fillWithAI());
    // Starting an agent reports through the hub's banner and not through the sheet's own error, so
    // the sheet has nothing to show here.
    EXPECT_EQ(sheet->error(), "");
    EXPECT_EQ(hub().model().banner(), std::string(LaunchOperations::noAgentBanner));
    EXPECT_EQ(done, 0);
}

TEST_F(ManifestEditorSheetTest, FillWithAIStaysOpenWhenTheAgentsTabCannotStart) {
    const fs::path bin = home.path() / ".local/bin";
    fs::create_directories(bin);
    // A link to the fake agent under the name opencode is enough for the detector to find an
    // installed agent. Without it the sheet would stop at the banner about a missing agent and
    // would not get as far as starting a tab.
    fs::create_symlink(fs::path(LIRM_TEST_FIXTURES) / "fakeagents/argv/agent", bin / "opencode");
    // The detector has to look again after the link is made, and before the sheet asks for an
    // agent.
    test::finish(hub().detector().refresh({"claude", "codex", "gemini", "opencode"}, true));

    auto sheet = open();
    int done = 0;
    QObject::connect(sheet.get(), &ManifestEditorSheetModel::done, [&done] { ++done; });
    // A NUL cannot go into a process's arguments, so the tab's shell never starts.
    sheet->draft()->setDisplayName(QString("Fake") + QChar(0) + "Tool");
    EXPECT_FALSE(sheet->fillWithAI());
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(hub().terminals().tabs().empty());
    // The failed start leaves no tab behind and no entry either, so the log does not claim that an
    // agent was opened.
    EXPECT_EQ(entries("agent.open"), 0u);
    ASSERT_TRUE(hub().model().banner());
    EXPECT_NE(hub().model().banner()->find("could not be started"), std::string::npos) << *hub().model().banner();
    // The edited name is still in the draft alone, and the stored platform has not changed.
    EXPECT_EQ(stored().displayName, "Fake CLI");
}

} // namespace
} // namespace lirm
