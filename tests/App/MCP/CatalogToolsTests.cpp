#include "App/MCP/CatalogTools.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"
#include "App/Tools/ToolTestSupport.hpp"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::brewMethod;
using test::scriptMethod;
using test::testTool;

enum class Answer { approve, deny, timeOut };

// A call's value, or the text of its error.
struct Outcome {
    std::optional<JSONValue> value;
    std::string error;
};

class CatalogToolsTest : public test::ToolCenterHubTest {
protected:
    CatalogToolsTest() { defaults.setBool("terminals.autoClose", false); }

    AppServices& services() {
        AppServices& hub = ToolCenterHubTest::hub();
        if (!watching) {
            watching = true;
            hub.approvals().onNew = [this] { QTimer::singleShot(0, [this] { answerApproval(); }); };
        }
        return hub;
    }
    ToolCenter& center() { return services().toolCenter(); }

    RequestContext agent() const {
        RequestContext context;
        context.caller = Caller::ai;
        context.agentName = "Claude Code";
        return context;
    }

    Outcome call(QCoro::Task<JSONValue> (*tool)(AppServices&, ToolArgs, RequestContext),
                 const std::string& json) {
        Outcome outcome;
        try {
            outcome.value = test::finish(tool(services(), ToolArgs{JSONValue::parse(json)}, agent()), 120s);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        return outcome;
    }

    // A newest-version check already happened, so calls do not refresh on their own.
    void checkedBefore() {
        center().beginCheck();
        center().endCheck(toolClock->now());
    }

    static JSONValue at(const JSONValue& object, std::string_view key) {
        return object[key].value_or(JSONValue());
    }

    static std::vector<std::string> ids(const JSONValue& answer) {
        std::vector<std::string> found;
        for (const JSONValue& tool : at(answer, "tools").arrayValue().value_or(JSONValue::Array{})) {
            found.push_back(at(tool, "id").stringValue().value_or("?"));
        }
        return found;
    }

    Answer answer = Answer::approve;
    std::vector<ApprovalRequest> asked;

private:
    void answerApproval() {
        const auto& pending = services().approvals().pending();
        if (pending.empty()) {
            return;
        }
        const ApprovalRequest request = pending.back();
        asked.push_back(request);
        switch (answer) {
        case Answer::approve:
            services().approvals().resolve(request.id, true);
            break;
        case Answer::deny:
            services().approvals().resolve(request.id, false);
            break;
        case Answer::timeOut:
            static_cast<ManualApprovalClock&>(services().approvals().clock()).advance(301s);
            break;
        }
    }

    bool watching = false;
};

TEST_F(CatalogToolsTest, TheCatalogFiltersByCategoryStateAndQuery) {
    ToolEntry alpha = testTool("alpha", {brewMethod("alpha")});
    alpha.category = "Cloud";
    alpha.summary = "Deploys Apps";
    ToolEntry beta = testTool("beta", {brewMethod("beta")});
    beta.category = "AI";
    beta.binaries = {"BetaBin"};
    ToolEntry caps = testTool("CapsId", {scriptMethod("curl caps | sh")});
    caps.name = "Zeta";
    catalog = {alpha, beta, caps};
    checkedBefore();
    center().setInstalled("alpha", "1.0.0");
    center().setOrigin("alpha", InstallOrigin::brew);
    center().setLatest("alpha", "1.2.0");
    center().setInstalled("beta", "3.0.0");

    struct Case {
        const char* arguments;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases{
        {"{}", {"alpha", "beta", "CapsId"}},
        {R"({"category":"cloud"})", {"alpha"}},
        {R"({"category":"Nothing"})", {}},
        {R"({"installed_only":true})", {"alpha", "beta"}},
        {R"({"updates_only":"YES"})", {"alpha"}},
        {R"({"updates_only":1})", {"alpha", "beta", "CapsId"}},
        {R"({"query":"  DEPLOYS \n"})", {"alpha"}},
        {R"({"query":"tool"})", {"alpha", "beta"}},
        // The id and the binaries are compared as written, the query lower-cased.
        {R"({"query":"CapsId"})", {}},
        {R"({"query":"BetaBin"})", {}},
        {R"({"query":"zeta"})", {"CapsId"}},
    };
    for (const Case& item : cases) {
        const Outcome outcome = call(&CatalogTools::toolsCatalog, item.arguments);
        ASSERT_TRUE(outcome.value) << outcome.error;
        EXPECT_EQ(ids(*outcome.value), item.ids) << item.arguments;
        EXPECT_EQ(at(*outcome.value, "count"), JSONValue(static_cast<long long>(item.ids.size())))
            << item.arguments;
        EXPECT_EQ(at(*outcome.value, "categories"), JSONValue::parse(R"(["Cloud","AI","Test"])"))
            << item.arguments;
    }

    EXPECT_EQ(CatalogTools::toolJSON(services(), alpha), JSONValue::parse(R"({
        "id":"alpha","name":"Tool alpha","category":"Cloud","summary":"Deploys Apps","binary":"alpha",
        "installed_version":"1.0.0","latest_version":"1.2.0","update_available":true,
        "supports_accounts":false,"install_options":[{"via":"brew","command":"brew install alpha"}],
        "homepage":"https://example.invalid/alpha","installed_via":"brew"})"));
    ToolEntry fly = testTool("flyctl", {brewMethod("flyctl")});
    fly.manifest = "fly";
    const JSONValue flyJSON = CatalogTools::toolJSON(services(), fly);
    EXPECT_EQ(at(flyJSON, "platform"), JSONValue("fly"));
    EXPECT_EQ(at(flyJSON, "accounts"), JSONValue(JSONValue::Array{}));
    EXPECT_EQ(at(flyJSON, "latest_version"), JSONValue(nullptr));
}

TEST_F(CatalogToolsTest, TheFirstCallAndAnAskedRefreshLookEverythingUpAgain) {
    catalog = {testTool("seen", {brewMethod("seen")})};
    installFake("seen", "2.1.0");
    ASSERT_FALSE(center().lastChecked());
    const Outcome first = call(&CatalogTools::toolsCatalog, "{}");
    ASSERT_TRUE(first.value) << first.error;
    EXPECT_EQ(center().installed().at("seen"), "2.1.0");
    EXPECT_TRUE(center().lastChecked()) << "the newest-version check ran too";

    setVersion("seen", "2.2.0");
    ASSERT_TRUE(call(&CatalogTools::toolsCatalog, R"({"refresh":1})").value);
    EXPECT_EQ(center().installed().at("seen"), "2.1.0") << "a number is no option";
    ASSERT_TRUE(call(&CatalogTools::toolsCatalog, R"({"refresh":"yes"})").value);
    EXPECT_EQ(center().installed().at("seen"), "2.2.0");
}

TEST_F(CatalogToolsTest, InstallFailsEarlyWithoutAsking) {
    catalog = {testTool("there", {brewMethod("there")}),
               testTool("absent", {brewMethod("absent"), scriptMethod("x")})};
    checkedBefore();
    center().setInstalled("there", "1.0.0");

    const Outcome installed = call(&CatalogTools::toolInstall, R"({"tool":"there","via":"nonsense"})");
    ASSERT_TRUE(installed.value) << installed.error;
    EXPECT_EQ(at(*installed.value, "already_installed"), JSONValue(true));
    EXPECT_EQ(at(at(*installed.value, "tool"), "id"), JSONValue("there"));

    struct Case {
        const char* arguments;
        std::string error;
    };
    const std::vector<Case> cases{
        {"{}", "Missing argument: tool"},
        {R"({"tool":"nosuch"})", "Not found: tool nosuch. Use tools_catalog with a query."},
        {R"({"tool":"absent","via":"npm"})", "Tool absent installs with: brew, script"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(call(&CatalogTools::toolInstall, item.arguments).error, item.error) << item.arguments;
    }
    EXPECT_EQ(call(&CatalogTools::toolUpdate, R"({"tool":"nosuch"})").error, "Not found: tool nosuch");
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(services().jobs().jobs().empty());
}

TEST_F(CatalogToolsTest, ARefusedOrTimedOutInstallLeavesOneEntryAndStartsNothing) {
    provideBrew();
    catalog = {testTool("fresh", {brewMethod("fresh")})};
    checkedBefore();
    for (Answer refusal : {Answer::deny, Answer::timeOut}) {
        answer = refusal;
        asked.clear();
        const std::size_t before = entries("approval").size();
        EXPECT_EQ(call(&CatalogTools::toolInstall, R"({"tool":"fresh"})").error,
                  "The user did not approve: Install Tool fresh");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].reason, "An AI agent wants to install Tool fresh with Homebrew.");
        EXPECT_EQ(asked[0].command, "brew install fresh");
        const std::vector<AuditEntry> denied = entries("approval");
        ASSERT_EQ(denied.size(), before + 1);
        EXPECT_EQ(denied[0].decision, "denied");
        EXPECT_EQ(denied[0].command, "brew install fresh");
        EXPECT_EQ(denied[0].detail, "Install Tool fresh");
        EXPECT_EQ(denied[0].agent, "Claude Code");
    }
    EXPECT_TRUE(services().jobs().jobs().empty());
    EXPECT_TRUE(services().terminals().tabs().empty());
    EXPECT_EQ(calls().find("brew install"), std::string::npos);
}

TEST_F(CatalogToolsTest, AnApprovedInstallAnswersWithItsJobAndTheNextStep) {
    provideBrew();
    home.env().set("FAKE_BREW_VERSION", "2.0.0");
    ToolEntry fly = testTool("flyctl", {brewMethod("flyctl")});
    fly.manifest = "fly";
    catalog = {testTool("fresh", {brewMethod("fresh"), scriptMethod("echo never")}), fly};
    checkedBefore();

    const Outcome outcome = call(&CatalogTools::toolInstall, R"({"tool":"fresh","via":"brew"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    EXPECT_EQ(at(*outcome.value, "kind"), JSONValue("install"));
    EXPECT_EQ(at(*outcome.value, "next"),
              JSONValue("Call account_login_wait with this job_id to wait for the install. Then, if the tool "
                        "supports accounts, account_login_start platform=fresh."));
    Job* job = services().jobs().get(at(*outcome.value, "job_id").stringValue().value_or(""));
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(test::runUntil([job] { return job->state() != JobState::running; }, 60s));
    ASSERT_FALSE(asked.empty());
    ASSERT_FALSE(entries("tool.install").empty());
    EXPECT_EQ(entries("tool.install").front().command, asked.back().command)
        << "the user approves the command exactly as the tab ran it";
    EXPECT_EQ(job->state(), JobState::succeeded) << job->message();

    home.env().set("FAKE_BREW_EXIT", "1");
    const Outcome failing = call(&CatalogTools::toolInstall, R"({"tool":"flyctl"})");
    ASSERT_TRUE(failing.value) << failing.error;
    EXPECT_NE(at(*failing.value, "next").stringValue().value_or("").find("platform=fly."), std::string::npos);
    Job* failed = services().jobs().get(at(*failing.value, "job_id").stringValue().value_or(""));
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(test::runUntil([failed] { return failed->state() != JobState::running; }, 60s));
    EXPECT_EQ(failed->state(), JobState::failed) << "a non-zero exit never counts as installed";
}

TEST_F(CatalogToolsTest, UpdateAsksOnlyWhenSomethingIsInstalledAndReportsEachResult) {
    provideBrew();
    catalog = {testTool("tb", {brewMethod("tb")}), testTool("tbb", {brewMethod("tbb")}),
               testTool("missing", {brewMethod("missing")})};
    checkedBefore();
    const JSONValue nothing = JSONValue::parse(R"({"updated":[],"note":"Nothing to update."})");
    Outcome outcome = call(&CatalogTools::toolUpdate, R"({"tool":"missing"})");
    EXPECT_EQ(outcome.value, nothing) << outcome.error;
    outcome = call(&CatalogTools::toolUpdate, "{}");
    EXPECT_EQ(outcome.value, nothing) << outcome.error;
    EXPECT_TRUE(asked.empty());

    installFake("tb", "1.4.0");
    installFake("tbb", "1.0.0");
    test::finish(ToolCenterOperations::refreshTools(services()), 60s);
    center().setLatest("tb", "1.5.0");
    center().setLatest("tbb", "1.1.0");

    answer = Answer::deny;
    EXPECT_EQ(call(&CatalogTools::toolUpdate, "{}").error,
              "The user did not approve: Update Tool tb, Tool tbb");
    ASSERT_EQ(entries("approval").size(), 1u);
    EXPECT_EQ(entries("approval")[0].command, std::nullopt);
    EXPECT_TRUE(entries("tool.update").empty());

    answer = Answer::approve;
    home.env().set("FAKE_BREW_VERSION", "1.5.0");
    outcome = call(&CatalogTools::toolUpdate, R"({"tool":"tb"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    EXPECT_EQ(*outcome.value,
              JSONValue::parse(R"({"updated":[{"tool":"tb","from":"1.4.0","to":"1.5.0","error":null}]})"));
    EXPECT_EQ(asked.back().title, "Update Tool tb");

    home.env().set("FAKE_BREW_EXIT", "2");
    outcome = call(&CatalogTools::toolUpdate, R"({"tool":"tbb"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    const JSONValue entry =
        at(*outcome.value, "updated").arrayValue().value_or(JSONValue::Array{JSONValue()}).at(0);
    EXPECT_EQ(at(entry, "to"), JSONValue("1.0.0"));
    EXPECT_NE(at(entry, "error").stringValue().value_or("").find("the download failed"), std::string::npos)
        << "a failed run shows as an error, never as done";

    // An update that never ran (one of that tool is under way) is no success either.
    home.env().set("FAKE_BREW_EXIT", "0");
    center().setLatest("tb", "1.6.0");
    ASSERT_TRUE(center().beginUpdate("tb"));
    outcome = call(&CatalogTools::toolUpdate, R"({"tool":"tb"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    EXPECT_EQ(*outcome.value, JSONValue::parse(R"({"updated":[{"tool":"tb","from":"1.5.0","to":"1.5.0",
        "error":"Tool tb is already updating."}]})"));
    center().endUpdate("tb");
}

} // namespace
} // namespace lirm
