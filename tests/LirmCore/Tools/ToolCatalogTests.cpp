/*
 * Checks the tool catalog, the platform manifests, the folder both are found in, and then the
 * shipped data itself. The earlier tests build small catalogs as JSON text with tool() and
 * catalog() and pass them through load() or decode(), so lookup order and failure handling show on
 * a few entries. The ShippedCatalog tests read the real files and hold their entries to rules the
 * code relies on: unique ids, usable install methods, links between tools and platforms, and
 * commands that work without Homebrew. An edit to the shipped data can therefore fail here without
 * any change to the code.
 */
#include "LirmCore/Tools/ToolCatalog.hpp"

#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Tools/InstallCommand.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include "BuildInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// Builds one valid entry as JSON text. The extra text goes in just before the closing brace, so it
// can add a field or repeat one already written. Tests that pass a second "binaries" or "install"
// depend on the parser keeping the later of two equal keys: the hub entry, for example, ends up
// with the binaries hub and gh.
std::string tool(const std::string& id, const std::string& extra = "",
                 const std::string& category = "Cloud") {
    return R"({"id": ")" + id + R"(", "name": ")" + id + R"( CLI", "category": ")" + category +
           R"(", "summary": "s", "binaries": [")" + id + R"("], "install": [{"via": "brew", "pkg": ")" + id +
           R"("}], "homepage": "https://)" + id + R"(.dev")" + extra + "}";
}

// Wraps the entries in a version 1 document. An empty list gives an empty but well-formed tools
// array.
std::string catalog(const std::vector<std::string>& tools) {
    std::string text = R"({"version": 1, "tools": [)";
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // The separator goes before each entry but the first, since JSON allows no trailing comma.
        text += (i ? ", " : "") + tools[i];
    }
    return text + "]}";
}

// Collects what the catalog reports instead of letting it reach standard error.
class CatalogFailures : public ::testing::Test {
protected:
    CatalogFailures() {
        // The handler is set for the whole process and captures this fixture, so it has to be
        // taken away before the fixture is gone; the destructor does that even after a failed
        // test.
        ToolCatalog::setLoadFailureHandler([this](const std::string& reason) { reasons.push_back(reason); });
    }
    ~CatalogFailures() override { ToolCatalog::setLoadFailureHandler({}); }

    // Writes the same file anew on each call, so a test can load several texts one after another.
    std::vector<ToolEntry> loadText(const std::string& text) {
        const fs::path file = dir / "catalog.json";
        test::writeFile(file, text);
        return ToolCatalog::load(file);
    }

    test::TempDir dir;
    std::vector<std::string> reasons;
};

TEST_F(CatalogFailures, AGoodFileLoadsInOrder) {
    // The ids are out of alphabetical order on purpose: b has to stay ahead of a, as in the file.
    const auto tools = loadText(catalog({tool("b"), tool("a", R"(, "version": "version")")}));
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].id, "b");
    // The version field holds the arguments that make the tool print its version; a single word
    // becomes a list of one.
    EXPECT_EQ(tools[1].versionArgs(), (std::vector<std::string>{"version"}));
    EXPECT_TRUE(reasons.empty());
}

