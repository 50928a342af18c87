#pragma once
// The request hub of the request tests (one platform "fakecli" bound to work in the
// project folder, tokens in a memory vault), seen from an AI agent: calls go through
// ToolDispatch::callTool with the agent's context and come back as result envelopes.
// Approvals are answered by the test as they arrive (approve, deny, or let the fake
// clock run past the time-out), or left waiting when `answer` is none.
#include "App/MCP/ToolDispatch.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"

#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {

enum class Answer { approve, deny, timeOut };

class DispatchTest : public RequestHubTest {
protected:
    RequestContext agent(std::optional<std::string> name = "Claude Code") const {
        RequestContext context;
        context.caller = Caller::ai;
        context.agentName = std::move(name);
        return context;
    }

    JSONValue call(const std::string& name, const std::string& arguments, RequestContext context) {
        watchApprovals();
        return finish(ToolDispatch::callTool(hub(), name, JSONValue::parse(arguments), std::move(context)));
    }
    JSONValue call(const std::string& name, const std::string& arguments = "{}") {
        return call(name, arguments, agent());
    }

    static std::string text(const JSONValue& envelope) {
        const JSONValue content =
            envelope["content"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{}).at(0);
        return content["text"].value_or(JSONValue()).stringValue().value_or("");
    }
    static bool isError(const JSONValue& envelope) {
        return envelope["isError"].value_or(JSONValue()).boolValue().value_or(false);
    }
    // The structured value; fails the test when the call did not succeed.
    static JSONValue value(const JSONValue& envelope) {
        EXPECT_FALSE(isError(envelope)) << text(envelope);
        return envelope["structuredContent"].value_or(JSONValue());
    }
    static JSONValue at(const JSONValue& object, std::string_view key) {
        return object[key].value_or(JSONValue());
    }

    std::vector<AuditEntry> entries(const std::string& action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(-1)) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    std::optional<Answer> answer = Answer::approve;
    std::vector<ApprovalRequest> asked;
    // Called for a question left waiting (answer none).
    std::function<void(const ApprovalRequest&)> whenUnanswered;

private:
    void watchApprovals() {
        if (watching_) {
            return;
        }
        watching_ = true;
        hub().approvals().onNew = [this] { QTimer::singleShot(0, [this] { answerApproval(); }); };
    }

    void answerApproval() {
        const auto& pending = hub().approvals().pending();
        if (pending.empty()) {
            return;
        }
        const ApprovalRequest request = pending.back();
        asked.push_back(request);
        if (!answer) {
            if (whenUnanswered) {
                whenUnanswered(request);
            }
            return;
        }
        switch (*answer) {
        case Answer::approve:
            hub().approvals().resolve(request.id, true);
            break;
        case Answer::deny:
            hub().approvals().resolve(request.id, false);
            break;
        case Answer::timeOut:
            clock->advance(std::chrono::seconds(301));
            break;
        }
    }

    bool watching_ = false;
};

} // namespace lirm::test
