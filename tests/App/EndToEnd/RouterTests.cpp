// The request router through a real socket: every method's missing parameters, the
// mapping of each kind of failure to its code and its log lines, and ids echoed whole.
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "App/Requests/RequestRouter.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::LogLine;

// An empty list gives an object without members. That is a different value from the null
// JSONValue() that some requests below send as their params.
JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    return JSONValue::object(members);
}

// The tests share one pattern: they change accounts and files first, call startedHub(), and then
// talk to it over raw sockets or through the real helper. What happened is read from the answers,
// from the captured log and from the store's activity entries.
class RouterTest : public test::LiveHubTest {
protected:
    // Builds params complete enough to decode, so a refusal comes from a check and not from a
    // missing member. The accounts are left empty, which leaves the choice of fakecli/work to the
    // application, and "caller" is merely what the client claims to be.
    JSONValue execRequest(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& caller) {
        JSONValue::Array words;
        for (const std::string& word : argv) {
            words.emplace_back(word);
        }
        return object({{"binary", "fakecli"},
                       {"argv", JSONValue(words)},
                       {"cwd", cwd},
                       {"accounts", JSONValue::array({})},
                       {"varsets", JSONValue::array({})},
                       {"caller", caller}});
    }
};

TEST_F(RouterTest, EveryFailureHasItsCodeMessageAndLogLines) {
    // An AI request that the policy refuses, with a secret among its words.
    for (Account& account : store->accounts()) {
        // The 403 row of the table below depends on this change: without it the AI request for
        // fakecli would not be refused by the policy.
        if (account.name == "work") {
            account.policy.ai = AIAccess::no;
            store->saveAccount(account);
        }
    }
    startedHub();
    const std::string project = world.project().string();

    // The label is what the log prints after "call ". The level follows the code in this table:
    // refusals from 400 to 404 are warnings, and the 500 of params that do not decode is an error.
    struct Case {
        std::string method;
        JSONValue params;
        int code;
        std::string message;
        std::string label;
        std::string level;
    };
    // A value of the wrong type counts as missing: cwd 3 gives the same message as no cwd. In the
    // mcp.call row the name 5 is not a string, and the valid "tool" beside it is not used in its
    // place, so the answer is still "Missing tool name." and the label stays bare.
    const std::vector<Case> cases = {
        {"foo", object({}), 400, "Unknown method foo", "foo", "WARN"},
        {"Status", JSONValue(), 400, "Unknown method Status", "Status", "WARN"},
        {"mcp.call", object({{"name", 5}, {"tool", "x"}}), 400, "Missing tool name.", "mcp.call", "WARN"},
        {"session.get", object({{"session", 7}}), 400, "Missing session.", "session.get", "WARN"},
        {"why", object({{"key", "fakecli"}}), 400, "Missing key or cwd.", "why", "WARN"},
        {"why", object({{"key", "fakecli"}, {"cwd", 3}}), 400, "Missing key or cwd.", "why", "WARN"},
        {"prompt", object({{"tools", "fakecli"}}), 400, "Missing cwd.", "prompt", "WARN"},
        // Paths are never taken against the application's own working folder.
        {"why", object({{"key", "fakecli"}, {"cwd", "src/project"}}), 400,
         "The working folder must be an absolute path.", "why", "WARN"},
        {"prompt", object({{"cwd", "."}}), 400, "The working folder must be an absolute path.", "prompt",
         "WARN"},
        {"bind",
         object({{"cwd", "src/project"},
                 {"tokens", JSONValue::array({"work"})},
                 {"remove", JSONValue::array({})},
                 {"global", false}}),
         400, "The working folder must be an absolute path.", "bind", "WARN"},
        {"where", JSONValue("ref"), 400, "Missing ref.", "where", "WARN"},
        {"where", object({{"ref", "nosuch"}}), 404, "Not found: nosuch", "where", "WARN"},
        {"scan", object({}), 400, "Missing path.", "scan", "WARN"},
        {"scan", object({{"path", "src/project"}}), 400, "The folder to scan must be an absolute path.",
         "scan", "WARN"},
        {"session.use",
         object({{"session", "s1"},
                 {"accounts", JSONValue::array({"nobody"})},
                 {"varsets", JSONValue::array({})},
                 {"clear", false}}),
         404, "Not found: account nobody", "session.use", "WARN"},
        {"bind",
         object({{"cwd", project},
                 {"tokens", JSONValue::array({"nobody"})},
                 {"remove", JSONValue::array({})},
                 {"global", false}}),
         404, "Not found: account nobody", "bind", "WARN"},
        {"bind", object({{"cwd", project}}), 500, "The data is missing the member \"tokens\".", "bind",
         "ERROR"},
        // Params that do not decode never reach the operation.
        {"exec.prepare", object({{"argv", JSONValue::array({"fakecli"})}}), 500,
         "The data is missing the member \"cwd\".", "exec.prepare", "ERROR"},
        {"exec.prepare", execRequest({"fakecli"}, "src/project", "user"), 400,
         "The working folder must be an absolute path.", "exec.prepare", "WARN"},
        {"exec.prepare", execRequest({"fakecli", "--token", world.workToken}, project, "ai"), 403,
         "fakecli/work does not allow AI use.", "exec.prepare", "WARN"},
        // Only an id this connection was given can be finished.
        {"exec.finished", object({{"auditId", "not-issued"}, {"exitCode", 0}}), 404,
         "Not found: activity entry", "exec.finished", "WARN"},
    };

    // The start-up's own entries (the shims it installed) came before.
    const std::size_t before = store->audit(-1).size();
    // One connection serves all the cases, so each case after the first also shows that the
    // failure before it left the connection usable.
    test::RawPeer peer(support());
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.params.compactString());
        // Emptied before each request, so the lines compared below belong to this case alone.
        log.clear();
        peer.request(++id, c.method, c.params);
        const JSONValue answer = peer.nextAnswer();
        // The whole answer is compared, not just its error, so a stray "result" beside the error
        // or a wrong id would fail as well.
        const JSONValue expected =
            object({{"id", id}, {"error", object({{"code", c.code}, {"message", c.message}})}});
        EXPECT_EQ(answer, expected);
        const std::vector<LogLine> expectedLog = {{"INFO", "call " + c.label},
                                                  {c.level, "call " + c.label + " failed: " + c.message}};
        // An exact match of both lines: the call is logged before it is carried out, and the
        // failure after. It also means the words of a refused command can't appear, so the token
        // passed to exec.prepare stays out of the log.
        EXPECT_EQ(log.lines(), expectedLog);
    }
    // Only the policy denial left an activity entry: the other failures came before any run.
    for (const LogLine& line : log.lines()) {
        EXPECT_EQ(line.message.find(world.workToken), std::string::npos) << line.message;
    }
    const std::vector<AuditEntry> added = store->audit(1);
    // Checked before the entry is indexed. The total may grow by one over the whole table,
    // although several cases name exec.prepare: params that fail to decode and a relative folder
    // are turned down before anything is recorded.
    ASSERT_EQ(store->audit(-1).size(), before + 1);
    EXPECT_EQ(added[0].decision, "denied");
    EXPECT_EQ(added[0].detail, "fakecli/work does not allow AI use.");
}