TEST_F(CatalogFailures, OneBadPartAnywhereEmptiesTheWholeCatalogAndIsTold) {
    std::string noHomepage = tool("b");
    // Cuts the homepage out of the finished text by the length of the literal it was written with.
    // This fits only the id b, because the id is part of the address; another id would leave a
    // remnant or cut too far.
    noHomepage.replace(noHomepage.find(R"(, "homepage")"),
                       std::string(R"(, "homepage": "https://b.dev")").size(), "");
    // The cases cover an entry, the document around it and the JSON syntax. Where a good entry a
    // stands beside the fault, it shows that nothing of the catalog survives.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"second entry lacks its homepage", catalog({tool("a"), noHomepage})},
        {"an install method via pip",
         catalog({tool("a"), tool("b", R"(, "install": [{"via": "pip", "pkg": "b"}])")})},
        {"a wrong type", catalog({tool("a", R"(, "binaries": "a")")})},
        {"no version", R"({"tools": []})"},
        {"not JSON", "{\"version\": 1, \"tools\": ["},
        {"trailing text", catalog({tool("a")}) + " x"},
        {"not an object", "[]"},
    };
    for (const auto& [what, text] : cases) {
        // Cleared for each case, so the check below proves exactly one report per load and not a
        // total.
        reasons.clear();
        EXPECT_TRUE(loadText(text).empty()) << what;
        // Stops the test when nothing was reported, since the next line reads the first reason.
        ASSERT_EQ(reasons.size(), 1u) << what;
        EXPECT_NE(reasons[0].find("tool catalog"), std::string::npos) << reasons[0];
    }
}

TEST_F(CatalogFailures, AMissingFileIsEmptyAndTold) {
    EXPECT_TRUE(ToolCatalog::load(dir / "none.json").empty());
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("none.json"), std::string::npos);
}

TEST(ToolCatalogLookups, FindByIdThenBinaryThenManifest) {
    // Decoded straight from text, with no file. hub comes first and lists gh as a binary, so a
    // single pass from front to back would give the wrong entry for gh.
    const auto tools = ToolCatalog::decode(catalog({
                                               tool("hub", R"(, "binaries": ["hub", "gh"])"),
                                               tool("gh", R"(, "manifest": "github")"),
                                               tool("wrangler", R"(, "manifest": "cloudflare")"),
                                               tool("flyctl", R"(, "binaries": ["fly", "flyctl"])"),
                                           }))
                           .tools;
    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    // An id match is looked for in the whole list before binaries, and binaries before manifest
    // names. So gh gives the entry of that id although hub comes earlier, fly is found through the
    // binaries of flyctl, and cloudflare only through the manifest of wrangler.
    const Case cases[] = {
        {"gh", "gh"}, // its id wins over an earlier entry listing gh as a binary
        {"fly", "flyctl"},  {"cloudflare", "wrangler"},
        {"github", "gh"},   {"GH", std::nullopt}, // exact comparison
        {"", std::nullopt}, {"none", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = ToolCatalog::find(c.name, tools);
        EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.id) << c.name;
    }
}

TEST(ToolCatalogLookups, EntryForAPlatform) {
    // The entry shared stands first and carries the binary aws, which sets it against the entry
    // whose id is aws.
    const auto tools = ToolCatalog::decode(catalog({
                                               tool("shared", R"(, "binaries": ["aws", "sam"])"),
                                               tool("wrangler", R"(, "manifest": "cloudflare")"),
                                               tool("aws"),
                                           }))
                           .tools;
    // Reduces the result to its id, or to no value, so each expectation fits on one line.
    auto entryFor = [&](PlatformManifest manifest) {
        auto found = ToolCatalog::entry(manifest, tools);
        return found ? std::optional<std::string>(found->id) : std::nullopt;
    };
    // The binary nope belongs to no entry, so only the manifest field of wrangler can give this
    // match.
    EXPECT_EQ(entryFor(PlatformManifest("cloudflare", "Cloudflare", std::vector<std::string>{"nope"})),
              "wrangler");
    // The id match of the first pass beats an earlier entry sharing a binary.
    EXPECT_EQ(entryFor(PlatformManifest("aws")), "aws");
    // Neither the name nor the first binary matches anything; the second binary, sam, leads to
    // shared.
    EXPECT_EQ(entryFor(PlatformManifest("amazon", "Amazon", std::vector<std::string>{"x", "sam"})), "shared");
    EXPECT_EQ(entryFor(PlatformManifest("unknown", "Unknown", std::vector<std::string>{"unknown"})),
              std::nullopt);
}

TEST(ToolCatalogLookups, CategoriesInOrderOfFirstAppearance) {
    const auto tools =
        ToolCatalog::decode(catalog({tool("a", "", "Cloud"), tool("b", "", "AI"), tool("c", "", "Cloud")}))
            .tools;
    // Cloud is named twice but listed once, at the place of its first tool, and the names are not
    // sorted.
    EXPECT_EQ(ToolCatalog::categories(tools), (std::vector<std::string>{"Cloud", "AI"}));
    EXPECT_TRUE(ToolCatalog::categories({}).empty());
}

