#pragma once
// The agents' tools over known folders: every known folder with its own settings and
// the global binding (folders_list); what one folder resolves to, with hints about
// likely mistakes and the last commands run in or below it (folder_context); and
// forgetting one folder's application-side settings without touching its files
// (folder_forget). Secret values are never shown: a secret variable reads "(secret)".
//
// Folder arguments must be absolute or begin with "~/" (FolderArgument); paths in the
// answers are shown with "~".
//
// folder_forget writes one "folder.forget" activity entry (caller ai, the agent's
// name) per folder forgotten; a folder that is neither known nor bound is
// ServiceError::notFound "folder <path with ~> in Lirm" and changes nothing.
//
// Main thread only; nothing here suspends.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <string_view>

namespace lirm {

class AppServices;

namespace FolderTools {

inline constexpr int defaultHistory = 10;
inline constexpr std::string_view noSettingsHint =
    "This folder has no settings of its own; tools use the global default. Use binding_set to pick accounts.";
inline constexpr std::string_view forgetNote =
    "Its settings are removed from Lirm. Files in the folder were not touched.";

// {"global": {"accounts", "varsets"}, "folders": [...]}; never fails.
JSONValue foldersList(AppServices& hub, const ToolArgs& args, const RequestContext& context);

// The folder from "folder", else "cwd" (required); "history" counts the recent
// commands (default 10, a negative count none).
JSONValue folderContext(AppServices& hub, const ToolArgs& args, const RequestContext& context);

// {"forgotten", "note"} for the required "folder".
JSONValue toolFolderForget(AppServices& hub, const ToolArgs& args, const RequestContext& context);

} // namespace FolderTools

} // namespace lirm
