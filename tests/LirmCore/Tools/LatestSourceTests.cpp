/*
 * Checks where the newest version of a tool is looked up and how it is read from the answer.
 * LatestSource::of picks a source from the tool's install methods, its latest map and the way it
 * was installed; address then builds the request address for that source, and read takes the
 * version out of the response body. The tests cover these three steps separately with literal
 * inputs, so no request is made.
 */
#include "LirmCore/Tools/LatestSource.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using Kind = LatestSource::Kind;
using Via = ToolInstall::Via;

// Only the install methods and the latest map vary between cases; the other fields are filler.
ToolEntry tool(std::vector<ToolInstall> install,
               std::optional<std::map<std::string, std::string>> latest = std::nullopt) {
    ToolEntry entry;
    entry.id = "t";
    entry.name = "T";
    entry.binaries = {"t"};
    entry.install = std::move(install);
    entry.latest = std::move(latest);
    return entry;
}

ToolInstall method(Via via, std::optional<std::string> pkg) {
    return ToolInstall(via, std::move(pkg),
                       via == Via::script ? std::optional<std::string>("curl x | sh") : std::nullopt);
}

TEST(LatestSource, TheMatchingInstallMethodThenTheCatalogEntryThenAnyPackage) {
    struct Case {
        const char* name;
        ToolEntry tool;
        InstallOrigin origin;
        std::optional<LatestSource> source;
    };
    // A formula name with slashes, such as owner/tap/f, belongs to a tap and cannot be used as a
    // source. It is passed over even when it matches the origin, and the search goes on as if that
    // method had no package.
    const Case cases[] = {
        {"npm origin takes the npm method over the latest map",
         tool({method(Via::npm, "pkg-a")}, std::map<std::string, std::string>{{"npm", "pkg-b"}}),
         InstallOrigin::npm, LatestSource{Kind::npm, "pkg-a"}},
        {"cask origin", tool({method(Via::brew, "f"), method(Via::cask, "c")}), InstallOrigin::cask,
         LatestSource{Kind::cask, "c"}},
        {"brew origin", tool({method(Via::npm, "n"), method(Via::brew, "f")}), InstallOrigin::brew,
         LatestSource{Kind::formula, "f"}},
        {"a tap formula goes to the map's npm entry",
         tool({method(Via::brew, "owner/tap/f")},
              std::map<std::string, std::string>{{"github", "o/r"}, {"npm", "n"}}),
         InstallOrigin::brew, LatestSource{Kind::npm, "n"}},
        {"a tap formula without map takes the next usable method",
         tool({method(Via::brew, "owner/tap/f"), method(Via::script, std::nullopt), method(Via::cask, "c")}),
         InstallOrigin::brew, LatestSource{Kind::cask, "c"}},
        {"a tap formula and nothing else has no source", tool({method(Via::brew, "owner/tap/f")}),
         InstallOrigin::brew, std::nullopt},
        {"a script install looks at the release",
         tool({method(Via::script, std::nullopt)}, std::map<std::string, std::string>{{"github", "o/r"}}),
         InstallOrigin::other, LatestSource{Kind::github, "o/r"}},
        {"brew origin without brew method takes the npm method", tool({method(Via::npm, "n")}),
         InstallOrigin::brew, LatestSource{Kind::npm, "n"}},
        {"a matching method without package falls through", tool({method(Via::npm, std::nullopt)}),
         InstallOrigin::npm, std::nullopt},
        {"script only", tool({method(Via::script, std::nullopt)}), InstallOrigin::other, std::nullopt},
    };
    for (const Case& c : cases) {
        // The search runs in three steps. For npm origin with method pkg-a and map entry pkg-b the
        // first step already gives pkg-a. With a tap formula the map comes next, where npm wins
        // over github. Without a map the first method with a usable package is taken, whatever its
        // origin: the script has none, so cask c is chosen.
        EXPECT_EQ(LatestSource::of(c.tool, c.origin), c.source) << c.name;
    }
}

TEST(LatestSource, AddressesPerKind) {
    // The bases carry no slash at the end, since each address adds its own.
    const LatestBases bases{"http://brew", "http://npm", "http://gh"};
    EXPECT_EQ((LatestSource{Kind::formula, "gh"}.address(bases)), "http://brew/api/formula/gh.json");
    EXPECT_EQ((LatestSource{Kind::cask, "app"}.address(bases)), "http://brew/api/cask/app.json");
    // The slash in a scoped npm name is escaped so that the name stays one segment of the path.
    // The slash in a GitHub owner/repository pair below stays, because there it does separate two
    // segments.
    EXPECT_EQ((LatestSource{Kind::npm, "@scope/tool"}.address(bases)), "http://npm/@scope%2Ftool/latest");
    EXPECT_EQ((LatestSource{Kind::github, "cli/cli"}.address(bases)),
              "http://gh/repos/cli/cli/releases/latest");
}

TEST(LatestSource, ReadsTheVersionFieldOfEachKind) {
    struct Case {
        Kind kind;
        const char* body;
        std::optional<std::string> version;
    };
    // The version comes back as written, with the leading v of a tag or the part after a cask's
    // comma. A field of the wrong type, a root that is no object, cut-off JSON, an empty body and
    // an HTML page all give no value instead of an exception.
    const Case cases[] = {
        {Kind::formula, R"({"versions":{"stable":"2.63.1","head":"HEAD"}})", "2.63.1"},
        {Kind::formula, R"({"versions":"2.0"})", std::nullopt},
        {Kind::formula, R"({"version":"2.0"})", std::nullopt},
        {Kind::cask, R"({"version":"1.4.0,abc"})", "1.4.0,abc"},
        {Kind::npm, R"({"version":"3.1.0"})", "3.1.0"},
        {Kind::npm, R"({"version":3})", std::nullopt},
        {Kind::github, R"({"tag_name":"v2.1.0"})", "v2.1.0"},
        {Kind::github, R"(["v2.1.0"])", std::nullopt},
        {Kind::npm, R"({"version":)", std::nullopt},
        {Kind::npm, "", std::nullopt},
        {Kind::npm, "<html>rate limited</html>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((LatestSource{c.kind, "x"}.read(c.body)), c.version) << c.body;
    }
}

} // namespace
} // namespace lirm
