#pragma once
// The agents' tools over env files: scan a folder tree and classify each key
// (env_scan), and import one env file into the vault and variable sets after the
// user approved it (env_import).
//
// An agent sees no character of any value: every entry of a scan shows only the
// value's length ("(<n> chars)", "(empty)") and, for a secret, its fingerprint; a
// reference entry does not repeat the reference, and a secret's reason does not quote
// the prefix its value starts with. env_import takes one env file: a
// folder holding exactly one is taken as that file, a folder holding several is
// refused with their list, and anything else is "not an env file". The approval and
// the "env.import" entry name the file that is rewritten, and the import always waits
// for the approval first (ToolApproval).
//
// Paths must be absolute or begin with "~/" (FolderArgument).
// Main thread only; the scan, the length count and the import run in the background.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvScanResult.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

namespace EnvTools {

// The scan as an agent may see it: each preview replaced by the value's length, read
// again from the files (blocking; off the main thread). An entry whose file changed
// since the scan shows "(length unknown)".
EnvScanResult withoutValues(EnvScanResult result);

// The approval's reason: one line per item, then "Rewrite: <mode>". Words of the items
// are escaped (AgentText).
std::string approvalText(const std::vector<ImportItem>& items, RewriteMode mode);

QCoro::Task<JSONValue> toolEnvScan(AppServices& hub, ToolArgs args, RequestContext context);

QCoro::Task<JSONValue> toolEnvImport(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace EnvTools

} // namespace lirm