TEST(BuiltinManifestSearch, PassesRunInOrder) {
    // Cloudflare and Claude Code both begin with "cl", so a prefix that short would be ambiguous.
    const std::vector<PlatformManifest> list = {
        PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"}),
        PlatformManifest("fly", "Fly.io", std::vector<std::string>{"fly", "flyctl"}),
        PlatformManifest("cloudflare", "Cloudflare", std::vector<std::string>{"wrangler"}),
        PlatformManifest("claude", "Claude Code", std::vector<std::string>{"claude"}),
    };
    struct Case {
        const char* name;
        std::optional<std::string> found;
    };
    // The rows go from the strictest match to the loosest. "cloud" has five characters and is long
    // enough to match as a prefix of Cloudflare, while the two of "cl" are refused.
    const Case cases[] = {
        {"  GitHub\n", "github"},  // trimmed, lower-cased: the name
        {"fly.io", "fly"},         // the display name
        {"flyctl", "fly"},         // a binary
        {"Claude code", "claude"}, // the display name's slug
        {"cloud", "cloudflare"},   // a prefix of the display name, over two characters
        {"cl", std::nullopt},      // too short for a prefix
        {"", std::nullopt},        {"nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = ManifestCatalog::find(c.name, list);
        EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.found) << c.name;
    }
}

TEST(BuiltinManifestSearch, ShippedManifestsLoadSortedByDisplayName) {
    const auto manifests = ManifestCatalog::builtin();
    // Fatal on purpose: the loop and the lookup below mean little if the manifests were not found
    // at all.
    ASSERT_GE(manifests.size(), 10u);
    // Starts at the second manifest, as each one is compared with the one before it. Equal display
    // names are allowed.
    for (std::size_t i = 1; i < manifests.size(); ++i) {
        EXPECT_LE(manifests[i - 1].displayName, manifests[i].displayName);
    }
    // Without a list of its own the search runs over the built-in manifests. The result is
    // dereferenced unchecked, so gh has to stay a binary of a shipped manifest.
    EXPECT_EQ(ManifestCatalog::find("gh")->name, "github");
}

TEST(BuiltinManifestSearch, ABrokenFileCostsOnlyItself) {
    test::TempDir dir;
    // Four files give two manifests: a display name is optional, a name is required, and notes.txt
    // is no JSON file. The order of the result, alpha before zeta, does not follow the order of
    // writing.
    test::writeFile(dir / "good.json", R"({"name": "zeta", "display_name": "Zeta"})");
    test::writeFile(dir / "also.json", R"({"name": "alpha"})");
    test::writeFile(dir / "bad.json", R"({"display_name": "No name"})");
    test::writeFile(dir / "notes.txt", "not a manifest");
    const auto manifests = ManifestCatalog::load(dir.path());
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(manifests[0].name, "alpha");
    EXPECT_EQ(manifests[1].name, "zeta");
    // A missing folder gives an empty list and no exception.
    EXPECT_TRUE(ManifestCatalog::load(dir / "missing").empty());
}

TEST(ResourceFolder, AnInstalledPrefixElseTheSourceTree) {
    test::TempDir prefix;
    // Makes the temporary folder look like an install; share/lirm with a Tools folder inside is
    // all the first two cases need.
    fs::create_directories(prefix / "share/lirm/Tools");
    const fs::path source(BuildInfo::sourceResources);
    struct Case {
        fs::path executable;
        fs::path root;
    };
    // An executable in bin has the prefix one folder above its own, one in libexec/lirm two
    // folders above. The deeper path would need data under deeper/still, which does not exist, so
    // it falls back to the source tree, as do a relative and an empty path.
    const Case cases[] = {
        {prefix / "bin/lirm-app", prefix / "share/lirm"},
        {prefix / "libexec/lirm/lirm", prefix / "share/lirm"},
        {prefix / "deeper/still/bin/lirm-app", source},
        {"relative/bin/lirm-app", source},
        {"", source},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResourceFolder::rootFor(c.executable), c.root) << c.executable;
    }
    // Wherever the tests run from, the data is found.
    EXPECT_TRUE(fs::is_regular_file(ToolCatalog::location()));
    EXPECT_TRUE(fs::is_directory(ResourceFolder::named("Manifests")));
}

