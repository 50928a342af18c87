#include "LirmCore/Env/EnvScanner.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lirm;
using lirm::test::IsolatedHome;
using lirm::test::TempDir;
using lirm::test::writeFile;
namespace fs = std::filesystem;

namespace {

PlatformManifest vercel() {
    PlatformManifest m("vercel");
    m.env = {{"token", "VERCEL_TOKEN"}, {"org_id", "VERCEL_ORG_ID"}};
    m.envFiles = {"config/app.env"};
    return m;
}

EnvScanner scanner(bool checkGit = false, int maxDepth = 6, int maxFiles = 500) {
    return EnvScanner({vercel()}, maxDepth, maxFiles, checkGit);
}

std::vector<std::string> relative(const fs::path& root, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        out.push_back(fs::path(p).lexically_relative(root).string());
    }
    return out;
}

const EnvFileReport* fileNamed(const EnvScanResult& result, const fs::path& path) {
    for (const auto& f : result.files) {
        if (f.path == path.string()) {
            return &f;
        }
    }
    return nullptr;
}

const EnvKeyReport* keyNamed(const EnvFileReport& file, const std::string& key, int occurrence = 0) {
    for (const auto& e : file.entries) {
        if (e.key == key && occurrence-- == 0) {
            return &e;
        }
    }
    return nullptr;
}

