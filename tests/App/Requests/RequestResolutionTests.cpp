/*
 * Checks how the accounts, variable sets and variables for a request are gathered into layers and
 * then resolved, by calling RequestResolution against a real hub over a temporary store. Tests
 * seed the store, the terminal sessions or `.lirm.toml` files first, then compare the layers,
 * accounts, warnings or hints that come back. What is saved after the hub exists takes effect
 * through model().reload(), so the order of saving, reloading and asking matters. The trust tests
 * also go through the hub's approvals and move its manual clock, since an undecided folder file
 * becomes a question there.
 */
#include "App/Requests/RequestResolution.hpp"

#include "App/Requests/FolderTrustQuestions.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Resolve/TrustTestSupport.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

// Keeps only the kind of each layer, in order, so one comparison checks both which layers exist
// and how they are ranked.
std::vector<LayerKind> kinds(const RequestLayers& request) {
    std::vector<LayerKind> out;
    for (const Layer& layer : request.layers) {
        out.push_back(layer.kind);
    }
    return out;
}

// The base fixture has already saved fakecli with work and personal. With these additions a bare
// "work" is ambiguous between two platforms, while "personal" exists on fakecli alone. The hub is
// built on first use, so what the constructor saves needs no reload.
class RequestResolutionTest : public test::RequestHubTest {
protected:
    RequestResolutionTest() {
        // An account of the same name on a second platform, and a platform without one.
        store->savePlatform(Platform{PlatformManifest("other"), false, test::at("2025-03-01T12:00:00Z")});
        store->savePlatform(Platform{PlatformManifest("third"), false, test::at("2025-03-01T12:00:00Z")});
        store->saveAccount(
            test::makeAccount("acc-other-work", "other", "work", test::at("2025-03-04T00:00:00Z")));
        test::trustFolderFile(*store, project() / ".lirm.toml");
    }

    // The id must belong to a seeded account, because the lookup is dereferenced unchecked. The
    // source "somewhere" is a filler: the hints compared below print the layer and not the source.
    ResolvedAccount resolved(const std::string& id, LayerKind layer) {
        return ResolvedAccount{*hub().model().account(id), Origin{layer, "somewhere", std::nullopt},
                               std::nullopt};
    }
};

// A bare name is looked up on the hinted platform first, a "platform/name" choice overrules the
// hint, and a suffix such as ":read-only" is carried into the binding. Bindings are keyed by
// platform, so of two choices for the same platform the later one stands: work then personal
// leaves fakecli bound to personal.
TEST_F(RequestResolutionTest, CommandChoicesBecomeACommandLayer) {
    struct Case {
        std::vector<std::string> choices;
        // The platform on which a bare name is tried first; without one, the name is searched for
        // across platforms.
        std::optional<std::string> hint;
        std::map<std::string, std::string> bound;
    };
    // "PERSONAL" comes out as "personal": matching ignores case and the binding holds the stored
    // name. Variable sets differ, as "Common" below stays as typed although the stored set is
    // "common".
    const std::vector<Case> cases{
        {{"work"}, "fakecli", {{"fakecli", "work"}}},
        {{"work"}, "other", {{"other", "work"}}},
        {{"other/work"}, "fakecli", {{"other", "work"}}},
        {{"fakecli/work:read-only"}, "other", {{"fakecli", "work:read-only"}}},
        // The hinted platform has no account work: the first one anywhere.
        {{"work:read-only"}, "third", {{"fakecli", "work:read-only"}}},
        {{"PERSONAL"}, std::nullopt, {{"fakecli", "personal"}}},
        {{"work", "personal"}, "fakecli", {{"fakecli", "personal"}}},
    };
    for (const Case& c : cases) {
        const auto layer = RequestResolution::commandLayer(hub(), c.choices, {"Common"}, c.hint);
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->kind, LayerKind::command);
        EXPECT_EQ(layer->source, "command");
        EXPECT_EQ(layer->accounts, c.bound) << c.choices.front();
        EXPECT_EQ(layer->varsets, std::vector<std::string>{"Common"}) << "names are passed on as given";
        EXPECT_TRUE(layer->vars.empty());
    }
    // With neither accounts nor variable sets there is no layer at all, and a hint alone does not
    // make one.
    EXPECT_FALSE(RequestResolution::commandLayer(hub(), {}, {}, "fakecli"));
}