// The shipped catalog is our own data: every entry must be usable as it stands.
TEST(ShippedCatalog, DecodesWholeAndEveryEntryIsUsableOnLinux) {
    // The handler captures this local vector by reference, so it is removed right after the load.
    // The fatal checks come after that, since one of them could leave the function with the
    // handler still pointing at the vector.
    std::vector<std::string> failures;
    ToolCatalog::setLoadFailureHandler([&](const std::string& reason) { failures.push_back(reason); });
    const std::vector<ToolEntry> tools = ToolCatalog::load(ToolCatalog::location());
    ToolCatalog::setLoadFailureHandler({});
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_GE(tools.size(), 160u) << "the MCP tools promise 160+ CLIs";
    // The catalog the program uses has to equal a fresh load of the same file, entry by entry.
    EXPECT_EQ(ToolCatalog::all(), tools);

    // Collected first, so that the loop can check each tool's manifest name against it and the end
    // of the test can compare both sets.
    std::set<std::string> manifestNames;
    for (const PlatformManifest& manifest : ManifestCatalog::builtin()) {
        manifestNames.insert(manifest.name);
    }
    std::set<std::string> ids;
    std::set<std::string> manifestsUsed;
    for (const ToolEntry& tool : tools) {
        SCOPED_TRACE(tool.id);
        // insert() reports false in its second value when the id was there before, which reveals a
        // duplicate without a second loop.
        EXPECT_TRUE(ids.insert(tool.id).second) << "duplicate id";
        EXPECT_FALSE(tool.name.empty() || tool.category.empty() || tool.summary.empty());
        EXPECT_TRUE(tool.homepage.starts_with("https://")) << tool.homepage;
        EXPECT_FALSE(tool.binaries.empty());
        for (const std::string& binary : tool.binaries) {
            // A name that comes back from quoting unchanged has no character special to the shell,
            // so it can be typed as it stands. A slash would make it a path instead of a name to
            // look up on the PATH.
            EXPECT_TRUE(!binary.empty() && binary.find('/') == std::string::npos &&
                        Shell::quote(binary) == binary)
                << binary;
        }
        // Every tool needs a way to be installed. The check is fatal because the Homebrew test
        // below uses all_of, which is true for an empty list.
        ASSERT_FALSE(tool.install.empty());
        for (const ToolInstall& install : tool.install) {
            // Which optional fields have to be set depends on the method: brew and npm carry a
            // package and no command, a script the reverse, and a release four names from which
            // its command is built.
            switch (install.via) {
            case ToolInstall::Via::cask:
                // The kind decodes like the others, but an entry using it in the shipped file
                // fails here.
                ADD_FAILURE() << "Homebrew casks do not install on Linux";
                break;
            case ToolInstall::Via::brew:
            case ToolInstall::Via::npm:
                // Fatal, because the package is dereferenced two lines below.
                ASSERT_TRUE(install.pkg && !install.pkg->empty());
                EXPECT_FALSE(install.cmd);
                // Plain names: the command reads as it would be typed.
                EXPECT_EQ(Shell::quote(*install.pkg), *install.pkg);
                break;
            case ToolInstall::Via::script:
                EXPECT_TRUE(install.cmd && !install.cmd->empty());
                EXPECT_FALSE(install.pkg);
                break;
            case ToolInstall::Via::release:
                // A GitHub project, and the names its releases publish.
                ASSERT_TRUE(install.pkg && install.asset && install.sums && install.bin);
                // One slash means the owner/tool form, as in the owner/tool project of a GitHub
                // address.
                EXPECT_EQ(std::count(install.pkg->begin(), install.pkg->end(), '/'), 1) << *install.pkg;
                // This and the checksum name are plain file names within a release, so a slash
                // would point elsewhere.
                EXPECT_EQ(install.asset->find('/'), std::string::npos) << *install.asset;
                EXPECT_EQ(install.sums->find('/'), std::string::npos) << *install.sums;
                // A path inside the unpacked archive, so it has to be relative.
                EXPECT_FALSE(install.bin->empty() || install.bin->front() == '/');
                // The link takes the last component of this path: tool_1.2.3_linux_amd64/bin/tool
                // gives tool. The name the catalog runs has to be the same, or an installed tool
                // would not be found.
                EXPECT_EQ(tool.primaryBinary(), fs::path(*install.bin).filename()) << "the link it makes";
                EXPECT_FALSE(install.cmd);
                break;
            }
        }
        if (tool.manifest) {
            // Guards against a reference to a platform that does not exist; the names used are
            // kept for the comparison after the loop.
            EXPECT_TRUE(manifestNames.contains(*tool.manifest)) << *tool.manifest;
            manifestsUsed.insert(*tool.manifest);
        }
        if (tool.supportsAccounts()) {
            // Decoding is tried here because a tool can claim account support while its platform
            // data is unusable. Without a binary there would be nothing to run for the account.
            auto manifest = tool.platformManifest(std::nullopt);
            ASSERT_TRUE(manifest) << "its platform must decode";
            EXPECT_FALSE(manifest->binaries.empty());
        }
        if (tool.version) {
            // A version field that yields no arguments would start the tool bare instead of asking
            // for its version.
            EXPECT_FALSE(tool.versionArgs().empty());
        }
        if (tool.latest) {
            // Each pair gives a source and the name to look up there; only npm and github are
            // accepted sources.
            for (const auto& [source, name] : *tool.latest) {
                EXPECT_TRUE(source == "npm" || source == "github") << source;
                if (source == "github") {
                    const auto slash = name.find('/');
                    // Demands one slash with text on both sides. In owner/tool it stands at index
                    // 5 of 10 characters, so both parts are there; /tool, owner/ and a/b/c all
                    // fail.
                    EXPECT_TRUE(slash != std::string::npos && slash > 0 && slash + 1 < name.size() &&
                                name.find('/', slash + 1) == std::string::npos)
                        << name;
                }
                if (source == "npm") {
                    // The newest version has to belong to the package that is installed, or an
                    // update notice could name a version the user cannot get. An install method
                    // without a package compares unequal to the name, so it needs no check of its
                    // own.
                    const bool installed =
                        std::any_of(tool.install.begin(), tool.install.end(), [&](const auto& i) {
                            return i.via == ToolInstall::Via::npm && i.pkg == name;
                        });
                    EXPECT_TRUE(installed) << "npm lookup of a package it does not install: " << name;
                }
            }
        }
    }
    // The loop has already shown that each name used exists. Equality adds the other direction: a
    // manifest without a tool would be missing on the left.
    EXPECT_EQ(manifestsUsed, manifestNames) << "every built-in platform has its tool";
}

