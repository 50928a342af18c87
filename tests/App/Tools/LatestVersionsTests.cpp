/*
 * Checks how the newest version of a tool is read from its formula, npm or GitHub release source,
 * and how a refresh writes the results into the ToolCenter. A LocalRegistry answers the requests:
 * a test registers a reply for each path, runs the task to its end with finish, then compares the
 * result and the requests seen. The refresh tests fill `catalog` and mark tools as installed
 * before the call, because a tool that is not installed is not asked about.
 */
#include "App/Tools/LatestVersions.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolTestSupport.hpp"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using Kind = LatestSource::Kind;
using test::LocalRegistry;

TEST(FetchLatest, ReadsEachSourceAndGivesNoneForEveryFailure) {
    LocalRegistry registry;
    registry.answer("/api/formula/gh.json", {200, R"({"name":"gh","versions":{"stable":"2.63.1"}})", false});
    // The slash of a scoped package is sent as %2F, so scope and name stay one segment of the
    // path.
    registry.answer("/npm/@scope%2Ftool/latest", {200, R"({"name":"@scope/tool","version":"3.1.0"})", false});
    registry.answer("/gh/repos/o/r/releases/latest", {200, R"({"tag_name":"v2.1.0"})", false});
    // The JSON breaks off inside a string, so it fails in the parser; the next reply parses well
    // but has a number where a text is needed.
    registry.answer("/npm/broken/latest", {200, R"({"version": "1.0)", false});
    registry.answer("/npm/number/latest", {200, R"({"version": 3})", false});
    // The body alone would give 1.0.0, so the status has to be what turns this into none.
    registry.answer("/npm/gone/latest", {500, R"({"version":"1.0.0"})", false});
    // With the last field true the request gets no reply, which is how the time-out is reached.
    registry.answer("/npm/slow/latest", {200, "", true});
    // Each kind of source has its own base. The formula gh is asked at the plain base plus
    // `/api/formula/gh.json`, while npm and GitHub get a prefix that keeps their paths apart in
    // the one registry.
    const LatestBases bases{registry.base(), registry.base() + "/npm", registry.base() + "/gh"};

    struct Case {
        const char* name;
        LatestSource source;
        // Null for none. Not a std::optional<std::string>: with one, g++ 12 at -O3 warns
        // (maybe-uninitialized) about the table's own strings on the path where making
        // a later case throws.
        const char* version;
    };
    const Case cases[] = {
        {"formula", {Kind::formula, "gh"}, "2.63.1"},
        {"scoped npm package", {Kind::npm, "@scope/tool"}, "3.1.0"},
        {"release tag, unchanged", {Kind::github, "o/r"}, "v2.1.0"},
        {"404", {Kind::cask, "missing"}, nullptr},
        {"500 with a body", {Kind::npm, "gone"}, nullptr},
        {"malformed body", {Kind::npm, "broken"}, nullptr},
        {"version that is a number", {Kind::npm, "number"}, nullptr},
        {"no answer within the time-out", {Kind::npm, "slow"}, nullptr},
    };
    QNetworkAccessManager network;
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const std::optional<std::string> expected =
            c.version ? std::optional<std::string>(c.version) : std::nullopt;
        // The 400ms limit belongs to the request and the 30s to the wait in finish. The 20s check
        // below lies far above the first, to allow for a slow machine, and under the second.
        EXPECT_EQ(test::finish(LatestVersions::fetchLatest(network, c.source, bases, 400ms), 30s), expected)
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name << ": the time-out did not hold";
    }
    // Eight cases give eight requests, so a failure is not tried again. As the cases run one after
    // another, the requests are in table order and index 1 is the scoped package.
    ASSERT_EQ(registry.seen().size(), std::size(cases));
    for (const LocalRegistry::Seen& seen : registry.seen()) {
        EXPECT_EQ(seen.userAgent, "Lirm") << seen.path;
    }
    EXPECT_EQ(registry.seen()[1].path, "/npm/@scope%2Ftool/latest");
}

