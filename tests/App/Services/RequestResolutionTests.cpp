/*
 * Checks how the choices that apply to a request are gathered into layers and turned into one
 * account per platform. Each test sets up a small store through the fixture, reloads the hub's
 * model when it wrote to the store after set-up, and then calls the static functions of
 * RequestResolution. The tests follow the path of a request: command choices become a layer, the
 * layers are lined up from weakest to strongest, the resolver picks accounts and collects
 * warnings, and a hint covers folders that are not bound.
 */
#include "App/Services/RequestResolution.hpp"

#include "App/Services/RequestTestSupport.hpp"
#include "App/Services/SessionStore.hpp"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

// Reduces the layers to their kinds, in order, so that one vector comparison checks both which
// layers exist and which comes before which.
std::vector<LayerKind> kinds(const RequestLayers& request) {
    std::vector<LayerKind> out;
    for (const Layer& layer : request.layers) {
        out.push_back(layer.kind);
    }
    return out;
}

class RequestResolutionTest : public test::RequestHubTest {
protected:
    RequestResolutionTest() {
        // An account of the same name on a second platform, and a platform without one.
        store->savePlatform(Platform{PlatformManifest("other"), false, test::at("2025-03-01T12:00:00Z")});
        store->savePlatform(Platform{PlatformManifest("third"), false, test::at("2025-03-01T12:00:00Z")});
        // With this account the bare name work fits both fakecli and other, so a test can tell
        // whether the platform hint decides between them.
        store->saveAccount(
            test::makeAccount("acc-other-work", "other", "work", test::at("2025-03-04T00:00:00Z")));
    }

    // Builds the outcome of an earlier resolution by hand, so that a hint test can pick the layer
    // freely. The lookup is dereferenced unchecked, so the id must be one the fixture's model
    // holds. The source text "somewhere" appears in no expected hint.
    ResolvedAccount resolved(const std::string& id, LayerKind layer) {
        return ResolvedAccount{*hub().model().account(id), Origin{layer, "somewhere", std::nullopt},
                               std::nullopt};
    }
};

TEST_F(RequestResolutionTest, CommandChoicesBecomeACommandLayer) {
    struct Case {
        std::vector<std::string> choices;
        std::optional<std::string> hint;
        std::map<std::string, std::string> bound;
    };
    // A bare name goes to the hinted platform, while a name with a platform in front ignores the
    // hint: other/work under the hint fakecli still binds other. A suffix such as :read-only stays
    // in the bound value. PERSONAL finds personal, so case does not matter, and the stored
    // spelling is what gets bound. Two choices for one platform leave the later one, here
    // personal.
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
        // Stops the test here when there is no layer, since the lines below dereference it.
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->kind, LayerKind::command);
        EXPECT_EQ(layer->source, "command");
        EXPECT_EQ(layer->accounts, c.bound) << c.choices.front();
        EXPECT_EQ(layer->varsets, std::vector<std::string>{"Common"}) << "names are passed on as given";
        EXPECT_TRUE(layer->vars.empty());
    }
    // A hint alone is not a choice: without accounts and var sets there is no layer at all.
    EXPECT_FALSE(RequestResolution::commandLayer(hub(), {}, {}, "fakecli"));
}