// Every catalog tool that still needs Homebrew on Linux, with the reason it has no other way.
// A tool leaves this list when it gets one; a new Homebrew-only tool must say why here.
TEST(ShippedCatalog, WhatStillNeedsHomebrewOnLinuxSaysWhy) {
    // Shared texts, so that tools with the same obstacle give the same reason and a failed
    // comparison stays easy to read.
    const std::string apt = "a distribution package (apt), which needs root";
    const std::string pip = "installs with pip or pipx";
    const std::string root = "its official Linux installer needs root";
    const std::string notGitHub = "its official archive is not a GitHub release, with no installer to run";
    const std::string elsewhere = "its official installer puts it in a folder of its own, off the PATH";
    const std::string unknown = "no official Linux route known";
    // Compared as a whole with what the catalog holds, so a missing key and a leftover one both
    // fail. When a tool gains a method that needs no Homebrew, its row has to go in the same
    // change.
    const std::map<std::string, std::string> needsHomebrew{
        {"llm", pip},
        {"aichat", unknown},
        {"mods", unknown},
        {"az", root},
        {"doctl", unknown},
        {"hcloud", unknown},
        {"linode-cli", pip},
        {"scw", unknown},
        {"aliyun", unknown},
        {"sam", unknown},
        {"localstack", pip},
        {"wp-cli", unknown},
        {"terraform", notGitHub},
        {"opentofu", unknown},
        {"terragrunt", unknown},
        {"tflint", unknown},
        {"packer", notGitHub},
        {"vault", notGitHub},
        {"consul", notGitHub},
        {"ansible", pip},
        {"pscale", unknown},
        {"mysql", apt},
        {"redis", apt},
        {"sqlite", apt},
        {"pgcli", pip},
        {"mycli", pip},
        {"litecli", pip},
        {"migrate", unknown},
        {"sqlc", unknown},
        {"glab", unknown},
        {"git", apt},
        {"git-lfs", apt},
        {"lazygit", unknown},
        {"delta", unknown},
        {"tig", apt},
        {"tea", unknown},
        {"jj", unknown},
        {"gitui", unknown},
        {"pre-commit", pip},
        {"docker-compose", unknown},
        {"podman", apt},
        {"kubectl", notGitHub},
        {"k9s", unknown},
        {"kind", unknown},
        {"minikube", notGitHub},
        {"kubectx", unknown},
        {"stern", unknown},
        {"skaffold", unknown},
        {"argocd", unknown},
        {"flux", unknown},
        {"kustomize", unknown},
        {"istioctl", elsewhere},
        {"dive", unknown},
        {"lazydocker", unknown},
        {"hadolint", unknown},
        {"crane", unknown},
        {"skopeo", apt},
        {"colima", unknown},
        {"node", notGitHub},
        {"python", apt},
        {"go", notGitHub},
        {"zig", notGitHub},
        {"php", apt},
        {"elixir", apt},
        {"kotlin", unknown},
        {"dotnet", elsewhere},
        {"pipx", apt},
        {"asdf", unknown},
        {"composer", unknown},
        {"cmake", apt},
        {"ninja", apt},
        {"gradle", unknown},
        {"maven", apt},
        {"goreleaser", unknown},
        {"act", unknown},
        {"circleci", unknown},
        {"k6", unknown},
        {"hyperfine", unknown},
        {"fastlane", unknown},
        {"shellcheck", apt},
        {"shfmt", unknown},
        {"actionlint", unknown},
        {"yamllint", pip},
        {"doppler", unknown},
        {"sops", unknown},
        {"age", apt},
        {"gnupg", apt},
        {"mkcert", unknown},
        {"step", unknown},
        {"gitleaks", unknown},
        {"cosign", unknown},
        {"semgrep", pip},
        {"cloudflared", unknown},
        {"httpie", pip},
        {"xh", unknown},
        {"wget", apt},
        {"grpcurl", unknown},
        {"nmap", apt},
        {"caddy", unknown},
        {"rclone", root},
        {"s3cmd", pip},
        {"stripe", unknown},
        {"auth0", unknown},
        {"temporal", elsewhere},
        {"protobuf", apt},
        {"openapi-generator", unknown},
        {"dvc", pip},
        {"jq", apt},
        {"yq", unknown},
        {"fzf", apt},
        {"ripgrep", apt},
        {"fd", apt},
        {"bat", apt},
        {"eza", unknown},
        {"tmux", apt},
        {"zellij", unknown},
        {"neovim", apt},
        {"helix", unknown},
        {"htop", apt},
        {"btop", apt},
        {"tldr", unknown},
        {"watchexec", unknown},
        {"gum", unknown},
        {"glow", unknown},
        {"tree", apt},
        {"dust", unknown},
        {"duf", apt},
        {"sd", unknown},
        {"tokei", unknown},
        {"nushell", unknown},
        {"fish", apt},
        {"zsh", apt},
        {"pandoc", apt},
        {"ffmpeg", apt},
        {"imagemagick", apt},
        {"graphviz", apt},
        {"hugo", apt},
    };
    std::map<std::string, std::string> found;
    for (const ToolEntry& tool : ToolCatalog::all()) {
        // True only when no method of the tool works without Homebrew; one npm, script or release
        // method is enough to take it off the list.
        const bool homebrewOnly =
            std::all_of(tool.install.begin(), tool.install.end(),
                        [](const ToolInstall& method) { return method.needsHomebrew(); });
        if (homebrewOnly) {
            // Copies the reason given above, so known tools compare equal. An unknown one gets a
            // text that stands in no row and shows up under its id in the failure message.
            found[tool.id] =
                needsHomebrew.contains(tool.id) ? needsHomebrew.at(tool.id) : "(no reason given)";
        }
    }
    EXPECT_EQ(found, needsHomebrew);
}