TEST(FetchLatest, AnAddressThatIsNoURLAsksNobody) {
    QNetworkAccessManager network;
    const LatestBases bases{"not a base", "", ""};
    EXPECT_EQ(test::finish(LatestVersions::fetchLatest(network, {Kind::formula, "gh"}, bases, 400ms), 30s),
              std::nullopt);
}

class RefreshLatest : public test::ToolCenterHubTest {};

TEST_F(RefreshLatest, WritesCleanedVersionsOfInstalledToolsAndKeepsTheOldOnFailure) {
    ToolEntry released = test::testTool("rel", {test::scriptMethod("curl r | sh")});
    // This tool is installed by a script, so its GitHub source is named here explicitly.
    released.latest = std::map<std::string, std::string>{{"github", "o/rel"}};
    catalog = {test::testTool("brewed", {test::brewMethod("brewed")}), released,
               test::testTool("failing", {test::brewMethod("failing")}),
               test::testTool("absent", {test::brewMethod("absent")})};
    // The refresh drops the `_1` suffix and stores 1.5.0, and likewise makes 2.1.0 of the tag
    // v2.1.0. fetchLatest leaves the tag as it is, so the cleaning is a step of the refresh.
    registry.answer("/api/formula/brewed.json", {200, R"({"versions":{"stable":"1.5.0_1"}})", false});
    registry.answer("/gh/repos/o/rel/releases/latest", {200, R"({"tag_name":"v2.1.0"})", false});
    // A reply is ready for the absent tool, so its lack in the result cannot come from a failed
    // request.
    registry.answer("/api/formula/absent.json", {200, R"({"versions":{"stable":"9.9.9"}})", false});
    ToolCenter& center = hub().toolCenter();
    for (const char* id : {"brewed", "rel", "failing"}) {
        center.setInstalled(id, "1.0.0");
    }
    center.setOrigin("brewed", InstallOrigin::brew);
    center.setOrigin("failing", InstallOrigin::brew);
    // No reply is registered for this tool, so its request fails and the 1.1.0 set here has to
    // survive.
    center.setLatest("failing", "1.1.0");

    std::vector<bool> checkingSeen;
    QObject::connect(&center, &ToolCenter::checkingChanged,
                     [&] { checkingSeen.push_back(center.checking()); });
    toolClock->advance(1h);
    test::finish(LatestVersions::refreshLatest(hub()));

    EXPECT_EQ(center.latest(), (std::map<std::string, std::string>{
                                   {"brewed", "1.5.0"}, {"rel", "2.1.0"}, {"failing", "1.1.0"}}));
    EXPECT_EQ(checkingSeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(center.lastChecked(), toolClock->now());
    EXPECT_EQ(registry.seen().size(), 3u) << "a tool that is not installed is not asked about";
}

TEST_F(RefreshLatest, AsksAllAtOnce) {
    catalog = {test::testTool("one", {test::brewMethod("one")}),
               test::testTool("two", {test::brewMethod("two")})};
    registry.answer("/api/formula/one.json", {200, "", true});
    registry.answer("/api/formula/two.json", {200, "", true});
    // One after another, two unanswered requests would take at least 3000ms; at once they take
    // about 1500ms. The limit of 2900ms lies between the two.
    requestTimeout = 1500ms;
    for (const char* id : {"one", "two"}) {
        hub().toolCenter().setInstalled(id, "1.0.0");
    }
    const auto started = std::chrono::steady_clock::now();
    test::finish(LatestVersions::refreshLatest(hub()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms)
        << "the two time-outs ran one after the other";
    EXPECT_EQ(registry.seen().size(), 2u);
}

// With no request to wait for, the refresh still has to lower the checking flag and note the time.
TEST_F(RefreshLatest, WithNothingInstalledStillEndsTheCheck) {
    catalog = {test::testTool("one", {test::brewMethod("one")})};
    test::finish(LatestVersions::refreshLatest(hub()));
    EXPECT_FALSE(hub().toolCenter().checking());
    EXPECT_EQ(hub().toolCenter().lastChecked(), toolClock->now());
    EXPECT_TRUE(registry.seen().empty());
}

} // namespace
} // namespace lirm