// Runs the scan in a child process, so a scan that blocks (on a FIFO, say) fails the test
// instead of hanging it. The child reports the number of files found as its exit code.
int filesFoundWithin(const EnvScanner& s, const fs::path& root, std::chrono::seconds limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        _exit(static_cast<int>(s.scan(root.string()).files.size()));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(EnvScanner, FindsEnvFilesAndPrunesTheTree) {
    TempDir dir;
    const fs::path& root = dir.path();
    for (const char* file : {".env",
                             ".env.local",
                             ".env.example",
                             ".env-local",
                             "app.env",
                             "web.env",
                             ".dev.vars",
                             ".dev.vars.staging",
                             ".envrc",
                             "env",
                             ".hidden/.env",
                             "node_modules/pkg/.env",
                             ".git/.env",
                             "vendor/.env",
                             "build/.env",
                             "target/.env",
                             ".terraform/.env",
                             "a/b/c/d/e/.env",
                             "a/b/c/d/e/f/.env",
                             "a/b/c/d/.env.deep"}) {
        writeFile(root / file, "A=1\n");
    }
    fs::create_directory_symlink(root / "a", root / "linked");
    fs::create_directory_symlink(root / "a", root / ".env.dir-link");

    // Five folders and the file are found at depth 6, six folders are not; links are never
    // entered, and one that only carries an env file's name is listed by that name.
    EXPECT_EQ(relative(root, scanner().findFiles(root.string())),
              (std::vector<std::string>{".dev.vars", ".dev.vars.staging", ".env", ".env.dir-link",
                                        ".env.example", ".env.local", ".envrc", ".hidden/.env",
                                        "a/b/c/d/.env.deep", "a/b/c/d/e/.env", "app.env"}));
    EXPECT_EQ(relative(root, scanner(false, 2).findFiles(root.string())).size(), 9u);

    // A root that is a file is the only result whatever its name; a missing root has none.
    EXPECT_EQ(scanner().findFiles((root / "web.env").string()), (std::vector{(root / "web.env").string()}));
    EXPECT_TRUE(scanner().findFiles((root / "missing").string()).empty());
    const EnvScanResult missing = scanner().scan((root / "missing").string());
    EXPECT_EQ(missing.root, (root / "missing").string());
    EXPECT_TRUE(missing.files.empty());
}

TEST(EnvScanner, StopsAtMaxFilesAndSortsWhatItFound) {
    TempDir dir;
    for (int i = 0; i < 30; ++i) {
        writeFile(dir / ("p" + std::to_string(i) + "/.env"), "A=1\n");
    }
    const auto found = scanner(false, 6, 10).findFiles(dir.path().string());
    EXPECT_EQ(found.size(), 10u);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_TRUE(scanner(false, 6, 0).findFiles(dir.path().string()).empty());
}

TEST(EnvScanner, ReportsEntriesWithoutShowingSecrets) {
    TempDir dir;
    const std::string token40 = "ghp_0123456789abcdefghijABCDEFGHIJ012345";
    ASSERT_EQ(token40.size(), 40u);
    writeFile(dir / "app/.env", "VERCEL_TOKEN=" + token40 +
                                    "\r\n"
                                    "VERCEL_ORG_ID=team_1\r\n"
                                    "API_KEY=\r\n"
                                    "SHORT_SECRET=abcdefghij0123456789xyz\r\n"
                                    "LINKED=lirm://var/shop/LINKED\r\n"
                                    "PORT=8080\r\n"
                                    "LONG_TEXT=\"" +
                                    std::string(130, 'x') +
                                    "\"\r\n"
                                    "DUP_TOKEN=first-secret-value\r\n"
                                    "DUP_TOKEN=second-secret-value\r\n"
                                    "SAME_TOKEN=same-secret-value-1\r\n"
                                    "SAME_TOKEN=same-secret-value-1\r\n");
    writeFile(dir / "other/.env.production", "COPY_TOKEN=" + token40 + "\n");

    const EnvScanResult result = scanner().scan(dir.path().string());
    ASSERT_EQ(result.files.size(), 2u);
    const EnvFileReport& file = result.files[0];
    EXPECT_EQ(file.path, (dir / "app/.env").string());
    EXPECT_EQ(file.folder(), (dir / "app").string());
    EXPECT_FALSE(file.inGitRepo);
    EXPECT_EQ(file.gitignored, std::nullopt);

    const EnvKeyReport* token = keyNamed(file, "VERCEL_TOKEN");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->classification, "platform");
    EXPECT_EQ(token->platform, "vercel");
    EXPECT_EQ(token->role, "token");
    EXPECT_TRUE(token->secret);
    EXPECT_EQ(token->preview, "ghp…(40 chars)");
    EXPECT_EQ(token->fingerprint, Hashing::fingerprint(token40));
    EXPECT_EQ(token->line, 1);
    EXPECT_EQ(token->inGitHistory, std::nullopt);

    const EnvKeyReport* org = keyNamed(file, "VERCEL_ORG_ID");
    EXPECT_EQ(org->classification, "platform");
    EXPECT_FALSE(org->secret);
    EXPECT_EQ(org->preview, "team_1");
    EXPECT_EQ(org->fingerprint, std::nullopt);

    const EnvKeyReport* empty = keyNamed(file, "API_KEY");
    EXPECT_EQ(empty->reason, "name contains KEY");
    EXPECT_EQ(empty->preview, "(empty)");
    EXPECT_EQ(empty->fingerprint, std::nullopt);

    EXPECT_EQ(keyNamed(file, "SHORT_SECRET")->preview, "…(23 chars)");
    const EnvKeyReport* linked = keyNamed(file, "LINKED");
    EXPECT_EQ(linked->classification, "reference");
    EXPECT_EQ(linked->reason, "lirm://var/shop/LINKED");
    EXPECT_EQ(linked->preview, "lirm://var/shop/LINKED");
    EXPECT_EQ(keyNamed(file, "PORT")->classification, "config");
    EXPECT_EQ(keyNamed(file, "LONG_TEXT")->preview, std::string(120, 'x'));
    EXPECT_EQ(keyNamed(file, "LONG_TEXT")->line, 7);

    // The same secret in two files, and twice in one file under one key; a key set to two
    // different values is pointed out.
    const std::string appToken = file.path + ":VERCEL_TOKEN";
    const std::string copy = result.files[1].path + ":COPY_TOKEN";
    const std::string same = file.path + ":SAME_TOKEN";
    std::vector<DuplicateGroup> expected{{Hashing::fingerprint(token40), {appToken, copy}},
                                         {Hashing::fingerprint("same-secret-value-1"), {same, same}}};
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.fingerprint < b.fingerprint; });
    EXPECT_EQ(result.duplicates, expected);
    EXPECT_EQ(file.warnings,
              (std::vector<std::string>{"DUP_TOKEN is set more than once with different values."}));

    // The result travels as JSON and comes back equal; no value of a secret is in it.
    const std::string json = JSONCoding::encodeString(result);
    EXPECT_EQ(EnvScanResult::fromJSON(JSONCoding::parse(json)), result);
    for (const std::string& secret :
         {token40, std::string("first-secret-value"), std::string("abcdefghij0123")}) {
        EXPECT_EQ(json.find(secret), std::string::npos);
    }
    EXPECT_EQ(json.find("\"folder\""), std::string::npos);
}