// Without Homebrew, but with npm, every built-in platform still has a command that runs.
TEST(ShippedCatalog, EveryBuiltInPlatformInstallsWithoutHomebrew) {
    // The callables are matched to the members of Machine by position, so their order matters.
    // Together they describe a machine where npm is the only command found, and where a Homebrew
    // command is replaced through the shipped catalog.
    const InstallCommand::Machine linux{
        [] { return false; },
        [](const std::string& command) { return command == "npm"; },
        [] { return true; },
        [](const std::string& command) { return ToolCatalog::withoutHomebrew(command); },
    };
    const std::vector<PlatformManifest> platforms = ManifestCatalog::builtin();
    ASSERT_FALSE(platforms.empty());
    for (const PlatformManifest& manifest : platforms) {
        SCOPED_TRACE(manifest.name);
        // Fatal, since the install command is dereferenced below and a platform without one could
        // not be offered at all.
        ASSERT_TRUE(manifest.install);
        std::string command;
        // The assignment stays inside the macro so that an exception is reported with the
        // platform's name and the loop goes on. The command is then empty, which the offered check
        // below turns into a second failure.
        EXPECT_NO_THROW(command = InstallCommand::reliable(*manifest.install, linux));
        EXPECT_FALSE(command.starts_with("brew ")) << command;
        // The command is the platform's own tool's, not another one's.
        const std::optional<ToolEntry> tool = ToolCatalog::entry(manifest);
        ASSERT_TRUE(tool);
        // The result may be the manifest's own command, kept because it already works here, or the
        // command of one of the tool's methods. Any other text would mean that the replacement
        // picked a method of a different tool.
        const bool offered =
            command == *manifest.install ||
            std::any_of(tool->install.begin(), tool->install.end(),
                        [&](const ToolInstall& method) { return method.command() == command; });
        EXPECT_TRUE(offered) << command;
    }
}

TEST(ShippedCatalog, AHomebrewCommandGivesWayToTheFirstMethodOfItsToolThatNeedsNoHomebrew) {
    const auto gh = ToolCatalog::find("gh");
    ASSERT_TRUE(gh);
    // The blank and the tab around the command are ignored when it is matched. The expected value
    // relies on the order in the shipped file: the first method of gh needs Homebrew and the
    // second is a release. at() throws if the second one is removed.
    EXPECT_EQ(ToolCatalog::withoutHomebrew(" brew install gh\t"), gh->install.at(1).command());
    EXPECT_EQ(gh->install.at(1).via, ToolInstall::Via::release);
    // The three calls without a result differ in cause: jq has no other method, the second package
    // belongs to no tool in the catalog, and the npm command has nothing to replace.
    EXPECT_EQ(ToolCatalog::withoutHomebrew("brew install jq"), std::nullopt) << "Homebrew only";
    EXPECT_EQ(ToolCatalog::withoutHomebrew("brew install something-else"), std::nullopt);
    EXPECT_EQ(ToolCatalog::withoutHomebrew("npm install -g vercel"), std::nullopt) << "no Homebrew command";
}

} // namespace
} // namespace lirm
