// The subcommands that ask the application and print its answer, what each sends,
// and the command lines the helper refuses.
#include "HelperTestSupport.hpp"

#include "LirmIPC/IPCMessage.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace lirm {
namespace {

using test::CannedApp;
using test::runHelper;

// Each row runs the helper once against a CannedApp of its own without a script. The expected
// output is therefore the default answer, "answer of " and the method, plus the newline the helper
// adds. A subcommand's name and the method it sends can differ, as in the "use" rows.
TEST(HelperCommandLine, TextCommandsSendTheirParametersAndPrintTheAnswer) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        // A function and not a value, because the temporary folders that go into the expected
        // parameters exist only once the loop has made the row's CannedApp.
        std::function<JSONValue(const CannedApp&)> params;
        std::string printed;
    };
    const std::string session = "lirm-0a1b2c3d";
    auto cwd = [](const CannedApp& app) { return app.work().string(); };
    const std::vector<Case> cases{
        {{"status"}, "status", [](const CannedApp&) { return JSONValue(); }, "answer of status\n"},
        {{"why", "R2_BUCKET"},
         "why",
         [&](const CannedApp& app) {
             // One word was typed; the helper adds its working folder and the value of
             // LIRM_SESSION by itself.
             return JSONValue::object({{"key", "R2_BUCKET"}, {"cwd", cwd(app)}, {"session", session}});
         },
         "answer of why\n"},
        {{"where", "gh/work"},
         "where",
         [](const CannedApp&) {
             // A reference means the same in every folder and session, so neither of them is sent.
             return JSONValue::object({{"ref", "gh/work"}});
         },
         "answer of where\n"},
        {{"scan"},
         "scan",
         [&](const CannedApp& app) {
             // Without a path the working folder is scanned, and check_git is true unless --no-git
             // is given.
             return JSONValue::object({{"path", cwd(app)}, {"check_git", true}});
         },
         "answer of scan\n"},
        {{"scan", "../work/sub/..", "--no-git"},
         "scan",
         [&](const CannedApp& app) {
             // The path is taken from the working folder and cleaned up before it is sent:
             // <home>/work/../work/sub/.. becomes <home>/work, with no slash at the end. Nobody
             // creates "sub", so this must work for folders that do not exist.
             return JSONValue::object({{"path", cwd(app)}, {"check_git", false}});
         },
         "answer of scan\n"},
        {{"scan", "~/x"},
         "scan",
         [](const CannedApp& app) {
             // No shell stands between the test and the helper, so the tilde arrives as typed and
             // the helper itself replaces it with HOME, which is app.home().
             return JSONValue::object({{"path", (app.home() / "x").string()}, {"check_git", true}});
         },
         "answer of scan\n"},
        {{"bind", "claude", "work", "--remove", "gh", "--from", "../other", "personal"},
         "bind",
         [&](const CannedApp& app) {
             // Options may stand between the words: --remove and --from take just the one word
             // after them, so "personal" still joins "claude" and "work". "../other" is taken from
             // <home>/work and becomes <home>/other.
             return JSONValue::from(BindRequest{
                 cwd(app), {"claude", "work", "personal"}, {"gh"}, (app.home() / "other").string(), false});
         },
         "answer of bind\n"},
        {{"bind", "--global", "--from", "global", "--", "--odd"},
         "bind",
         [&](const CannedApp& app) {
             // "global" after --from is passed on as that word and not turned into a path under
             // the working folder. After "--" a word that begins with dashes is an ordinary one.
             return JSONValue::from(BindRequest{cwd(app), {"--odd"}, {}, "global", true});
         },
         "answer of bind\n"},
        {{"use", "gh/work:read-only", "--varset", "dev", "vc2"},
         "session.use",
         [&](const CannedApp&) {
             // --varset takes only "dev"; "vc2" after it goes to the same list as
             // "gh/work:read-only".
             return JSONValue::from(SessionUse{session, {"gh/work:read-only", "vc2"}, {"dev"}, false});
         },
         "answer of session.use\n"},
        {{"use", "--clear"},
         "session.use",
         [&](const CannedApp&) {
             // Clearing is the same method with both lists empty and the last field true.
             return JSONValue::from(SessionUse{session, {}, {}, true});
         },
         "answer of session.use\n"},
        {{"use"},
         "session.get",
         [&](const CannedApp&) {
             // With nothing to set or clear, "use" asks for the session's present state through
             // another method.
             return JSONValue::object({{"session", session}});
         },
         "answer of session.get\n"},
        {{"prompt", "--tools", "gh,wrangler"},
         "prompt",
         [&](const CannedApp& app) {
             // The list of tools travels as the one text that was typed; the helper does not split
             // it at the comma.
             return JSONValue::object({{"cwd", cwd(app)}, {"tools", "gh,wrangler"}, {"session", session}});
         },
         "answer of prompt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        CannedApp app;
        app.start();
        test::Environment environment = app.environment();
        // CannedApp's environment has no LIRM_SESSION, and the "use" rows would be refused without
        // it.
        environment["LIRM_SESSION"] = session;

        test::HelperResult result = runHelper(c.args, environment, app.work());

        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.printed);
        std::vector<IPCRequest> requests = app.requests();
        // Asserted, since the lines below index the first request. Exactly one also rules out a
        // retry or an extra question.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].params, c.params(app)) << requests[0].params.compactString();
    }
}