// A quote that never closes costs only its own entry, and the scan says so.
TEST(EnvScanner, NamesAnUnreadableEntryAndReadsTheLinesAfterIt) {
    TempDir dir;
    writeFile(dir / "app/.env", "A=\"never closed\nGH_TOKEN=ghp_after\nPORT=8080\n");
    const EnvScanResult result = scanner().scan(dir.path().string());
    ASSERT_EQ(result.files.size(), 1u);
    const EnvFileReport& file = result.files[0];
    EXPECT_EQ(keyNamed(file, "A"), nullptr);
    ASSERT_NE(keyNamed(file, "GH_TOKEN"), nullptr);
    EXPECT_EQ(keyNamed(file, "GH_TOKEN")->line, 2);
    ASSERT_NE(keyNamed(file, "PORT"), nullptr);
    ASSERT_EQ(file.warnings.size(), 1u);
    EXPECT_EQ(file.warnings[0].rfind(".env: Line 1", 0), 0u) << file.warnings[0];
}

TEST(EnvScanner, ReadsOnlySmallRegularUTF8FilesInsideTheTree) {
    TempDir dir;
    TempDir outside;
    const fs::path root = dir.path();
    writeFile(root / "ok/.env", "A=1\n");
    writeFile(root / "latin1/.env", "A=caf\xe9\n");
    writeFile(root / "big/.env", "A=" + std::string(EnvScanner::maxFileSize, 'x') + "\n");
    writeFile(root / "atcap/.env", "A=" + std::string(EnvScanner::maxFileSize - 3, 'x') + "\n");
    fs::create_directories(root / "fifo");
    ASSERT_EQ(::mkfifo((root / "fifo/.env").c_str(), 0600), 0);
    fs::create_directories(root / "links");
    fs::create_symlink(root / "fifo/.env", root / "links/.env.fifo");
    fs::create_symlink(root / "ok/.env", root / "links/.env.inside");
    writeFile(outside / "secret.env", "OUTSIDE=1\n");
    fs::create_symlink(outside / "secret.env", root / "links/.env.outside");
    fs::create_symlink("/dev/zero", root / "links/.env.zero");

    // Neither FIFO may block the scan.
    ASSERT_EQ(filesFoundWithin(scanner(), root, std::chrono::seconds(20)), 3);
    const EnvScanResult result = scanner().scan(root.string());
    std::vector<std::string> paths;
    for (const auto& f : result.files) {
        paths.push_back(f.path);
    }
    EXPECT_EQ(relative(root, paths),
              (std::vector<std::string>{"atcap/.env", "links/.env.inside", "ok/.env"}));
    // The report names the link, where the file was found.
    EXPECT_EQ(keyNamed(*fileNamed(result, root / "links/.env.inside"), "A")->preview, "1");

    // A root that is itself a link to a file is followed: the caller named it.
    EXPECT_EQ(scanner().scan((root / "links/.env.outside").string()).files.size(), 1u);
}

