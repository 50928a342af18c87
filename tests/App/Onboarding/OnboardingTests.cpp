/*
 * Runs the first-run flow against a temporary home whose ~/.local/bin holds stub CLIs, from the
 * scan to the stored "onboarded" flag. A scan fills the found list with ticked rows, addPicked()
 * turns the ticks into platforms in the hub's model and moves to step 1, and finish() ends the
 * flow. The scan completes only while the event loop runs, so the tests wait with runUntil before
 * they read the list. The last two tests turn to ContentViewState, which picks onboarding or main
 * layout when it gets its services.
 */
#include "App/Onboarding/OnboardingModel.hpp"

#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Shell/Window/ContentViewState.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OnboardingLabels, FollowTheScanAndThePicks) {
    EXPECT_EQ(OnboardingModel::subtitle(true, true), "Looking for CLIs on this computer…");
    EXPECT_EQ(OnboardingModel::subtitle(false, true),
              "These are on your computer. Pick the ones you want Lirm to manage.");
    EXPECT_EQ(OnboardingModel::subtitle(false, false),
              "No known CLIs found on this computer yet. You can add any tool later.");
    // Zero picks leave nothing to add, so the button reads "Continue"; 1 takes the singular, 2 and
    // 3 the plural.
    const struct {
        int picked;
        const char* label;
    } labels[] = {{0, "Continue"}, {1, "Add 1 tool"}, {2, "Add 2 tools"}, {3, "Add 3 tools"}};
    for (const auto& l : labels) {
        EXPECT_EQ(OnboardingModel::mainLabel(l.picked), l.label);
    }
}

// An empty home whose user's PATH (~/.local/bin) holds the CLIs the test puts there.
class OnboardingTest : public test::LoginHubTest {
protected:
    fs::path bin() const { return home.path() / ".local/bin"; }

    // The stub ignores its arguments, so whatever the scan runs it with, provide("gh") answers "gh
    // 1.0.0". Without the execute bits a PATH look-up would pass it over.
    void provide(const std::string& name) {
        fs::create_directories(bin());
        test::writeFile(bin() / name, "#!/bin/sh\necho \"" + name + " 1.0.0\"\n");
        fs::permissions(bin() / name, fs::perms(0755));
    }

    // The flow as the view runs it when shown: the scan to its end.
    void scan(OnboardingModel& flow) {
        flow.setServices(&hub());
        flow.scan();
        // A failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_TRUE(test::runUntil([&] { return !flow.scanning(); }, 20s));
    }

    // Packs a row into one string, such as "GitHub/gh+" for a ticked row and "GitHub/gh-" for an
    // unticked one, so that one comparison covers order, names and ticks.
    std::vector<std::string> shown(const OnboardingModel& flow) const {
        std::vector<std::string> out;
        for (int row = 0; row < flow.found()->count(); ++row) {
            out.push_back(flow.found()->get(row, "displayName").toString().toStdString() + "/" +
                          flow.found()->get(row, "binary").toString().toStdString() +
                          (flow.found()->get(row, "picked").toBool() ? "+" : "-"));
        }
        return out;
    }
};

TEST_F(OnboardingTest, FoundCLIsStartTickedAndThePickedOnesAreAddedInNameOrder) {
    provide("vercel");
    provide("gh");
    provide("wrangler");
    OnboardingModel flow;
    // True before any scan was asked for, so a page shown at this moment does not claim that
    // nothing was found.
    EXPECT_TRUE(flow.scanning());
    scan(flow);
    // Provided as vercel, gh, wrangler; listed by display name instead: Cloudflare, GitHub,
    // Vercel.
    EXPECT_EQ(shown(flow), (std::vector<std::string>{"Cloudflare/wrangler+", "GitHub/gh+", "Vercel/vercel+"}));
    EXPECT_EQ(flow.mainLabel(), "Add 3 tools");
    // toggle() takes the platform's id, so wrangler is unticked as "cloudflare".
    flow.toggle("vercel");
    flow.toggle("cloudflare");
    EXPECT_EQ(flow.mainLabel(), "Add 1 tool");
    EXPECT_EQ(shown(flow), (std::vector<std::string>{"Cloudflare/wrangler-", "GitHub/gh+", "Vercel/vercel-"}));
    flow.toggle("github");
    EXPECT_EQ(flow.mainLabel(), "Continue");
    // Ticked again with vercel first, so the order of adding checked below cannot come from the
    // order of the clicks.
    flow.toggle("vercel");
    flow.toggle("github");
    // A name that cannot be added: it fails alone, first (" " sorts before letters).
    flow.toggle(" ");

    // Three names are picked here: " ", github and vercel. The failure of the first stops neither
    // the other two nor the move to the finish step.
    flow.addPicked();
    EXPECT_EQ(flow.step(), 1);
    std::vector<std::string> added;
    // Inserting at the front reverses the entries, so a log read newest first ends up in the order
    // of adding.
    for (const AuditEntry& entry : entries("platform.add")) {
        added.insert(added.begin(), entry.detail.value_or(""));
    }
    EXPECT_EQ(added, (std::vector<std::string>{"github", "vercel"}));
    EXPECT_EQ(hub().model().banner(), "Type a platform name.");
    const std::vector<std::string> lines = logged();
    // Exactly one line: the failure is logged once, and the two good names log none like it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN action failed: Type a platform name."), 1);

    // Back shows the same list and ticks; showing the view again scans again and ticks all.
    flow.setStep(0);
    // Still the picks from before, with " " counted: " ", github and vercel make 3, while
    // cloudflare stays unticked.
    EXPECT_EQ(flow.mainLabel(), "Add 3 tools");
    flow.toggle("github");
    EXPECT_EQ(flow.mainLabel(), "Add 2 tools");
    flow.scan();
    // The 3 are now the found CLIs, cloudflare included. Had " " survived the new scan, the label
    // would count 4.
    EXPECT_TRUE(test::runUntil([&] { return flow.mainLabel() == "Add 3 tools"; }, 20s));
    EXPECT_FALSE(flow.scanning());
}

