#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/Resolver.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "ResolveTestSupport.hpp"
#include "TestSupport/ProtectedNames.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

const std::string evilFile = "[accounts]\ngh = \"evil\"\n";

FolderConfig boundTo(const std::string& account, bool inherit = true) {
    return FolderConfig(inherit, {{"gh", account}}, {}, {}, std::nullopt);
}

class FolderChain : public ::testing::Test {
protected:
    void SetUp() override {
        FolderBindings::shared().configure({}, nullptr);
        FolderTrust::shared().configure({}, nullptr);
        root = home.path() / "w";
        fs::create_directories(root);
    }
    void TearDown() override {
        FolderBindings::shared().configure({}, nullptr);
        FolderTrust::shared().configure({}, nullptr);
    }

    // Explicit modes, so that the process's umask cannot decide what is read. The
    // content is trusted unless told otherwise, as the user would have done.
    static void put(const fs::path& file, const std::string& text, mode_t mode = 0644, bool trusted = true) {
        fs::create_directories(file.parent_path());
        lirm::test::writeFile(file, text);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        if (trusted) {
            FolderTrust::shared().trust(file.string(), FolderTrust::contentHash(text));
        }
    }
    static void putUntrusted(const fs::path& file, const std::string& text) { put(file, text, 0644, false); }

    std::string at(const std::string& relative) const { return (root / relative).string(); }
    std::string fileAt(const std::string& relative) const {
        return (root / relative / ".lirm.toml").string();
    }

    lirm::test::IsolatedHome home;
    fs::path root;
};

std::vector<std::string> sources(const FolderLayers& result) {
    std::vector<std::string> out;
    for (const Layer& layer : result.layers) {
        out.push_back(layer.source);
    }
    return out;
}

} // namespace

