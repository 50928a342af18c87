/*
 * Checks how the path of an installed tool is classed as coming from npm, a Homebrew formula, a
 * cask or something else. The verdict rests on folder names in the path, such as node_modules,
 * Cellar or Caskroom. If the path is a symbolic link, its target is judged, but only one step
 * along a chain. The fixture builds real files and links in a temporary folder for this, while the
 * plain tests pass fixed paths.
 */
#include "LirmCore/Tools/InstallOrigin.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lirm {
namespace {

namespace fs = std::filesystem;

TEST(InstallOrigin, PathsWithoutLinksAreReadAsGiven) {
    struct Case {
        const char* path;
        InstallOrigin origin;
    };
    const Case cases[] = {
        {"/usr/local/lib/node_modules/x/cli.js", InstallOrigin::npm},
        {"/opt/homebrew/opt/node/bin/node", InstallOrigin::brew},
        {"/home/linuxbrew/.linuxbrew/opt/node/bin/node", InstallOrigin::brew},
        {"/home/me/.linuxbrew/opt/gh/bin/gh", InstallOrigin::brew},
        {"/home/linuxbrew/.linuxbrew/Cellar/gh/2.63.1/bin/gh", InstallOrigin::brew},
        {"/opt/homebrew/Caskroom/tool/1.0/tool", InstallOrigin::cask},
        {"/Applications/Tool.app/Contents/MacOS/tool", InstallOrigin::other},
        {"/usr/bin/git", InstallOrigin::other},
        // Only a Homebrew prefix's own opt folder counts, not any folder called opt.
        {"/usr/local/opt/tool/bin/tool", InstallOrigin::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detectInstallOrigin(c.path), c.origin) << c.path;
    }
}

class InstallOriginLinks : public ::testing::Test {
protected:
    // Creates the parent folders first, since writing a file does not need to create them. The
    // content plays no part in the verdict, only the path does.
    fs::path make(const std::string& relative) {
        const fs::path file = dir / relative;
        fs::create_directories(file.parent_path());
        test::writeFile(file, "#!/bin/sh\n");
        return file;
    }
    // The target is stored exactly as given and need not exist, which allows relative and dangling
    // links. Creating a link where something already exists throws, so each path may be used once
    // per test.
    fs::path link(const std::string& relative, const fs::path& target) {
        const fs::path at = dir / relative;
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        return at;
    }

    test::TempDir dir;
};

TEST_F(InstallOriginLinks, OneLevelOfLinkIsFollowed) {
    make("prefix/Cellar/gh/2.63.1/bin/gh");
    make("prefix/lib/node_modules/vercel/dist/index.js");
    make("prefix/Caskroom/tool/1.0/tool");
    make("plain/bin/tool");

    struct Case {
        const char* link;
        fs::path target;
        InstallOrigin origin;
    };
    const Case cases[] = {
        // Relative targets are taken from the link's folder, ".." resolved.
        {"prefix/bin/gh", "../Cellar/gh/2.63.1/bin/gh", InstallOrigin::brew},
        {"prefix/bin/vercel", "../lib/node_modules/vercel/dist/index.js", InstallOrigin::npm},
        {"prefix/bin/tool", "./../Caskroom/tool/1.0/tool", InstallOrigin::cask},
        {"absolute/gh", dir / "prefix/Cellar/gh/2.63.1/bin/gh", InstallOrigin::brew},
        {"other/tool", "../plain/bin/tool", InstallOrigin::other},
        // A dangling link still names where it pointed.
        {"dangling/tool", "../lib/node_modules/gone/cli.js", InstallOrigin::npm},
    };
    for (const Case& c : cases) {
        // For the first case the link's folder prefix/bin joined with ../Cellar/gh/2.63.1/bin/gh
        // gives prefix/Cellar/gh/2.63.1/bin/gh, and the Cellar folder makes it brew.
        const fs::path at = link(c.link, c.target);
        EXPECT_EQ(detectInstallOrigin(at.string()), c.origin) << c.link;
    }
}

TEST_F(InstallOriginLinks, OnlyTheFirstLinkIsFollowed) {
    // bin/gh -> ../libexec/gh -> ../Cellar/…: the second hop is not taken.
    make("prefix/Cellar/gh/2.63.1/bin/gh");
    link("prefix/libexec/gh", "../Cellar/gh/2.63.1/bin/gh");
    const fs::path first = link("prefix/bin/gh", "../libexec/gh");
    // One step leads to prefix/libexec/gh, which has no telling folder in it. Following both links
    // would reach the Cellar and give brew.
    EXPECT_EQ(detectInstallOrigin(first.string()), InstallOrigin::other);
}

TEST_F(InstallOriginLinks, TheLinkItselfCountsWhenItIsNoLink) {
    // A file that lies inside a node_modules tree is npm's without any link.
    const fs::path file = make("lib/node_modules/x/cli.js");
    EXPECT_EQ(detectInstallOrigin(file.string()), InstallOrigin::npm);
    // A path that does not exist gives other and no error.
    EXPECT_EQ(detectInstallOrigin((dir / "missing/tool").string()), InstallOrigin::other);
}

TEST(InstallOrigin, StoredTextsAreExact) {
    // Goes through the whole list of origins, so a new one whose text cannot be read back fails
    // here.
    for (InstallOrigin origin : allInstallOrigins) {
        EXPECT_EQ(installOriginFromString(toString(origin)), origin);
    }
    EXPECT_EQ(toString(InstallOrigin::cask), "cask");
    // Reading is strict about letter case, and an unknown text gives no value instead of falling
    // back to other.
    EXPECT_FALSE(installOriginFromString("Brew").has_value());
}

} // namespace
} // namespace lirm
