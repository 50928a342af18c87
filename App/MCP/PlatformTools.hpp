#pragma once
// The agents' tools over the platforms: what is added and what the built-in catalog offers
// (platforms_list), one platform's manifest (platform_get), adding one (platform_add),
// changing its manifest (platform_update) and installing its CLI after the user approved it
// (platform_install). Every change goes through PlatformOperations with caller ai, whose
// checks, storage and activity entries apply unchanged.
//
// The login, check and install commands and the risky patterns run later without asking,
// with the account's secrets, so an agent's change to any of them needs the user's own
// approval first: a sheet that shows each old and new value, that needs the device owner
// and that the auto-approve mode therefore never answers. A refusal or a time-out (300 s)
// leaves one denied activity entry and fails with "The user did not approve: <title>";
// nothing is saved then.
//
// Errors: "Missing argument: <key>"; "Not found: platform <name>" (platform_get),
// "Not found: platform" (platform_update, platform_install); "Bad regex: <pattern>" (nothing
// saved); "<display name> has no install command. Set one with platform_update."; what the
// platform operations throw, unchanged.
//
// Main thread only.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <string>
#include <string_view>

namespace lirm {

class AppServices;

namespace PlatformTools {

inline constexpr std::string_view addHint = "Call platform_add to add it.";
inline constexpr std::string_view installNext = "The CLI is not installed. Call platform_install.";
inline constexpr std::string_view loginNext = "Call account_login_start to add an account.";
inline constexpr std::string_view jobNext = "Call account_login_wait with this job_id.";

// {"platforms", "catalog"}.
JSONValue platformsList(AppServices& hub, const ToolArgs& args, const RequestContext& context);

// Reads "platform". An added platform: {"added": true, "manifest", "installed", "path",
// "accounts"}; a catalog-only one: {"added": false, "catalog_manifest", "hint"}.
JSONValue platformGet(AppServices& hub, const ToolArgs& args, const RequestContext& context);
JSONValue platformGet(const AppServices& hub, const std::string& name);

// platformGet of the platform, plus "already_existed", "from_catalog" and "next".
QCoro::Task<JSONValue> toolPlatformAdd(AppServices& hub, ToolArgs args, RequestContext context);

// platformGet of the saved platform. Waits only for an approval of changed commands.
QCoro::Task<JSONValue> toolPlatformUpdate(AppServices& hub, ToolArgs args, RequestContext context);

// {"state": "succeeded", "message", "path"} when already installed; else, after approval, the
// install job's JSON plus "next".
QCoro::Task<JSONValue> toolPlatformInstall(AppServices& hub, ToolArgs args, RequestContext context);

// "isolation" (one of the five method names; other words are ignored), "isolation_env" and
// "isolation_flag" (each also picks its method unless "isolation" was given).
void applyIsolation(PlatformManifest& manifest, const ToolArgs& args);

} // namespace PlatformTools

} // namespace lirm