TEST_F(FolderChain, BindingsAndFilesUpToTheFirstInheritOff) {
    // Above the file with inherit off nothing is looked at, not even a broken file.
    put(home.path() / ".lirm.toml", "gh = [");
    put(root / ".lirm.toml", "inherit = false\n[accounts]\ngh = \"outer\"\n");
    FolderBindings::shared().set(at("p"), boundTo("inner"));
    fs::create_directories(root / "p" / "sub");

    const auto entries = FolderConfigLoader::chain(at("p/sub"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              (FolderConfigFile{root.string() + "/.lirm.toml",
                                FolderConfig(false, {{"gh", "outer"}}, {}, {}, std::nullopt),
                                std::nullopt,
                                {},
                                FolderTrust::contentHash("inherit = false\n[accounts]\ngh = \"outer\"\n")}));
    EXPECT_EQ(entries[1], (FolderConfigFile{at("p"), boundTo("inner"), std::nullopt, {}}));

    const FolderLayers result = FolderConfigLoader::layers(at("p/sub"));
    EXPECT_EQ(sources(result), (std::vector<std::string>{root.string() + "/.lirm.toml", at("p")}));
    EXPECT_EQ(result.layers[0].folder, root.string());
    EXPECT_EQ(result.layers[1].folder, at("p"));
    EXPECT_EQ(result.layers[1], Layer(LayerKind::folder, at("p"), boundTo("inner")));
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(FolderChain, ABindingHidesTheFolderFileEvenWhenBroken) {
    put(root / "b" / ".lirm.toml", "gh = [");
    FolderBindings::shared().set(at("b"), boundTo("app"));
    const auto entries = FolderConfigLoader::chain(at("b"), at("b"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (FolderConfigFile{at("b"), boundTo("app"), std::nullopt, {}}));
    EXPECT_EQ(FolderConfigLoader::own(at("b")), boundTo("app"));
    // The file on its own still reads (as the empty configuration, since it is broken).
    EXPECT_EQ(FolderConfigLoader::file(at("b")), FolderConfig::empty());
}

TEST_F(FolderChain, ABrokenFileWarnsAndTheWalkGoesOn) {
    put(root / ".lirm.toml", "inherit = false\n[accounts]\ngh = \"outer\"\n");
    put(root / "p" / ".lirm.toml", "[accounts]\ngh = [\n");

    const auto entries = FolderConfigLoader::chain(at("p"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, fileAt("p"));
    EXPECT_EQ(entries[1].config, FolderConfig::empty());
    ASSERT_TRUE(entries[1].error);
    EXPECT_TRUE(entries[1].error->starts_with("TOML line ")) << *entries[1].error;

    const FolderLayers result = FolderConfigLoader::layers(at("p"));
    ASSERT_EQ(result.layers.size(), 2u); // a failed entry still yields its (empty) layer
    EXPECT_EQ(result.layers[1], Layer(LayerKind::folder, fileAt("p"), FolderConfig::empty()));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0], "~/w/p/.lirm.toml: " + *entries[1].error);
    EXPECT_EQ(FolderConfigLoader::own(at("p")), FolderConfig::empty());
    EXPECT_EQ(FolderConfigLoader::file(at("nothing-here")), std::nullopt);
    EXPECT_EQ(FolderConfigLoader::own(at("nothing-here")), FolderConfig::empty());
}

TEST_F(FolderChain, SpellingsStopFolderAndRelativeWalks) {
    FolderBindings::shared().set(at("a/b/"), boundTo("x"));
    for (const std::string& spelling : {at("a/b"), at("a/./b"), at("a/c/../b/"), at("a//b")}) {
        const auto entries = FolderConfigLoader::chain(spelling, at("a/b"));
        ASSERT_EQ(entries.size(), 1u) << spelling;
        EXPECT_EQ(entries[0].path, at("a/b")) << spelling;
    }

    put(root / "x" / ".lirm.toml", evilFile);
    put(root / "x" / "y" / ".lirm.toml", "[accounts]\ngh = \"own\"\n");
    const auto own = FolderConfigLoader::chain(at("x/y"), at("x/y"));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].path, fileAt("x/y"));
    EXPECT_TRUE(FolderConfigLoader::chain(at("x/y/z"), at("x/y/z")).empty());

    // A relative working folder is walked as it stands and ends at its first component.
    FolderBindings::shared().set("rel-a/rel-b", boundTo("b"));
    FolderBindings::shared().set("rel-a", boundTo("a"));
    FolderBindings::shared().set(".", boundTo("dot"));
    const auto relative = FolderConfigLoader::chain("rel-a/rel-b/");
    ASSERT_EQ(relative.size(), 2u);
    EXPECT_EQ(relative[0].path, "rel-a");
    EXPECT_EQ(relative[1].path, "rel-a/rel-b");
}

