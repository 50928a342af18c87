#pragma once
// The agents' tools over the shell shims: what the shim folder and the start files
// hold (shims_status), and their installation after the user approved it
// (shims_install, ToolApproval; the installation writes its own "shims.install" entry).
//
// Main thread only; both suspend (the status is read again in the background first).
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <string_view>

namespace lirm {

class AppServices;

namespace ShimTools {

inline constexpr std::string_view rules =
    "0 accounts on → no shim; 1 on → that account; 2+ on → bound/default account plus one alias per account.";
inline constexpr std::string_view next = "Open a new terminal (or run: source ~/.zshenv) to use the shims.";

// {"status", "helper", "helper_exists", "zshenv_line", "rules"}.
QCoro::Task<JSONValue> shimsStatus(AppServices& hub, ToolArgs args, RequestContext context);

// The arguments are ignored.
QCoro::Task<JSONValue> toolShimsInstall(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace ShimTools

} // namespace lirm