TEST_F(RequestResolutionTest, UnknownCommandChoicesAreNotFoundAccountsFirst) {
    struct Case {
        std::vector<std::string> accounts;
        std::vector<std::string> varsets;
        std::string error;
    };
    // The second case has both an unknown account and an unknown var set, and the error names the
    // account, which fixes the order of the checks. In the first case a valid choice comes first,
    // so one good entry does not hide a bad one, and the message repeats the choice as typed, with
    // its :full suffix.
    for (const Case& c : {Case{{"work", "nobody:full"}, {}, "Not found: account nobody:full"},
                          Case{{"fakecli/nobody"}, {"missing"}, "Not found: account fakecli/nobody"},
                          Case{{"work"}, {"common", "missing"}, "Not found: var set missing"}}) {
        try {
            RequestResolution::commandLayer(hub(), c.accounts, c.varsets, "fakecli");
            // Without this line a call that throws nothing would pass unnoticed.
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

    EXPECT_EQ(kinds(RequestResolution::layers(hub(), cwd, "lirm-00000000")),
              (std::vector<LayerKind>{LayerKind::default_, LayerKind::folder}))
        << "an empty global binding and an unknown session add nothing";

    // Inherit off alone is content.
    store->saveGlobalBinding(FolderConfig(false, {}, {}, {}, std::nullopt));
    // The binding went straight to the store, so the hub's model has to read it again before
    // layers() can see it.
    hub().model().reload();
    hub().sessions().set("lirm-0000abcd", TerminalSession{{{"fakecli", "personal"}}, {"common"}, {}});
    // All five sources now have content, so the whole order shows at once. The checks by index
    // below rely on it: 1 is global and 3 is terminal.
    const RequestLayers all = RequestResolution::layers(hub(), cwd, "lirm-0000abcd", command);
    EXPECT_EQ(kinds(all), (std::vector<LayerKind>{LayerKind::default_, LayerKind::global, LayerKind::folder,
                                                  LayerKind::terminal, LayerKind::command}));
    EXPECT_EQ(all.layers[1].source, "global settings");
    EXPECT_TRUE(all.layers[1].accounts.empty());
    EXPECT_EQ(all.layers[3].source, "terminal lirm-0000abcd");
    EXPECT_EQ(all.layers[3].varsets, std::vector<std::string>{"common"});
    EXPECT_TRUE(all.warnings.empty());

    // A relative folder is never read against the application's own working folder.
    const RequestLayers relative = RequestResolution::layers(hub(), "src/project", std::nullopt);
    EXPECT_EQ(kinds(relative), (std::vector<LayerKind>{LayerKind::default_, LayerKind::global}));
    EXPECT_EQ(relative.warnings.size(), 1u);
}

TEST_F(RequestResolutionTest, ResolveListsFolderFileWarningsBeforeTheResolversOwn) {
    const auto broken = project() / "broken";
    std::filesystem::create_directories(broken);
    // The table header is not closed, so the file cannot be parsed as TOML and yields the first
    // warning.
    test::writeFile(broken / ".lirm.toml", "[accounts\n");
    // The account ghost does not exist, which gives the resolver a warning of its own to place
    // after the file's.
    store->saveGlobalBinding(FolderConfig(true, {{"fakecli", "ghost"}}, {}, {}, std::nullopt));
    hub().model().reload();

    const Resolution resolution = RequestResolution::resolve(hub(), broken.string(), std::nullopt);
    ASSERT_EQ(resolution.warnings.size(), 2u);
    EXPECT_TRUE(resolution.warnings[0].starts_with("~/src/project/broken/.lirm.toml: "))
        << resolution.warnings[0];
    EXPECT_NE(resolution.warnings[1].find("ghost"), std::string::npos) << resolution.warnings[1];
    EXPECT_EQ(resolution.accounts.at("fakecli").account.name, "work") << "the project's file still applies";

    // The same folder resolves to work without this layer, so getting personal shows that the
    // command outranks the folder.
    const Layer command(LayerKind::command, "command", {{"fakecli", "personal"}});
    EXPECT_EQ(RequestResolution::resolve(hub(), broken.string(), std::nullopt, command)
                  .accounts.at("fakecli")
                  .account.name,
              "personal");
}

TEST_F(RequestResolutionTest, SimilarFolderHintNamesTheFirstSameNamedBoundFolder) {
    // Shares only its last part with the bound ~/src/project, and that in another case, so a match
    // here means that folder names are compared without regard to case.
    const std::string twin = (home.path() / "alt/Project").string();
    const std::string expectedTail =
        ". ~/src/project picks fakecli/work. Bind this one in Lirm \u2192 Folders.";
    struct Case {
        std::string cwd;
        std::optional<ResolvedAccount> resolved;
        std::vector<std::string> hint;
    };
    // The hint appears only when the account came from the default or global layer, or when there
    // is none. A folder or terminal layer means somebody already chose for this place, so the
    // result is empty.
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
    EXPECT_TRUE(RequestResolution::similarFolderHint(hub(), "other", twin, std::nullopt).empty())
        << "the known folder binds no account of that platform";
}

} // namespace
} // namespace lirm