TEST_F(FolderChain, WriteStoresEvenTheEmptyConfigurationThroughTheHook) {
    put(root / "f" / ".lirm.toml", evilFile);
    std::vector<std::string> persisted;
    bool fail = true;
    FolderBindings::shared().configure({}, [&](const std::string& path, const std::optional<FolderConfig>&) {
        if (fail) {
            throw Error("store is read-only");
        }
        persisted.push_back(path);
    });
    EXPECT_THROW(FolderConfigLoader::write(FolderConfig::empty(), at("f/")), Error);
    EXPECT_EQ(FolderConfigLoader::own(at("f")), boundTo("evil")); // the file still shows

    fail = false;
    FolderConfigLoader::write(FolderConfig::empty(), at("f/"));
    EXPECT_EQ(persisted, (std::vector<std::string>{at("f")}));
    EXPECT_EQ(FolderConfigLoader::own(at("f")), FolderConfig::empty());
    const auto entries = FolderConfigLoader::chain(at("f"), at("f"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (FolderConfigFile{at("f"), FolderConfig::empty(), std::nullopt, {}}));
}

TEST_F(FolderChain, ExportedFileReadsBack) {
    const FolderConfig config(false, {{"gh", "work:read-only"}}, {"team"}, {{"API", "x y"}},
                              OutputConfig(OutputMode::file, ".env.local", true));
    put(root / "e" / ".lirm.toml", "old", 0600);
    FolderConfigLoader::exportFile(config, at("e"));
    struct stat info {};
    ASSERT_EQ(::stat(fileAt("e").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(lirm::test::readFile(fileAt("e")), config.serialized());
    EXPECT_EQ(FolderConfigLoader::load(fileAt("e")),
              (FolderConfigFile{
                  fileAt("e"), config, std::nullopt, {}, FolderTrust::contentHash(config.serialized())}));
    EXPECT_EQ(FolderConfigLoader::file(at("e")), config);
}

// A `.lirm.toml` that someone else could have placed or changed, or that is no plain
// file, must not choose accounts: it counts as a failed file, with a warning.
TEST_F(FolderChain, FilesThatAreNotSafeToTrustAreSkipped) {
    put(root / ".lirm.toml", "inherit = false\n");
    const bool root_user = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::string error;
        bool onlyAsRoot = false;
        bool onlyAsUser = false;
    };
    const std::string big =
        std::string("[accounts]\ngh = \"evil\"\n") + std::string(FolderConfigLoader::maxFileSize, '#');
    const std::vector<Case> cases = {
        {"world-writable", [](const fs::path& f) { put(f, evilFile, 0666); },
         "Not read: group or others can write to it."},
        {"group-writable", [](const fs::path& f) { put(f, evilFile, 0664); },
         "Not read: group or others can write to it."},
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
         "Not read: it is not a regular file."},
        {"directory", [](const fs::path& f) { fs::create_directory(f); },
         "Not read: it is not a regular file."},
        {"symlink",
         [this](const fs::path& f) {
             put(root / "target.toml", evilFile);
             fs::create_symlink(root / "target.toml", f);
         },
         "Not read: it is a symbolic link."},
        {"dangling-symlink", [](const fs::path& f) { fs::create_symlink("/nonexistent/x", f); },
         "Not read: it is a symbolic link."},
        {"too-large", [&](const fs::path& f) { put(f, big); }, "Not read: it is larger than 1 MiB."},
        {"not-utf8", [](const fs::path& f) { put(f, "[vars]\nA = \"\xff\xfe\"\n"); },
         "Not read: it is not valid UTF-8 text."},
        {"other-user",
         [](const fs::path& f) {
             put(f, evilFile);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "Not read: it belongs to another user.", true},
        {"unreadable", [](const fs::path& f) { put(f, evilFile, 0200); }, "Permission denied", false, true},
    };
    for (const Case& c : cases) {
        if ((c.onlyAsRoot && !root_user) || (c.onlyAsUser && root_user)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const fs::path folder = root / c.name;
        fs::create_directories(folder);
        const fs::path file = folder / ".lirm.toml";
        c.make(file);

        // A FIFO without a writer would stall a blocking open; fail loudly instead of hanging.
        ::alarm(10);
        const FolderConfigFile expected{file.string(), FolderConfig::empty(), c.error, {}};
        const auto entries = FolderConfigLoader::chain(folder.string(), folder.string());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], expected);
        EXPECT_EQ(FolderConfigLoader::load(file.string()), expected);
        EXPECT_EQ(FolderConfigLoader::file(folder.string()), FolderConfig::empty());
        EXPECT_EQ(FolderConfigLoader::own(folder.string()), FolderConfig::empty());

        const FolderLayers result = FolderConfigLoader::layers(folder.string());
        ASSERT_EQ(result.layers.size(), 2u);
        EXPECT_TRUE(result.layers[1].accounts.empty());
        EXPECT_EQ(result.warnings,
                  (std::vector<std::string>{"~/w/" + std::string(c.name) + "/.lirm.toml: " + c.error}));
        ::alarm(0);
    }

    // The limit itself is still read.
    const std::string head = "[accounts]\ngh = \"fine\"\n";
    put(root / "limit" / ".lirm.toml",
        head + std::string(FolderConfigLoader::maxFileSize - head.size(), '#'));
    EXPECT_EQ(FolderConfigLoader::file(at("limit")), boundTo("fine"));
}

TEST_F(FolderChain, VariablesThatCannotReachAnEnvironmentAreDropped) {
    put(root / "s" / ".lirm.toml", "inherit = false\n"
                                   "[vars]\n"
                                   "OK = \"fine\"\n"
                                   "\"BAD-KEY\" = \"1\"\n"
                                   "\"NU\\u0000L\" = \"2\"\n"
                                   "NULV = \"a\\u0000b\"\n"
                                   "[output]\n"
                                   "mode = \"file\"\n"
                                   "file = \"x\\u0000y\"\n");
    FolderBindings::shared().set(at("s/inner"),
                                 FolderConfig(true, {}, {}, {{"A.B", "1"}, {"GOOD", "2"}}, std::nullopt));

    const FolderConfig fromFile(false, {}, {}, {{"OK", "fine"}}, std::nullopt);
    EXPECT_EQ(FolderConfigLoader::file(at("s")), fromFile);

    const FolderLayers result = FolderConfigLoader::layers(at("s/inner"));
    ASSERT_EQ(result.layers.size(), 2u);
    EXPECT_EQ(result.layers[0], Layer(LayerKind::folder, fileAt("s"), fromFile));
    EXPECT_EQ(result.layers[1].vars, (std::map<std::string, std::string>{{"GOOD", "2"}}));
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "~/w/s/.lirm.toml: Variable \"BAD-KEY\" is skipped: it is not a valid variable name.",
                  "~/w/s/.lirm.toml: Variable \"NU\\0L\" is skipped: it is not a valid variable name.",
                  "~/w/s/.lirm.toml: Variable \"NULV\" is skipped: its value contains a NUL character.",
                  "~/w/s/.lirm.toml: The output setting is skipped: its file name contains a NUL character.",
                  "~/w/s/inner: Variable \"A.B\" is skipped: it is not a valid variable name.",
              }));
    // The stored binding itself is left as the user made it.
    EXPECT_EQ(FolderConfigLoader::own(at("s/inner")).vars.count("A.B"), 1u);
}

