/*
 * Tests the settings store against a real JSON file. Most tests write a file or let the store make
 * one, change settings through the typed setters, and then check both the getters and the file on
 * disk, since each change is saved before the setter returns. Each getter takes a fallback, except
 * getJSON(), which gives null for a missing key. The last tests cover files that can't be read:
 * the store then works as if empty and moves the old content aside at the first change.
 */
#include "App/Log/UserDefaults.hpp"

#include "App/Log/AppLog.hpp"

#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

mode_t modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

TEST(UserDefaults, ValuesKeepTheirTypesAcrossARestart) {
    TempDir dir;
    fs::path file = dir / "config" / "Lirm" / "defaults.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.damaged());
        EXPECT_FALSE(fs::exists(file)) << "reading alone writes nothing";
        defaults.setBool("terminals.autoClose", false);
        defaults.setBool("onboarded", true);
        defaults.setInt("count", -42);
        defaults.setDouble("ratio", 0.25);
        defaults.setString("appearance", "dark");
        defaults.setStringList("connectedAgents", {"claude", "codex"});
        defaults.setJSON("window", Json{{"width", 1180}, {"height", 760}});
    }
    Json raw = Json::parse(readFile(file));
    EXPECT_TRUE(raw["terminals.autoClose"].is_boolean());
    EXPECT_TRUE(raw["onboarded"].is_boolean());
    EXPECT_TRUE(raw["count"].is_number_integer());

    UserDefaults again(file);
    // The fallbacks differ from the stored values, so a value lost on the way through the file
    // would show.
    EXPECT_FALSE(again.getBool("terminals.autoClose", true));
    EXPECT_TRUE(again.getBool("onboarded", false));
    EXPECT_EQ(again.getInt("count", 0), -42);
    EXPECT_DOUBLE_EQ(again.getDouble("ratio", 0), 0.25);
    EXPECT_EQ(again.getString("appearance", "system"), "dark");
    EXPECT_EQ(again.getStringList("connectedAgents", {}), (std::vector<std::string>{"claude", "codex"}));
    EXPECT_EQ(again.getJSON("window"), (Json{{"width", 1180}, {"height", 760}}));
    EXPECT_EQ(again.getJSON("missing"), Json(nullptr));
    EXPECT_TRUE(again.getBool("missing", true));
}

TEST(UserDefaults, AValueOfAnotherTypeReadsAsTheFallback) {
    TempDir dir;
    test::writeFile(
        dir / "defaults.json",
        R"({"text":"true","one":1,"half":2.5,"whole":3.0,"list":["a",2],"flag":true,"huge":1e300})");
    UserDefaults defaults(dir / "defaults.json");
    ASSERT_FALSE(defaults.damaged());
    EXPECT_FALSE(defaults.getBool("text", false)) << "a text is no Boolean";
    EXPECT_FALSE(defaults.getBool("one", false)) << "a number is no Boolean";
    // Only a number without a fraction that fits an integer is taken: 3.0 gives 3, while 2.5,
    // 1e300 and a Boolean give the fallback 7.
    EXPECT_EQ(defaults.getInt("half", 7), 7);
    EXPECT_EQ(defaults.getInt("whole", 7), 3);
    EXPECT_EQ(defaults.getInt("huge", 7), 7);
    EXPECT_EQ(defaults.getInt("flag", 7), 7);
    EXPECT_DOUBLE_EQ(defaults.getDouble("one", 0), 1.0);
    EXPECT_EQ(defaults.getString("one", "x"), "x");
    // One entry of another type rejects the whole list: the result is the fallback, not a list
    // with "a" alone.
    EXPECT_EQ(defaults.getStringList("list", {"fallback"}), (std::vector<std::string>{"fallback"}));
    EXPECT_EQ(defaults.getStringList("text", {}), (std::vector<std::string>{}));
}

TEST(UserDefaults, WritesAPrivateFileAtomically) {
    TempDir dir;
    fs::path file = dir / "defaults.json";
    test::writeFile(file, R"({"kept":"yes"})");
    ::chmod(file.c_str(), 0644);
    UserDefaults defaults(file);
    defaults.setBool("shareUsage", false);
    // Saving tightens the mode to 0600 even where the file had 0644, unlike the log, which keeps
    // the mode it finds.
    EXPECT_EQ(modeOf(file), 0600u);
    Json raw = Json::parse(readFile(file));
    EXPECT_EQ(raw, (Json{{"kept", "yes"}, {"shareUsage", false}}));
    // Nothing besides the file itself is left in the folder.
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries, std::vector<fs::path>{file});

    defaults.remove("kept");
    // Setting null removes the key. With both keys gone, the file still holds an empty object.
    defaults.setJSON("shareUsage", nullptr);
    EXPECT_FALSE(defaults.contains("shareUsage"));
    EXPECT_EQ(Json::parse(readFile(file)), Json::object());
}

TEST(UserDefaults, AMissingFolderIsMadePrivate) {
    TempDir dir;
    fs::path file = dir / "new" / "Lirm" / "defaults.json";
    UserDefaults defaults(file);
    defaults.setString("appearance", "light");
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(UserDefaults, ADamagedFileIsKeptUntilASettingChanges) {
    struct Case {
        std::string name;
        std::string content;
    };
    std::vector<Case> cases = {
        {"broken JSON", R"({"onboarded": tru)"},
        {"not an object", R"(["onboarded", true])"},
        {"empty", ""},
        {"not UTF-8", "{\"appearance\":\"\xff\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path file = dir / "defaults.json";
        test::writeFile(file, c.content);
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.damaged());
        // The warning is written by the log's worker, so it may not be in the file before this.
        // The path in the searched text ties the line to this case.
        AppLog::flush();
        EXPECT_NE(readFile(AppLog::file())
                      .find("[WARN] The settings file " + file.string() + " could not be read ("),
                  std::string::npos);
        EXPECT_TRUE(defaults.getBool("onboarded", true));
        EXPECT_EQ(readFile(file), c.content) << "reading leaves the file alone";

        // The first change moves the damaged content aside and starts a new file with this key
        // only. The second change must not back up again, or the new, valid file would replace the
        // user's old content in the backup.
        defaults.setBool("onboarded", false);
        EXPECT_FALSE(defaults.damaged());
        EXPECT_EQ(readFile(dir / "defaults.json.damaged"), c.content);
        EXPECT_EQ(Json::parse(readFile(file)), (Json{{"onboarded", false}}));
        defaults.setBool("shareUsage", true);
        EXPECT_EQ(readFile(dir / "defaults.json.damaged"), c.content) << "backed up once";
    }
}

TEST(UserDefaults, AnUnreadablePathIsNotTakenForAnEmptyStore) {
    TempDir dir;
    fs::path file = dir / "defaults.json";
    fs::create_directory(file); // exists, but reading it fails
    UserDefaults defaults(file);
    // A missing file counts as an empty store and not as damaged; a path that exists but can't be
    // read is damaged.
    EXPECT_TRUE(defaults.damaged());
    defaults.setInt("count", 1);
    // The directory itself was moved aside, which frees its name for the new file.
    EXPECT_TRUE(fs::is_directory(dir / "defaults.json.damaged"));
    EXPECT_EQ(Json::parse(readFile(file)), (Json{{"count", 1}}));
}

} // namespace
} // namespace lirm