// In the second case both the account and the variable set are unknown, yet the error names the
// account, which fixes the order of the checks. The message repeats the choice as it was typed,
// suffix included, and a valid first entry does not hide an unknown second one.
TEST_F(RequestResolutionTest, UnknownCommandChoicesAreNotFoundAccountsFirst) {
    struct Case {
        std::vector<std::string> accounts;
        std::vector<std::string> varsets;
        std::string error;
    };
    for (const Case& c : {Case{{"work", "nobody:full"}, {}, "Not found: account nobody:full"},
                          Case{{"fakecli/nobody"}, {"missing"}, "Not found: account fakecli/nobody"},
                          Case{{"work"}, {"common", "missing"}, "Not found: var set missing"}}) {
        try {
            RequestResolution::commandLayer(hub(), c.accounts, c.varsets, "fakecli");
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

TEST_F(RequestResolutionTest, LayersComeInPrecedenceOrderAndOnlyWhenTheyExist) {
    const std::string cwd = project().string();
    const Layer command(LayerKind::command, "command", {{"fakecli", "personal"}});

    // The default layer comes from personal, which is marked as default, and the folder layer from
    // the project's trusted file.
    EXPECT_EQ(kinds(RequestResolution::layers(hub(), cwd, "lirm-00000000")),
              (std::vector<LayerKind>{LayerKind::default_, LayerKind::folder}))
        << "an empty global binding and an unknown session add nothing";

    // Inherit off alone is content.
    store->saveGlobalBinding(FolderConfig(false, {}, {}, {}, std::nullopt));
    // The hub was built by the first expectation, so the global binding saved since then has to be
    // loaded into its model.
    hub().model().reload();
    // The key must equal the session id passed to layers below; an id without an entry adds no
    // terminal layer, as the first expectation showed.
    hub().sessions().set("lirm-0000abcd", TerminalSession{{{"fakecli", "personal"}}, {"common"}, {}});
    const RequestLayers all = RequestResolution::layers(hub(), cwd, "lirm-0000abcd", command);
    EXPECT_EQ(kinds(all), (std::vector<LayerKind>{LayerKind::default_, LayerKind::global, LayerKind::folder,
                                                  LayerKind::terminal, LayerKind::command}));
    // Index 1 is the global layer and index 3 the terminal layer, in the order just compared. The
    // global layer is present with no accounts because switching inherit off is enough to create
    // it.
    EXPECT_EQ(all.layers[1].source, "global settings");
    EXPECT_TRUE(all.layers[1].accounts.empty());
    EXPECT_EQ(all.layers[3].source, "terminal lirm-0000abcd");
    EXPECT_EQ(all.layers[3].varsets, std::vector<std::string>{"common"});
    EXPECT_TRUE(all.warnings.empty());

    // A relative folder is never read against the application's own working folder.
    const RequestLayers relative = RequestResolution::layers(hub(), "src/project", std::nullopt);
    EXPECT_EQ(kinds(relative), (std::vector<LayerKind>{LayerKind::default_, LayerKind::global}));
    // The relative folder is not dropped silently: its folder layer is missing, and one warning is
    // returned in its place.
    EXPECT_EQ(relative.warnings.size(), 1u);
}

TEST_F(RequestResolutionTest, ResolveListsFolderFileWarningsBeforeTheResolversOwn) {
    const auto broken = project() / "broken";
    std::filesystem::create_directories(broken);
    // The table header is never closed, so this file cannot be parsed. It lies below the project
    // folder, whose own valid file is still found on the way up.
    test::writeFile(broken / ".lirm.toml", "[accounts\n");
    // No account called ghost exists, so this binding makes the resolver add a warning of its own,
    // after the one about the folder file.
    store->saveGlobalBinding(FolderConfig(true, {{"fakecli", "ghost"}}, {}, {}, std::nullopt));
    hub().model().reload();

    const Resolution resolution = RequestResolution::resolve(hub(), broken.string(), std::nullopt);
    // Both warnings are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(resolution.warnings.size(), 2u);
    EXPECT_TRUE(resolution.warnings[0].starts_with("~/src/project/broken/.lirm.toml: "))
        << resolution.warnings[0];
    EXPECT_NE(resolution.warnings[1].find("ghost"), std::string::npos) << resolution.warnings[1];
    // The default is personal and the global binding names ghost, so work can only have come from
    // the project folder's file.
    EXPECT_EQ(resolution.accounts.at("fakecli").account.name, "work") << "the project's file still applies";

    const Layer command(LayerKind::command, "command", {{"fakecli", "personal"}});
    // The command layer ranks above the folder layer, so the same request now yields personal in
    // place of work.
    EXPECT_EQ(RequestResolution::resolve(hub(), broken.string(), std::nullopt, command)
                  .accounts.at("fakecli")
                  .account.name,
              "personal");
}

// A file nobody has decided on binds nothing and is put to the user once, in the
// background; a question that times out decides nothing, so a later request asks again.
// An answer that shows no warnings asks nothing.
TEST_F(RequestResolutionTest, AnUntrustedFileIsAskedAboutInTheBackground) {
    // Kept in a variable because the same text is hashed again further down. It binds work where
    // the default is personal, so a result of personal proves that the file was not applied.
    const std::string content = "[accounts]\nfakecli = \"work\"\n";
    test::writeFile(elsewhere() / ".lirm.toml", content);
    const std::string cwd = elsewhere().string();
    const Resolution quiet =
        RequestResolution::resolve(hub(), cwd, std::nullopt, std::nullopt, TrustQuestions::quiet);
    EXPECT_EQ(quiet.accounts.at("fakecli").account.name, "personal");
    EXPECT_EQ(quiet.warnings, (std::vector<std::string>{
                                  "~/src/other/.lirm.toml is new or changed and not trusted yet, so it is "
                                  "skipped; it is waiting for your approval in the Lirm window."}));
    EXPECT_TRUE(hub().approvals().pending().empty());

    // Two requests, through two different entry points, meet the same undecided file and must
    // leave a single question between them.
    RequestResolution::resolve(hub(), cwd, std::nullopt);
    RequestResolution::layers(hub(), cwd, std::nullopt);
    ASSERT_EQ(hub().approvals().pending().size(), 1u);
    // The id is copied out now, because the pending entry is gone once the clock has moved.
    const std::string first = hub().approvals().pending().front().id;

    clock->advance(std::chrono::seconds(300));
    EXPECT_TRUE(hub().approvals().pending().empty());
    const std::string file = (elsewhere() / ".lirm.toml").string();
    // Running out of time is not a refusal: the state stays unknown, and that is what lets the
    // next request ask again.
    EXPECT_EQ(FolderTrust::shared().state(file, FolderTrust::contentHash(content)), FileTrust::unknown);
    RequestResolution::resolve(hub(), cwd, std::nullopt);
    ASSERT_EQ(hub().approvals().pending().size(), 1u);
    // A different id shows that this is a new question and not the expired one brought back.
    EXPECT_NE(hub().approvals().pending().front().id, first);
}

// The question names everything the file would do, in text a file cannot forge lines in.
TEST_F(RequestResolutionTest, TheTrustQuestionShowsWhatTheFileWouldBind) {
    // The question is built from the record alone; the test writes no such file to disk, and the
    // hash is of an unrelated text.
    const std::string folder = (home.path() / "src/p").string();
    // The value of TITLE contains a line break followed by "Accounts: none". It must appear as a
    // literal \n inside the Variables line, or the file could add a false Accounts line to the
    // question.
    const UntrustedFile file{folder + "/.lirm.toml",
                             folder,
                             FolderTrust::contentHash("x"),
                             FileTrust::unknown,
                             FolderConfig(false, {{"fakecli", "work:read-only"}}, {"common"},
                                          {{"API_KEY", "sk-live-0123456789"}, {"TITLE", "a\nAccounts: none"}},
                                          OutputConfig(OutputMode::file, ".env.local", true)),
                             {"Variable \"PATH\" is skipped."}};
    const Date now = clock->now();
    const ApprovalRequest question = FolderTrustQuestions::question(hub().model(), file, "id-1", now);
    EXPECT_EQ(question.reason,
              "~/src/p/.lirm.toml is new or changed. Once trusted it binds commands run in "
              "~/src/p and its subfolders.\n"
              "Accounts: fakecli = work:read-only\n"
              "Var sets: common\n"
              "Variables: API_KEY (looks secret, value not shown), TITLE = a\\nAccounts: none\n"
              "Output: mode file, file .env.local, kept\n"
              "The bindings of the folders above it stop applying there (inherit = false).\n"
              "Skipped even when trusted: Variable \"PATH\" is skipped.");
    EXPECT_EQ(question.title, "Trust this .lirm.toml?");
    EXPECT_EQ(question.id, "id-1");
    // The account is given as platform/name without the ":read-only" suffix, which appears only in
    // the reason text.
    EXPECT_EQ(question.accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_EQ(question.cwd, folder);
    EXPECT_EQ(question.caller, Caller::app);
    EXPECT_FALSE(question.biometric);
    EXPECT_EQ(question.created, now);
    EXPECT_EQ(question.command, std::nullopt);

    // With nothing wanted and no warnings, the lines on accounts, variables, output, inherit and
    // skipped entries all drop out, and one sentence takes their place directly after the
    // introduction.
    UntrustedFile nothing = file;
    nothing.wanted = FolderConfig::empty();
    nothing.warnings.clear();
    EXPECT_TRUE(FolderTrustQuestions::question(hub().model(), nothing, "id-2", now)
                    .reason.ends_with("and its subfolders.\nIt binds nothing."));
}

// A hint is given when the account came from the default or global layer, or when there is none. A
// folder or terminal binding is a choice already made, so no hint follows.
TEST_F(RequestResolutionTest, SimilarFolderHintNamesTheFirstSameNamedBoundFolder) {
    // "Project" matches the known folder "project", so the comparison of last path components
    // ignores case.
    const std::string twin = (home.path() / "alt/Project").string();
    const std::string expectedTail =
        ". ~/src/project picks fakecli/work. Bind this one in Lirm \u2192 Folders.";
    struct Case {
        std::string cwd;
        std::optional<ResolvedAccount> resolved;
        // Holds either one hint or none; the function returns a list.
        std::vector<std::string> hint;
    };
    const std::vector<Case> cases{
        {twin,
         resolved("acc-personal", LayerKind::default_),
         {"This folder is not bound, so fakecli uses fakecli/personal (default)" + expectedTail}},
        {twin,
         resolved("acc-personal", LayerKind::global),
         {"This folder is not bound, so fakecli uses fakecli/personal (global)" + expectedTail}},
        {twin, std::nullopt, {"This folder is not bound, so fakecli uses no account" + expectedTail}},
        {twin, resolved("acc-personal", LayerKind::folder), {}},
        {twin, resolved("acc-personal", LayerKind::terminal), {}},
        // The only folder of that name is this one, written differently.
        {project().string() + "/", resolved("acc-personal", LayerKind::default_), {}},
        {(home.path() / "alt/elsewhere").string(), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequestResolution::similarFolderHint(hub(), "fakecli", c.cwd, c.resolved), c.hint) << c.cwd;
    }
    // The platform other does have an account named work, but the project's file binds only
    // fakecli, so there is nothing to point to.
    EXPECT_TRUE(RequestResolution::similarFolderHint(hub(), "other", twin, std::nullopt).empty())
        << "the known folder binds no account of that platform";
}

} // namespace
} // namespace lirm