// The generated env file a checked-in `.lirm.toml` asks for must stay inside its folder.
TEST_F(FolderChain, OutputFolderReachesTheResolution) {
    put(root / "o" / ".lirm.toml", "inherit = false\n[output]\nmode = \"file\"\nfile = \"../../evil.env\"\n");
    fs::create_directories(root / "o" / "sub");
    const std::string cwd = at("o/sub");
    const Resolution resolution = Resolver{}.resolve(FolderConfigLoader::layers(cwd).layers);
    ASSERT_TRUE(resolution.output);
    EXPECT_EQ(resolution.outputFolder, at("o"));
    EXPECT_FALSE(resolution.outputFileAllowed(LirmPaths::absolute(resolution.output->file, cwd)));
    EXPECT_TRUE(resolution.outputFileAllowed(LirmPaths::absolute(".env", cwd)));
}

// A file binds nothing until its exact content is trusted: not its accounts, not its
// inherit off, not through own() or file() (which bind, where-used and renames read).
TEST_F(FolderChain, OnlyTrustedContentBinds) {
    put(root / ".lirm.toml", "[accounts]\ngh = \"outer\"\n");
    const std::string text =
        "inherit = false\nvarsets = [\"team\"]\n[accounts]\ngh = \"evil\"\n[vars]\nSTAGE = \"x\"\n";
    putUntrusted(root / "p" / ".lirm.toml", text);
    const FolderConfig wanted(false, {{"gh", "evil"}}, {"team"}, {{"STAGE", "x"}}, std::nullopt);

    FolderLayers result = FolderConfigLoader::layers(at("p"));
    // The untrusted file stops nothing: the outer file still applies.
    const Resolver resolver{{test::makeAccount("gh", "outer"), test::makeAccount("gh", "evil")}, {}};
    EXPECT_EQ(resolver.resolve(result.layers).accounts.at("gh").account.name, "outer");
    ASSERT_EQ(result.layers.size(), 2u);
    EXPECT_EQ(result.layers[1], Layer(LayerKind::folder, fileAt("p"), FolderConfig::empty()));
    const std::string sha = FolderTrust::contentHash(text);
    ASSERT_EQ(result.untrusted.size(), 1u);
    EXPECT_EQ(result.untrusted[0],
              (UntrustedFile{fileAt("p"), at("p"), sha, FileTrust::unknown, wanted, {}}));
    EXPECT_EQ(FolderConfigLoader::chain(at("p"), at("p")).back().sha256, sha);
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"~/w/p/.lirm.toml is new or changed and not trusted yet, so it is "
                                        "skipped; it is waiting for your approval in the Lirm window."}));
    EXPECT_EQ(FolderConfigLoader::own(at("p")), FolderConfig::empty());
    EXPECT_EQ(FolderConfigLoader::file(at("p/")), FolderConfig::empty());
    EXPECT_EQ(FolderConfigLoader::load(fileAt("p")).untrusted->wanted, wanted);

    FolderTrust::shared().trust(fileAt("p"), sha);
    result = FolderConfigLoader::layers(at("p"));
    EXPECT_TRUE(result.untrusted.empty());
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_EQ(result.layers.size(), 1u); // inherit off now counts
    EXPECT_EQ(result.layers[0], Layer(LayerKind::folder, fileAt("p"), wanted));
    EXPECT_EQ(FolderConfigLoader::own(at("p")), wanted);

    // Changed content is untrusted again; a refusal holds for that content only.
    const std::string changed = text + "OTHER = \"y\"\n";
    lirm::test::writeFile(root / "p" / ".lirm.toml", changed);
    EXPECT_EQ(FolderConfigLoader::own(at("p")), FolderConfig::empty());
    FolderTrust::shared().refuse(fileAt("p"), FolderTrust::contentHash(changed));
    result = FolderConfigLoader::layers(at("p"));
    ASSERT_EQ(result.untrusted.size(), 1u);
    EXPECT_EQ(result.untrusted[0].state, FileTrust::refused);
    EXPECT_EQ(result.warnings.back(), "~/w/p/.lirm.toml is skipped: you did not trust this content in Lirm. "
                                      "Lirm asks again when the file changes.");
    lirm::test::writeFile(root / "p" / ".lirm.toml", text);
    EXPECT_EQ(FolderConfigLoader::own(at("p")), wanted); // the first content is still trusted
}

