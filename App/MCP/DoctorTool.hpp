#pragma once
// The agents' `doctor` tool: one look over the whole configuration, answered as a list
// of problems, each {"severity" (error, warning, info), "area" (shims, tools,
// accounts, folders, settings), "message", "fix"}, in the order of the checks: the
// shims, the CLIs of platforms that have accounts, the accounts' login state and the
// aliases whose shim would hide a command (AccountAliases::hidesCommand, on the user's
// login-shell PATH), the global binding and every known folder's own binding, the
// background login checks.
//
// Answer: {"ok" (no problem of severity error), "server", "accounts", "folders",
// "shims_installed", "problems", "folder" (only for a "cwd": its folder_context, or
// null when that fails), "summary" (only without problems)}. With "refresh_installs"
// true every CLI is looked up again first.
//
// Changes nothing but the shim status it reads again and, when asked, the detected
// CLIs. Never fails. Main thread only; suspends while those two, and the login-shell
// PATH the first time, are read.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <string_view>

namespace lirm {

class AppServices;

namespace DoctorTool {

inline constexpr std::string_view allFine = "Everything looks fine.";

QCoro::Task<JSONValue> toolDoctor(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace DoctorTool

} // namespace lirm