TEST_F(OnboardingTest, NothingFoundContinuesAndSkipEndsTheFlowWithoutAddingAnything) {
    OnboardingModel flow;
    scan(flow);
    EXPECT_EQ(flow.found()->count(), 0);
    EXPECT_EQ(flow.subtitle(), "No known CLIs found on this computer yet. You can add any tool later.");
    EXPECT_EQ(flow.mainLabel(), "Continue");
    flow.addPicked();
    EXPECT_EQ(flow.step(), 1);

    // Starting from the tools route shows that finish() itself moves to the accounts.
    hub().model().setRoute(Route::tools());
    int finished = 0;
    QObject::connect(&flow, &OnboardingModel::finished, [&] { ++finished; });
    flow.finish();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(defaults.getBool("onboarded", false));
    EXPECT_EQ(hub().model().route(), Route::accounts());
    EXPECT_TRUE(hub().model().platforms().empty());
}

TEST_F(OnboardingTest, TheMainButtonWaitsForTheScan) {
    provide("gh");
    OnboardingModel flow;
    flow.setServices(&hub());
    flow.scan();
    // scan() returns before its results are in, and no event loop runs up to the next call, so
    // addPicked() surely meets a running scan. It must then leave the step at 0.
    ASSERT_TRUE(flow.scanning());
    flow.addPicked();
    EXPECT_EQ(flow.step(), 0);
    ASSERT_TRUE(test::runUntil([&] { return !flow.scanning(); }, 20s));
    flow.addPicked();
    EXPECT_EQ(flow.step(), 1);
    EXPECT_TRUE(hub().model().platform("github").has_value());
}

// The window's choice between the onboarding and the main layout holds while either shows:
// adding the first platform does not cut the onboarding short, and removing the last
// platform later does not bring it back.
TEST_F(OnboardingTest, TheWindowKeepsTheOnboardingUntilItEndsAndNeverBringsItBack) {
    ContentViewState window;
    window.setServices(&hub());
    EXPECT_FALSE(window.showsMain());

    // Added straight through the hub, not by the flow: the window has to hold its choice whoever
    // adds the platform.
    PlatformOperations::addPlatform(hub(), "github", Caller::user);
    EXPECT_FALSE(window.showsMain()) << "the flow goes on to its finish step";
    // No add-account sheet over the onboarding page.
    window.requestAddAccount();
    EXPECT_EQ(window.addAccountId(), "");

    // The flow stored "onboarded" itself; the window still leaves the onboarding.
    OnboardingModel flow;
    flow.setServices(&hub());
    flow.finish();
    window.setOnboarded(true);
    EXPECT_TRUE(window.showsMain());
    PlatformOperations::removePlatform(hub(), "github", Caller::user);
    EXPECT_TRUE(window.showsMain());

    // A home that was never onboarded but has a platform shows the main layout, for good.
    defaults.setBool("onboarded", false);
    PlatformOperations::addPlatform(hub(), "vercel", Caller::user);
    // A second state has to choose afresh; the first one already holds the main layout and would
    // prove nothing here.
    ContentViewState later;
    later.setServices(&hub());
    EXPECT_TRUE(later.showsMain());
    PlatformOperations::removePlatform(hub(), "vercel", Caller::user);
    EXPECT_TRUE(later.showsMain());
}

// The platform is in the shared store, but the new hub's model stays empty because nobody calls
// reload() on it. A window that asked the model would greet an existing user with the onboarding.
TEST_F(OnboardingTest, TheWindowDecidesFromTheStoreBeforeTheModelsFirstLoad) {
    addPlatform(test::fakeLoginManifest());
    AppServices::Options options;
    options.store = store;
    options.vault = vault;
    options.defaults = &defaults;
    options.ownerAuth = std::make_shared<FakeOwnerAuth>();
    options.clock = std::make_shared<ManualApprovalClock>();
    options.connectivity = connectivity;
    options.sleepDetector = std::make_shared<test::FakeSleepDetector>();
    options.notifier = std::make_shared<test::FakeNotifier>();
    options.loginClock = loginClock;
    options.log = [](std::string_view, std::string_view) {};
    AppServices fresh(std::move(options));
    ASSERT_TRUE(fresh.model().platforms().empty()) << "not loaded yet";
    ContentViewState window;
    window.setServices(&fresh);
    EXPECT_TRUE(window.showsMain());
}

} // namespace
} // namespace lirm