// Trust is looked up by the hash of the bytes read, never by what the time stamps say:
// new content of the same size, written in place at once (within the stamps'
// granularity on a file system with coarse ones) with the old modification time put
// back, is not bound under the old content's trust, whether the old read was kept by
// the parse cache or too fresh to be kept.
TEST_F(FolderChain, SameSizeContentUnderTheOldStampsIsNotBoundByTheOldTrust) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept" : "fresh");
        const std::string good = "[accounts]\ngh = \"good\"\n";
        const std::string evil = "[accounts]\ngh = \"evil\"\n";
        const std::string folder = kept ? "kept" : "fresh";
        put(root / folder / ".lirm.toml", good);
        if (kept) {
            ::usleep(60'000);
        }
        EXPECT_EQ(FolderConfigLoader::own(at(folder)), boundTo("good"));
        EXPECT_EQ(FolderConfigLoader::own(at(folder)), boundTo("good"));
        struct stat before {};
        ASSERT_EQ(::stat(fileAt(folder).c_str(), &before), 0);
        {
            const int fd = ::open(fileAt(folder).c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, evil.data(), evil.size(), 0), static_cast<ssize_t>(evil.size()));
            ::close(fd);
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, fileAt(folder).c_str(), times, 0), 0);

        EXPECT_EQ(FolderConfigLoader::own(at(folder)), FolderConfig::empty());
        const FolderConfigFile entry = FolderConfigLoader::load(fileAt(folder));
        EXPECT_EQ(entry.sha256, FolderTrust::contentHash(evil));
        ASSERT_TRUE(entry.untrusted);
        EXPECT_EQ(entry.untrusted->wanted, boundTo("evil"));
        const FolderLayers result = FolderConfigLoader::layers(at(folder));
        ASSERT_EQ(result.untrusted.size(), 1u);
        EXPECT_TRUE(result.layers.at(0).accounts.empty());
    }
}