TEST_F(RouterTest, AnswersEchoTheIdAndCarryTheResult) {
    startedHub();
    test::RawPeer peer(support());
    // Any params are ignored by status; ids come back exactly as sent.
    for (const JSONValue& id :
         {JSONValue("abc"), JSONValue(), JSONValue(12), JSONValue::object({{"n", 1}})}) {
        // Null and an object serve as ids here as well as text and a number, so the router must
        // hand the id back as a JSON value and not convert it.
        peer.request(id, "status", JSONValue("whatever"));
        const JSONValue answer = peer.nextAnswer();
        EXPECT_EQ(answer["id"], id);
        EXPECT_FALSE(answer["error"]);
        EXPECT_TRUE(answer["result"] && (*answer["result"])["text"]) << answer.compactString();
    }
    // The tools text splits into "fakecli", a blank name and "x". The last two add nothing to the
    // prompt, and the account chosen for the project gives "fakecli:work".
    peer.request(5, "prompt", object({{"cwd", world.project().string()}, {"tools", " fakecli, ,x"}}));
    EXPECT_EQ(peer.nextAnswer(), object({{"id", 5}, {"result", object({{"text", "fakecli:work"}})}}));
    // A call that succeeds ends with its opening line: had a failure been logged, that would be
    // the last line instead.
    EXPECT_EQ(log.lines().back(), (LogLine{"INFO", "call prompt"}));
}

