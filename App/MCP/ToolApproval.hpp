#pragma once
// The user's word before an AI agent's tool call changes something, and the one
// activity entry each refusal leaves.
//
// ask() puts the request to the approval center (caller ai, no device-owner check,
// 300 seconds, withdrawn when the agent's call goes away). Not approved: one entry
// (action "approval", decision "denied", detail the title) and ServiceError::denied
// "The user did not approve: <title>". The title and reason are shown as given;
// callers escape the agent's words in them (AgentText).
//
// refuse() writes one denied entry with that action and detail and throws
// ServiceError::denied with the text.
//
// A request the agent's side withdrew (its call cancelled, its connection gone) was not
// refused by anyone: its entry says "cancelled" (refusalDecision), not "denied".
//
// Main thread only.
#include "App/Requests/RequestContext.hpp"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

namespace lirm {

class AppServices;

namespace ToolApproval {

inline constexpr double timeoutSeconds = 300;

QCoro::Task<void> ask(AppServices& hub, std::string title, std::string reason, RequestContext context);

// One entry of caller ai with the given action and decision, no command, accounts,
// credentials or exit code.
void record(AppServices& hub, const RequestContext& context, std::string action, std::string decision,
            std::optional<std::string> detail, std::optional<std::string> cwd = std::nullopt,
            std::optional<std::string> scope = std::nullopt);

// "cancelled" when the requester withdrew the question, else "denied" (refused or timed out).
std::string refusalDecision(const RequestContext& context);

[[noreturn]] void refuse(AppServices& hub, const RequestContext& context, std::string action,
                         std::string detail, const std::string& text);

} // namespace ToolApproval

} // namespace lirm