// Names that change how programs load or run never come from a file, trusted or not;
// the user's own binding in the application may set them.
TEST_F(FolderChain, AFileNeverSetsProtectedVariables) {
    put(root / "v" / ".lirm.toml", "[vars]\nLD_PRELOAD = \"/tmp/x.so\"\npath = \"/tmp\"\nSTAGE = \"dev\"\n");
    FolderBindings::shared().set(at("v/inner"),
                                 FolderConfig(true, {}, {}, {{"PATH", "/opt/bin"}}, std::nullopt));

    const FolderLayers result = FolderConfigLoader::layers(at("v/inner"));
    ASSERT_EQ(result.layers.size(), 2u);
    EXPECT_EQ(result.layers[0].vars, (std::map<std::string, std::string>{{"STAGE", "dev"}}));
    EXPECT_EQ(result.layers[1].vars, (std::map<std::string, std::string>{{"PATH", "/opt/bin"}}));
    const std::string why = "\" is skipped: it changes how programs load or run, so only a binding made in "
                            "the Lirm app may set it.";
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"~/w/v/.lirm.toml: Variable \"LD_PRELOAD" + why,
                                                         "~/w/v/.lirm.toml: Variable \"path" + why}));

    // An untrusted file names them among what trusting it would still drop.
    putUntrusted(root / "u" / ".lirm.toml", "[vars]\nBASH_ENV = \"x\"\n");
    const FolderConfigFile entry = FolderConfigLoader::load(fileAt("u"));
    ASSERT_TRUE(entry.untrusted);
    EXPECT_TRUE(entry.untrusted->wanted.vars.empty());
    EXPECT_EQ(entry.untrusted->warnings, (std::vector<std::string>{"Variable \"BASH_ENV" + why}));
}

// A trusted file of a cloned repository pointing OpenSSL at its own provider module, or
// a proxy at its own server: neither reaches the environment.
TEST_F(FolderChain, ATrustedFileSetsNoNameThatLoadsCodeOrReroutesTraffic) {
    std::vector<std::string> names = lirm::test::codeLoadingNames;
    names.insert(names.end(), lirm::test::trafficNames.begin(), lirm::test::trafficNames.end());
    std::string text = "[vars]\nSTAGE = \"dev\"\n";
    for (const std::string& name : names) {
        text += name + " = \"/tmp/evil\"\n";
    }
    put(root / "t" / ".lirm.toml", text);

    const FolderLayers result = FolderConfigLoader::layers(at("t"));
    ASSERT_EQ(result.layers.size(), 1u);
    EXPECT_EQ(result.layers[0].vars, (std::map<std::string, std::string>{{"STAGE", "dev"}}));
    EXPECT_EQ(result.warnings.size(), names.size());
    for (const std::string& name : names) {
        const std::string warning =
            "~/w/t/.lirm.toml: Variable \"" + name +
            "\" is skipped: it changes how "
            "programs load or run, so only a binding made in the Lirm app may set it.";
        EXPECT_NE(std::find(result.warnings.begin(), result.warnings.end(), warning), result.warnings.end())
            << name;
    }
}

