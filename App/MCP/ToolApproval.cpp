/*
 * Puts an agent's request to the approval center and turns a refusal into one activity entry and a
 * thrown ServiceError::denied. ask and refuse both write through record, so their entries have the
 * same shape. A caller of ask has no result to test: if it returns, the user approved.
 */
#include "App/MCP/ToolApproval.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QPointer>
#include <chrono>
#include <utility>

namespace lirm::ToolApproval {

void record(AppServices& hub, const RequestContext& context, std::string action, std::string decision,
            std::optional<std::string> detail, std::optional<std::string> cwd,
            std::optional<std::string> scope) {
    AuditEntry entry;
    entry.id = Hashing::uuid();
    entry.time = std::chrono::system_clock::now();
    entry.caller = Caller::ai;
    entry.action = std::move(action);
    entry.cwd = std::move(cwd);
    entry.scope = std::move(scope);
    entry.decision = std::move(decision);
    entry.detail = std::move(detail);
    hub.audit(std::move(entry), context.agentName);
}

// The approval center answers with a bare false for every kind of no, so the cancel token is what
// tells a withdrawn question from a refused one.
std::string refusalDecision(const RequestContext& context) {
    return context.cancel.cancelled() ? "cancelled" : "denied";
}

QCoro::Task<void> ask(AppServices& hub, std::string title, std::string reason, RequestContext context) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    // Copied, not moved: the title is needed again after the wait, for the entry and the error
    // text.
    request.title = title;
    request.reason = std::move(reason);
    request.caller = Caller::ai;
    request.agent = context.agentName;
    request.biometric = false;
    request.created = hub.approvals().clock().now();
    QPointer<AppServices> alive(&hub);
    const bool approved = co_await hub.approvals().request(std::move(request), timeoutSeconds, context.cancel);
    // Tested before the answer is looked at, because recording a refusal needs the services too.
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (!approved) {
        record(hub, context, "approval", refusalDecision(context), title);
        throw ServiceError::denied("The user did not approve: " + title);
    }
}

void refuse(AppServices& hub, const RequestContext& context, std::string action, std::string detail,
            const std::string& text) {
    record(hub, context, std::move(action), "denied", std::move(detail));
    throw ServiceError::denied(text);
}

} // namespace lirm::ToolApproval