namespace {

ShellResult git(const fs::path& repo, std::vector<std::string> arguments) {
    std::vector<std::string> all{
        "-C", repo.string(),         "-c", "user.name=Test", "-c", "user.email=test@example.com",
        "-c", "commit.gpgsign=false"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return Shell::run("/usr/bin/git", all, std::nullopt, std::nullopt, 30);
}

void commitAll(const fs::path& repo, const std::string& message) {
    ASSERT_TRUE(git(repo, {"add", "-A"}).ok());
    ASSERT_TRUE(git(repo, {"commit", "-q", "-m", message}).ok());
}

// A script that leaves a marker file behind, to show whether git ran it.
fs::path trap(const fs::path& folder, const std::string& name) {
    const fs::path script = folder / (name + ".sh");
    writeFile(script,
              "#!/bin/sh\ntouch '" + (folder / (name + ".ran")).string() + "'\ncat \"$1\" 2>/dev/null\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

} // namespace

TEST(EnvScanner, AsksGitAboutIgnoresAndHistoryWithoutRunningTheRepositorysCommands) {
    IsolatedHome home;
    TempDir traps;
    TempDir dir;
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(git(repo, {"init", "-q"}).ok());

    const std::string committed = "ghp_committedSecretValue0123456789";
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----";
    writeFile(repo / ".gitignore", ".env.local\n");
    writeFile(repo / ".env", "GH_TOKEN=" + committed + "\nPRIVATE_KEY=\"" + pem +
                                 "\"\nDUP_TOKEN=second-value-was-committed\n");
    commitAll(repo, "first");
    // The file moves on: the committed token stays, new secrets join, one was never committed.
    writeFile(repo / ".env", "GH_TOKEN=" + committed + "\nPRIVATE_KEY=\"" + pem +
                                 "\"\nNEW_TOKEN=ghp_neverCommitted0123456789abc\nAPI_KEY=abc1234\n"
                                 "DUP_TOKEN=first-value-never-seen\nDUP_TOKEN=second-value-was-committed\n");
    writeFile(repo / ".env.local", "LOCAL_TOKEN=ghp_localOnly0123456789abcdef\n");
    writeFile(repo / "sub/.env.example", "EXAMPLE_TOKEN=sk_live_realLooking0123456789\nPORT=1\n");
    std::string many;
    for (int i = 0; i < 21; ++i) {
        many += "T" + std::to_string(i) + "_TOKEN=long-secret-value-" + std::to_string(i) + "\n";
    }
    writeFile(repo / "many/.env", many);
    writeFile(repo / "clean/.env", "PORT=1\n");

    // Commands the repository configures for itself: a file-system monitor and a textconv
    // driver. Plain git runs them, which shows each trap is armed.
    writeFile(repo / ".git/info/attributes", "* diff=evil\n");
    ASSERT_TRUE(git(repo, {"config", "core.fsmonitor", trap(traps.path(), "fsmonitor").string()}).ok());
    ASSERT_TRUE(git(repo, {"config", "diff.evil.textconv", trap(traps.path(), "textconv").string()}).ok());
    git(repo, {"status"});
    git(repo, {"log", "-p"});
    ASSERT_TRUE(fs::exists(traps / "fsmonitor.ran"));
    ASSERT_TRUE(fs::exists(traps / "textconv.ran"));
    fs::remove(traps / "fsmonitor.ran");
    fs::remove(traps / "textconv.ran");

    const EnvScanResult result = scanner(true).scan(dir.path().string());
    for (const char* name : {"fsmonitor.ran", "textconv.ran"}) {
        EXPECT_FALSE(fs::exists(traps / name)) << name;
    }

    const EnvFileReport* env = fileNamed(result, repo / ".env");
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(env->inGitRepo);
    EXPECT_EQ(env->gitignored, false);
    EXPECT_EQ(keyNamed(*env, "GH_TOKEN")->inGitHistory, true);
    // A value over several lines is found where its lines were committed together.
    EXPECT_EQ(keyNamed(*env, "PRIVATE_KEY")->inGitHistory, true);
    EXPECT_EQ(keyNamed(*env, "NEW_TOKEN")->inGitHistory, false);
    // Seven characters are never searched.
    EXPECT_EQ(keyNamed(*env, "API_KEY")->inGitHistory, std::nullopt);
    // Each occurrence of a key is searched with its own value.
    EXPECT_EQ(keyNamed(*env, "DUP_TOKEN", 0)->inGitHistory, false);
    EXPECT_EQ(keyNamed(*env, "DUP_TOKEN", 1)->inGitHistory, true);
    EXPECT_EQ(env->warnings,
              (std::vector<std::string>{".env has secrets and is not in .gitignore.",
                                        "GH_TOKEN appears in git history. Rotate it.",
                                        "PRIVATE_KEY appears in git history. Rotate it.",
                                        "DUP_TOKEN appears in git history. Rotate it.",
                                        "DUP_TOKEN is set more than once with different values."}));

    const EnvFileReport* local = fileNamed(result, repo / ".env.local");
    EXPECT_EQ(local->gitignored, true);
    EXPECT_TRUE(local->warnings.empty());
    EXPECT_EQ(keyNamed(*local, "LOCAL_TOKEN")->inGitHistory, false);

    const EnvFileReport* example = fileNamed(result, repo / "sub/.env.example");
    EXPECT_EQ(example->gitignored, false);
    EXPECT_EQ(
        example->warnings,
        (std::vector<std::string>{".env.example looks like an example file but has real-looking secrets."}));

    const EnvFileReport* many21 = fileNamed(result, repo / "many/.env");
    ASSERT_EQ(many21->entries.size(), 21u);
    EXPECT_EQ(many21->entries[19].inGitHistory, false);
    EXPECT_EQ(many21->entries[20].inGitHistory, std::nullopt);

    const EnvFileReport* clean = fileNamed(result, repo / "clean/.env");
    EXPECT_TRUE(clean->inGitRepo);
    EXPECT_TRUE(clean->warnings.empty());

    // Outside a repository, or with git switched off, git has no say at all.
    TempDir plain;
    writeFile(plain / ".env", "GH_TOKEN=" + committed + "\n");
    for (const auto& [folder, check] : {std::pair{plain.path(), true}, std::pair{repo, false}}) {
        for (const auto& f : scanner(check).scan(folder.string()).files) {
            EXPECT_FALSE(f.inGitRepo) << f.path;
            EXPECT_EQ(f.gitignored, std::nullopt);
            for (const auto& e : f.entries) {
                EXPECT_EQ(e.inGitHistory, std::nullopt) << e.key;
            }
        }
    }
}

namespace {

// What git said about one file: in a repository, ignored, and per secret key whether its value
// was found in the history (keys left out were not searched).
struct GitAnswer {
    std::string file;
    bool inGitRepo;
    std::optional<bool> gitignored;
    std::map<std::string, bool> inHistory;
};

std::vector<GitAnswer> gitAnswers(const EnvScanResult& result, const fs::path& root) {
    std::vector<GitAnswer> answers;
    for (const auto& f : result.files) {
        GitAnswer answer{fs::path(f.path).lexically_relative(root).string(), f.inGitRepo, f.gitignored, {}};
        for (const auto& e : f.entries) {
            if (e.inGitHistory) {
                answer.inHistory[e.key] = *e.inGitHistory;
            }
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

void expectAnswers(const std::vector<GitAnswer>& actual, const std::vector<GitAnswer>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(actual[i].file, expected[i].file);
        EXPECT_EQ(actual[i].inGitRepo, expected[i].inGitRepo);
        EXPECT_EQ(actual[i].gitignored, expected[i].gitignored);
        EXPECT_EQ(actual[i].inHistory, expected[i].inHistory);
    }
}

void initRepository(const fs::path& repo) {
    fs::create_directories(repo);
    ASSERT_TRUE(git(repo, {"init", "-q"}).ok());
}

} // namespace

TEST(EnvScanner, SearchesEachRepositorysHistoryForAllOfItsFolders) {
    IsolatedHome home;
    TempDir dir;
    const std::string oneOld = "ghp_committedInOneThenRemoved0123";
    const std::string twoOld = "ghp_committedOnlyInTwo0123456789ab";
    const std::string innerOld = "ghp_committedInTheInnerRepo01234";
    const std::string example = "sk_live_trackedExample0123456789";

    // one: a repository whose nested folders hold env files; a token committed in a folder of
    // its own and taken out again. Its configuration asks for patches cut down to the folder git
    // runs in, which must not hide that token from the other folders.
    const fs::path one = dir / "one";
    initRepository(one);
    writeFile(one / ".gitignore", ".env.local\n");
    writeFile(one / ".env.example", "EXAMPLE_TOKEN=" + example + "\n");
    writeFile(one / "config/old.ts", "export const token = '" + oneOld + "';\n");
    commitAll(one, "first");
    writeFile(one / "config/old.ts", "export const token = process.env.TOKEN;\n");
    commitAll(one, "second");
    ASSERT_TRUE(git(one, {"config", "diff.relative", "true"}).ok());
    writeFile(one / ".env.local", "LOCAL_TOKEN=ghp_localNeverCommitted012345\n");
    writeFile(one / "apps/web/.env", "WEB_TOKEN=" + oneOld + "\nFROM_TWO_TOKEN=" + twoOld + "\nPORT=1\n");
    writeFile(one / "apps/web/deep/.env.staging",
              "STAGING_TOKEN=ghp_stagingNeverCommitted0123\nSHARED_TOKEN=" + oneOld +
                  "\nSHORT_TOKEN=abc1234\n");

    // one/libs/inner: a repository of its own inside one, with a history of its own.
    const fs::path inner = one / "libs/inner";
    initRepository(inner);
    writeFile(inner / "key.txt", innerOld + "\n");
    commitAll(inner, "inner");
    writeFile(inner / ".env", "INNER_TOKEN=" + innerOld + "\nFROM_ONE_TOKEN=" + oneOld + "\n");

    // two: another repository beside it.
    const fs::path two = dir / "two";
    initRepository(two);
    writeFile(two / "key.txt", twoOld + "\n");
    commitAll(two, "two");
    writeFile(two / ".env", "TWO_TOKEN=" + twoOld + "\nFROM_ONE_TOKEN=" + oneOld + "\n");

    writeFile(dir / "plain/.env", "PLAIN_TOKEN=" + oneOld + "\n");

    const EnvScanResult result = scanner(true).scan(dir.path().string());
    expectAnswers(
        gitAnswers(result, dir.path()),
        {
            {"one/.env.example", true, false, {{"EXAMPLE_TOKEN", true}}},
            {"one/.env.local", true, true, {{"LOCAL_TOKEN", false}}},
            {"one/apps/web/.env", true, false, {{"WEB_TOKEN", true}, {"FROM_TWO_TOKEN", false}}},
            {"one/apps/web/deep/.env.staging",
             true,
             false,
             {{"STAGING_TOKEN", false}, {"SHARED_TOKEN", true}}},
            {"one/libs/inner/.env", true, false, {{"INNER_TOKEN", true}, {"FROM_ONE_TOKEN", false}}},
            {"plain/.env", false, std::nullopt, {}},
            {"two/.env", true, false, {{"TWO_TOKEN", true}, {"FROM_ONE_TOKEN", false}}},
        });
    EXPECT_EQ(fileNamed(result, one / "apps/web/.env")->warnings,
              (std::vector<std::string>{".env has secrets and is not in .gitignore.",
                                        "WEB_TOKEN appears in git history. Rotate it."}));
    EXPECT_EQ(
        fileNamed(result, one / ".env.example")->warnings,
        (std::vector<std::string>{"EXAMPLE_TOKEN appears in git history. Rotate it.",
                                  ".env.example looks like an example file but has real-looking secrets."}));

    // A root inside a repository, or a single file, gets the same answers for its files.
    const EnvScanResult web = scanner(true).scan((one / "apps").string());
    ASSERT_EQ(web.files.size(), 2u);
    EXPECT_EQ(web.files[0].toJSON(), fileNamed(result, one / "apps/web/.env")->toJSON());
    EXPECT_EQ(web.files[1].toJSON(), fileNamed(result, one / "apps/web/deep/.env.staging")->toJSON());
    EXPECT_EQ(scanner(true).scan((inner / ".env").string()).files[0].toJSON(),
              fileNamed(result, inner / ".env")->toJSON());
}

TEST(EnvScanner, ReportsWhatGitDidNotAnswerByTheDeadlineAsUnchecked) {
    IsolatedHome home;
    TempDir dir;
    const std::string token = "ghp_committedBeforeTheDeadline012";
    for (const char* name : {"a-stalled", "b-healthy"}) {
        const fs::path repo = dir / name;
        initRepository(repo);
        writeFile(repo / "key.txt", token + "\n");
        commitAll(repo, "first");
        writeFile(repo / ".env", "GH_TOKEN=" + token + "\n");
        writeFile(repo / ".env.example", "EXAMPLE_TOKEN=" + token + "\n");
    }
    // Reading the history of a-stalled blocks: git opens its list of alternate object folders,
    // a FIFO nobody writes to. Asking about ignores and the repository still answers.
    ASSERT_EQ(::mkfifo((dir / "a-stalled/.git/objects/info/alternates").c_str(), 0600), 0);

    EnvScanner stalled = scanner(true);
    stalled.gitTimeout = 3;
    const auto start = std::chrono::steady_clock::now();
    const EnvScanResult cut = stalled.scan(dir.path().string());
    // Far below the 20 seconds each search alone could take, and what stops a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The stalled stream finds nothing, and the repository after it is never streamed.
    expectAnswers(gitAnswers(cut, dir.path()),
                  {
                      {"a-stalled/.env", true, false, {{"GH_TOKEN", false}}},
                      {"a-stalled/.env.example", true, false, {{"EXAMPLE_TOKEN", false}}},
                      {"b-healthy/.env", true, false, {{"GH_TOKEN", false}}},
                      {"b-healthy/.env.example", true, false, {{"EXAMPLE_TOKEN", false}}},
                  });

    // No time at all: no file is asked about, and git's warnings go with its answers.
    EnvScanner none = scanner(true);
    none.gitTimeout = 0;
    const EnvScanResult unchecked = none.scan((dir / "b-healthy").string());
    expectAnswers(gitAnswers(unchecked, dir / "b-healthy"), {
                                                                {".env", false, std::nullopt, {}},
                                                                {".env.example", false, std::nullopt, {}},
                                                            });
    EXPECT_TRUE(unchecked.files[0].warnings.empty());
    EXPECT_EQ(
        unchecked.files[1].warnings,
        (std::vector<std::string>{".env.example looks like an example file but has real-looking secrets."}));
    // The rest of the report does not depend on git.
    EXPECT_EQ(unchecked.duplicates.size(), 1u);
    EXPECT_EQ(gitAnswers(scanner(true).scan((dir / "b-healthy").string()), dir / "b-healthy")[0].inHistory,
              (std::map<std::string, bool>{{"GH_TOKEN", true}}));
}