TEST(HelperCommandLine, AnEmptyAnswerPrintsNothingAndAnErrorAnswerIsReported) {
    CannedApp app;
    app.start();
    // The method picks the outcome: "bind" succeeds with an empty text, whatever else is asked
    // fails as not found.
    app.setScript([](const IPCRequest& request) -> std::optional<IPCResponse> {
        if (request.method == IPCMethod::bind) {
            return IPCResponse::success(request.id, JSONValue::object({{"text", ""}}));
        }
        return IPCResponse::failure(request.id, {IPCErrorBody::notFound, "Not found: gh/nobody"});
    });

    test::HelperResult bind = runHelper({"bind", "--global"}, app.environment(), app.work());
    EXPECT_EQ(bind.exitCode, 0);
    // An empty text prints no bare newline either.
    EXPECT_EQ(bind.out, "");

    test::HelperResult where = runHelper({"where", "gh/nobody"}, app.environment(), app.work());
    // An error from the application gives exit code 1, while a command line the helper cannot read
    // gives 2. The message goes to standard error behind "lirm: ".
    EXPECT_EQ(where.exitCode, 1);
    EXPECT_EQ(where.err, "lirm: Not found: gh/nobody\n");
}

// The script tells the two runs apart by the folder they ask from: <home>/work gets no answer
// while the prompt runs, <home>/work/failing gets an error at once. Both must look the same to the
// shell, with exit code 0 and no output.
TEST(HelperCommandLine, APromptSaysNothingWhenTheAppIsSlowOrBusy) {
    std::mutex lock;
    std::condition_variable changed;
    // The handler uses these three by reference, so they are declared before the application and
    // outlive it.
    bool released = false;
    CannedApp app;
    app.setScript([&](const IPCRequest& request) -> std::optional<IPCResponse> {
        // A missing or non-text "cwd" becomes the empty text and so takes the slow road, with no
        // exception in the handler.
        const std::string cwd = request.params["cwd"].value_or(JSONValue()).stringValue().value_or("");
        if (cwd.ends_with("/failing")) {
            return IPCResponse::failure(request.id,
                                        {IPCErrorBody::busy, "Too many requests waiting from this program"});
        }
        // Slow: answers only at the end of the test, long after the prompt has gone.
        std::unique_lock guard(lock);
        // The condition is checked before the wait as well, so a release that came first is not
        // missed.
        changed.wait(guard, [&] { return released; });
        return std::nullopt;
    });
    app.start();
    // The helper is started inside this folder, so it has to exist before the run.
    std::filesystem::create_directories(app.work() / "failing");
    for (const std::filesystem::path& folder : {app.work(), app.work() / "failing"}) {
        SCOPED_TRACE(folder.string());
        test::HelperResult prompt = runHelper({"prompt"}, app.environment(), folder);
        EXPECT_EQ(prompt.exitCode, 0);
        EXPECT_EQ(prompt.out, "");
        EXPECT_EQ(prompt.err, "");
    }
    {
        // The handler may still be waiting here and must be let go before the application is
        // destroyed at the end of the test.
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
}

// The application is running and would answer, so the empty list of requests shows that the helper
// refuses by itself, before it asks.
TEST(HelperCommandLine, UseNeedsATerminalSession) {
    CannedApp app;
    app.start();
    test::HelperResult result = runHelper({"use", "gh/work"}, app.environment(), app.work());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("LIRM_SESSION is not set"), std::string::npos) << result.err;
    EXPECT_TRUE(app.requests().empty());
}