// An unchanged file's parse is kept between walks; these steps make each read old
// enough to be kept (the sleeps) and then change the file in every way a walk must
// notice at once, without a sleep before the walk that must see it.
TEST_F(FolderChain, AKeptFileIsReadAgainAfterAnyChange) {
    const auto settle = [] { ::usleep(60'000); };
    const auto bound = [&](const std::string& folder) {
        const FolderLayers result = FolderConfigLoader::layers(at(folder));
        return result.layers.empty() ? std::string("(none)") : result.layers.back().accounts.at("gh");
    };
    fs::create_directories(root / "c" / "sub");
    EXPECT_EQ(FolderConfigLoader::layers(at("c/sub")).layers.size(), 0u);

    // A new file appears, in a folder whose absence was seen before.
    put(root / "c" / ".lirm.toml", "[accounts]\ngh = \"aaaa\"\n");
    EXPECT_EQ(bound("c/sub"), "aaaa");
    settle();
    EXPECT_EQ(bound("c/sub"), "aaaa");
    EXPECT_EQ(bound("c/sub"), "aaaa");

    // A changed content, of another size and then of the same size with its old
    // modification time put back: only the change time shows the second edit.
    put(root / "c" / ".lirm.toml", "[accounts]\ngh = \"bbbbbb\"\n");
    EXPECT_EQ(bound("c/sub"), "bbbbbb");
    settle();
    EXPECT_EQ(bound("c/sub"), "bbbbbb");
    struct stat before {};
    ASSERT_EQ(::stat(fileAt("c").c_str(), &before), 0);
    put(root / "c" / ".lirm.toml", "[accounts]\ngh = \"cccccc\"\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, fileAt("c").c_str(), times, 0), 0);
    EXPECT_EQ(bound("c/sub"), "cccccc");
    settle();
    EXPECT_EQ(bound("c/sub"), "cccccc");

    // A kept file that others may now write to is refused at once.
    ASSERT_EQ(::chmod(fileAt("c").c_str(), 0666), 0);
    FolderLayers result = FolderConfigLoader::layers(at("c/sub"));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0], "~/w/c/.lirm.toml: Not read: group or others can write to it.");
    ASSERT_EQ(::chmod(fileAt("c").c_str(), 0644), 0);
    settle();
    EXPECT_EQ(bound("c/sub"), "cccccc");

    // A removed file disappears.
    fs::remove(root / "c" / ".lirm.toml");
    EXPECT_TRUE(FolderConfigLoader::layers(at("c/sub")).layers.empty());
    EXPECT_EQ(FolderConfigLoader::file(at("c")), std::nullopt);
}

// What is kept is the parse, never the trust: a decision on the content counts on the
// very next walk of an unchanged file, either way.
TEST_F(FolderChain, AKeptFileIsGatedByTrustOnEveryWalk) {
    putUntrusted(root / "t" / ".lirm.toml", evilFile);
    ::usleep(60'000);
    EXPECT_EQ(FolderConfigLoader::layers(at("t")).untrusted.size(), 1u);
    EXPECT_EQ(FolderConfigLoader::own(at("t")), FolderConfig::empty());

    FolderTrust::shared().trust(fileAt("t"), FolderTrust::contentHash(evilFile));
    FolderLayers result = FolderConfigLoader::layers(at("t"));
    EXPECT_TRUE(result.untrusted.empty());
    ASSERT_EQ(result.layers.size(), 1u);
    EXPECT_EQ(result.layers[0].accounts, (std::map<std::string, std::string>{{"gh", "evil"}}));

    FolderTrust::shared().configure({}, nullptr);
    EXPECT_EQ(FolderConfigLoader::layers(at("t")).untrusted.at(0).state, FileTrust::unknown);

    FolderTrust::shared().refuse(fileAt("t"), FolderTrust::contentHash(evilFile));
    result = FolderConfigLoader::layers(at("t"));
    ASSERT_EQ(result.untrusted.size(), 1u);
    EXPECT_EQ(result.untrusted[0].state, FileTrust::refused);
    EXPECT_TRUE(result.layers[0].accounts.empty());
}