TEST_F(RouterTest, OnlyTheConnectionThatGotAPlanFinishesItOnce) {
    startedHub();
    // Both peers are admitted to the same application, so what sets them apart is which connection
    // received the plan, not their right to connect.
    test::RawPeer owner(support());
    test::RawPeer stranger(support());
    owner.request(1, "exec.prepare", execRequest({"fakecli", "deploy"}, world.project().string(), "shim"));
    const JSONValue plan = owner.nextAnswer();
    ASSERT_TRUE(plan["result"]) << plan.compactString();
    const std::string auditId = *(*(*plan["result"])["auditId"]).stringValue();
    // The exit code is 4 rather than 0, so that the later attempt to finish with 0 would be
    // noticed if it overwrote the first.
    const JSONValue finished = object({{"auditId", auditId}, {"exitCode", 4}});
    const JSONValue notFound = object({{"code", 404}, {"message", "Not found: activity entry"}});

    // The stranger sends the correct id and gets the same answer as for one that does not exist,
    // so it can't learn that the entry is real. The stored exit code must still be unset
    // afterwards.
    stranger.request(1, "exec.finished", finished);
    EXPECT_EQ(stranger.nextAnswer(), object({{"id", 1}, {"error", notFound}}));
    EXPECT_EQ(store->auditEntry(auditId)->exitCode, std::nullopt);

    owner.request(2, "exec.finished", finished);
    EXPECT_EQ(owner.nextAnswer(), object({{"id", 2}, {"result", object({})}}));
    EXPECT_EQ(store->auditEntry(auditId)->exitCode, 4);

    // Finishing uses up the id even for its owner. The repeat is answered with 404, and the
    // recorded 4 stays.
    owner.request(3, "exec.finished", object({{"auditId", auditId}, {"exitCode", 0}}));
    EXPECT_EQ(owner.nextAnswer(), object({{"id", 3}, {"error", notFound}}));
    EXPECT_EQ(store->auditEntry(auditId)->exitCode, 4);
}

TEST_F(RouterTest, APeerUnderAnAgentIsServedAsTheAgentWhateverItSays) {
    // fakecli/work, which the command chooses, keeps AI agents out; the helper itself
    // claims to be a shim.
    for (Account& account : store->accounts()) {
        if (account.name == "work") {
            account.policy.ai = AIAccess::no;
            store->saveAccount(account);
        }
    }
    // Fake agents that start the helper and wait for it, so they stay its ancestors.
    test::writeFile(home.path() / "claude", "#!/bin/sh\n\"$@\"\nexit $?\n");
    fs::permissions(home.path() / "claude", fs::perms::owner_all);
    fs::create_symlink("/bin/sh", home.path() / "gemini");
    const std::string claude = (home.path() / "claude").string();
    const std::string gemini = (home.path() / "gemini").string();
    startedHub();

    // The command line is the wrapper followed by the helper's own words. The environment is
    // handed to the outermost process, and the processes below inherit it unless a wrapper removes
    // something.
    struct Case {
        std::string name;
        std::vector<std::string> wrapper;
        std::vector<std::string> environment;
        std::optional<std::string> agent; // none: served as the request says
    };
    // After -c, the next word becomes the shell's $0 and the helper's words follow as "$@", hence
    // the extra "gemini" and "sh". The closing exit keeps the shell alive: with the helper as its
    // last command, a shell may replace itself with it and vanish as an ancestor. In the codex
    // case env -u strips the variable from the helper, so the name can be found only in the
    // environment of the shell above it.
    const std::vector<Case> cases = {
        {"a plain tree", {}, {}, std::nullopt},
        {"under a script named claude", {claude}, {}, "claude"},
        {"under a link named gemini to the shell", {gemini, "-c", "\"$@\"; exit $?", "gemini"}, {}, "gemini"},
        {"under a shell whose environment names codex, the helper's not",
         {"/bin/sh", "-c", "/usr/bin/env -u CODEX_THREAD_ID \"$@\"; exit $?", "sh"},
         {"CODEX_THREAD_ID=t-1"},
         "codex"},
        {"with CLAUDECODE in its own environment", {}, {"CLAUDECODE=1"}, "claude"},
    };
    // The same command in all cases, with the account named outright. The outcome can therefore
    // differ only through the process tree and the environment.
    const std::vector<std::string> exec = {
        test::helperExecutable().string(), "exec", "fakecli", "--account", "work", "--", "show"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.wrapper;
        words.insert(words.end(), exec.begin(), exec.end());
        // Counted anew for each case: a run must leave exactly one entry whether it is allowed or
        // denied, and that makes the newest entry the one of this run.
        const std::size_t before = store->audit(-1).size();
        const test::ProcessResult result =
            test::Child(words, world.helperEnvironment(c.environment), world.project(), home.path()).finish();
        const std::vector<AuditEntry> newest = store->audit(1);
        ASSERT_EQ(store->audit(-1).size(), before + 1);
        // The control case: with no agent around it the same command succeeds as a shim, so the
        // denials of the other cases come from the agent and not from the account or the command.
        // The newlines around the variable make the search match a whole line of output.
        if (!c.agent) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find("\nFAKE_TOKEN=" + world.workToken + "\n"), std::string::npos);
            EXPECT_EQ(newest[0].caller, Caller::shim);
            continue;
        }
        EXPECT_NE(result.exitCode, 0);
        // The full error output is compared, so the user sees this one sentence and nothing from
        // the command itself.
        EXPECT_EQ(result.err, "lirm: fakecli/work does not allow AI use.\n");
        EXPECT_EQ(newest[0].caller, Caller::ai);
        EXPECT_EQ(newest[0].decision, "denied");
        EXPECT_EQ(newest[0].agent, c.agent);
    }
}