TEST(HelperCommandLine, WrongCommandLinesExitWith2BeforeAnythingIsAsked) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate"},
        {"--frobnicate"},
        {"exec"},
        {"exec", "--", "gh"},
        {"exec", "gh", "--bogus", "--", "x"},
        {"exec", "gh", "--account"},
        {"run"},
        {"run", "--"},
        {"run", "--varset"},
        {"why"},
        {"why", "A", "B"},
        {"where"},
        {"status", "extra"},
        {"scan", "a", "b"},
        {"scan", "--deep"},
        {"bind", "--from", "a", "--from", "b"},
        {"bind", "--remove"},
        {"use", "--clear", "gh/work"},
        {"prompt", "--tools"},
        {"prompt", "extra"},
        {"help", "nosuch"},
    };
    // Started although no request is expected: without a listener the empty list at the end would
    // prove nothing.
    CannedApp app;
    app.start();
    test::Environment environment = app.environment();
    // With a session set, the "use" row can fail only for its words and not for a missing session,
    // which would exit with 1.
    environment["LIRM_SESSION"] = "lirm-0a1b2c3d";
    for (const std::vector<std::string>& args : cases) {
        test::HelperResult result = runHelper(args, environment, app.work());
        std::string line;
        for (const std::string& word : args) {
            line += word + " ";
        }
        EXPECT_EQ(result.exitCode, 2) << line << result.err;
        // Searching backwards from position 0 can match only at the start, so this checks for a
        // prefix.
        EXPECT_EQ(result.err.rfind("lirm: ", 0), 0u) << line << result.err;
        EXPECT_EQ(result.out, "") << line;
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST(HelperCommandLine, HelpVersionAndAQuietMcpServer) {
    CannedApp app;
    // The application is never started in this test, so the version and the help must come from
    // the helper alone.
    test::HelperResult version = runHelper({"--version"}, app.environment(), app.work());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("lirm ", 0), 0u);

    test::HelperResult overview = runHelper({"--help"}, app.environment(), app.work());
    EXPECT_EQ(overview.exitCode, 0);
    for (const char* word :
         {"run", "exec", "use", "why", "where", "status", "scan", "bind", "prompt", "mcp", "69", "77"}) {
        EXPECT_NE(overview.out.find(word), std::string::npos) << word;
    }

    // Both ways of asking must lead to the same usage text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help", "exec"}, std::vector<std::string>{"exec", "--help"}}) {
        test::HelperResult help = runHelper(args, app.environment(), app.work());
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("Usage: lirm exec BINARY", 0), 0u) << help.out;
    }

    // The MCP server ends quietly when its client closes standard input at once.
    test::HelperResult mcp = runHelper({"mcp"}, app.environment(), app.work());
    // HelperProcess connects standard input to /dev/null, so the server meets the end of its input
    // at the first read.
    EXPECT_EQ(mcp.exitCode, 0);
    EXPECT_EQ(mcp.out, "");
    EXPECT_EQ(mcp.err, "");
}

} // namespace
} // namespace lirm