// The look at a peer starts as it connects, before its token: a local program outside
// any agent that keeps connecting without a good token (and so keeps the look's thread
// busy) lends none of what was seen of it to anyone. A helper under an agent, started
// all the while, is still the agent's every time, and the program gets nothing but
// the refusal.
TEST_F(RouterTest, ConnectionsThatNeverShowTheTokenLendTheirLookToNobody) {
    for (Account& account : store->accounts()) {
        if (account.name == "work") {
            account.policy.ai = AIAccess::no;
            store->saveAccount(account);
        }
    }
    test::writeFile(home.path() / "claude", "#!/bin/sh\n\"$@\"\nexit $?\n");
    fs::permissions(home.path() / "claude", fs::perms::owner_all);
    startedHub();

    const std::string socket = (support() / "lirm.sock").string();
    // These three are atomic because the thread below and the test use them at the same time.
    std::atomic<bool> stop = false;
    std::atomic<int> refused = 0;
    std::atomic<int> answeredOtherwise = 0;
    std::thread hostile([&] {
        for (int round = 0; !stop; ++round) {
            const int fd = UnixSocket::connect(socket);
            // The rounds go in threes: round 0 sends a wrong token, round 1 an empty line, and
            // round 2 closes without a word. The third kind is not counted, as there is no answer
            // to read. In the other two the answer is read before closing, so a refusal is seen
            // and not just assumed.
            if (round % 3 != 2) {
                // A wrong token, or none at all: the connection hangs up at once.
                UnixSocket::writeAll(fd, round % 3 == 0 ? "{\"auth\":\"0000\"}\n" : "\n");
                LineReader reader(fd);
                const std::optional<std::string> line = reader.readLine();
                (line == std::optional<std::string>(R"({"authenticated":false})") ? refused : answeredOtherwise)++;
            }
            ::close(fd);
        }
    });
    const std::vector<std::string> words = {(home.path() / "claude").string(), test::helperExecutable().string(),
                                            "exec", "fakecli", "--account", "work", "--", "show"};
    // Repeated because the outcome could depend on how a run falls among the other program's
    // connections. A single run could pass by luck.
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const test::ProcessResult result =
            test::Child(words, world.helperEnvironment({}), world.project(), home.path()).finish();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.err, "lirm: fakecli/work does not allow AI use.\n");
        const std::vector<AuditEntry> newest = store->audit(1);
        ASSERT_FALSE(newest.empty());
        // The other connections are turned away before they can make a request, so the newest
        // entry is the one of the helper that has just finished.
        EXPECT_EQ(newest[0].caller, Caller::ai);
        EXPECT_EQ(newest[0].agent, std::optional<std::string>("claude"));
    }
    // The thread must have ended before the counters are judged. Joining it also keeps it from
    // using the local variables after the test returns.
    stop = true;
    hostile.join();
    // Shows that the other program really reached the application while the helpers ran; with no
    // refusals the runs above would prove nothing.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(answeredOtherwise, 0);
}

TEST_F(RouterTest, ScanReadsCheckGitAsABooleanWord) {
    // Git is needed both to make the repository here and for the application to ask whether a file
    // is ignored.
    if (!fs::exists("/usr/bin/git")) {
        GTEST_SKIP() << "no git";
    }
    const fs::path tree = home.path() / "tree";
    fs::create_directories(tree);
    // The ignore rule names the very file that holds the secret, so git has something to say about
    // it once it is asked.
    test::writeFile(tree / ".gitignore", ".env\n");
    test::writeFile(tree / ".env", "FAKE_TOKEN=abcdefghijklmnop1234\n");
    // Without a real repository git could not tell whether the file is ignored, and the cases that
    // ask would look like those that don't. The quotes keep the path one word for the shell.
    ASSERT_EQ(std::system(("git -C '" + tree.string() + "' init -q").c_str()), 0);
    startedHub();
    test::RawPeer peer(support());

    // Whether git was asked shows in the file's report: "gitignored" is left out without it.
    struct Case {
        JSONValue checkGit;
        bool asked;
    };
    // Words are read without regard to case, so "No" turns the check off and "YES" leaves it on.
    // The number 0 is not taken as false: like a missing value, it leaves the check on.
    const std::vector<Case> cases = {{JSONValue("No"), false},
                                     {JSONValue(false), false},
                                     {JSONValue("YES"), true},
                                     {JSONValue(0), true},
                                     {JSONValue(), true}};
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkGit.compactString());
        // A null in the table stands for leaving the member out of the request; null itself is not
        // sent.
        JSONValue params = c.checkGit.isNull() ? object({{"path", tree.string()}})
                                               : object({{"path", tree.string()}, {"check_git", c.checkGit}});
        peer.request(++id, "scan", params);
        const JSONValue answer = peer.nextAnswer();
        const std::optional<JSONValue> result = answer["result"];
        ASSERT_TRUE(result) << answer.compactString();
        const JSONValue file = (*(*(*result)["result"])["files"]->arrayValue())[0];
        // What matters is whether the member is there, not its value: an absent "gitignored" means
        // git was not asked, which is different from false.
        EXPECT_EQ(file["gitignored"].has_value(), c.asked) << file.compactString();
        const std::string text = *(*result)["text"]->stringValue();
        // The readable text shortens the home folder to "~" and starts with the file's path. The
        // secret's value must not appear in it, though the file is reported because of it.
        EXPECT_TRUE(text.starts_with("~/tree/.env\n")) << text;
        EXPECT_EQ(text.find("abcdefghijklmnop1234"), std::string::npos);
    }
}

// Both functions are static and work on values alone, so this test needs neither the fixture nor a
// running application.
TEST(RouterText, LogLabelsAndPromptTools) {
    struct Label {
        JSONValue params;
        std::string label;
    };
    // "tool" is used when there is no "name" at all. A name that is there but is not a string, as
    // in the second case, does not fall back to it, and the label is the bare method. Params that
    // are not an object are accepted too.
    for (const Label& c : std::vector<Label>{
             {JSONValue::object({{"name", "account_list"}}), "mcp.call account_list"},
             {JSONValue::object({{"name", 5}, {"tool", "x"}}), "mcp.call"},
             {JSONValue::object({{"tool", "secret_set"}}), "mcp.call secret_set"},
             {JSONValue::object({{"tool", 1}}), "mcp.call"},
             {JSONValue("name"), "mcp.call"},
         }) {
        EXPECT_EQ(RequestRouter::logLabel(IPCRequest{1, "mcp.call", c.params}), c.label)
            << c.params.compactString();
    }

    struct Tools {
        std::string text;
        std::vector<std::string> only;
    };
    // Empty pieces are dropped before the white space is trimmed. So ",,claude" yields no empty
    // name, but "gh, ,x" does: its middle piece is a space, which survives the dropping and is
    // then trimmed to "". Text without any piece gives an empty list.
    for (const Tools& c : std::vector<Tools>{
             {" gh, wrangler,,claude ", {"gh", "wrangler", "claude"}},
             {"gh, ,x", {"gh", "", "x"}},
             {",gh,", {"gh"}},
             {"\tgh\t", {"gh"}},
             {"", {}},
             {",,", {}},
         }) {
        EXPECT_EQ(RequestRouter::promptTools(c.text), c.only) << c.text;
    }
}

} // namespace
} // namespace lirm
