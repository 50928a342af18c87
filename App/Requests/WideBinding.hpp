#pragma once
// A binding an AI agent makes that reaches every folder of the user's: the global
// binding, or a folder binding of "/", of the home folder or of any folder above it,
// which the folder chain applies to every command below it just as the global binding
// applies everywhere. Such a binding waits for the user's approval, whichever way the
// agent saves it (the MCP binding tool, the helper's bind).
//
// A folder is compared both as given in standard form and by its real path (symbolic
// links followed), against the home folder in both forms, so a link to "/", "~/..",
// "/./" or a trailing "/" are the same folder.
//
// Main thread only.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/FolderConfig.hpp"

#include <QCoro/QCoroTask>
#include <string>
#include <string_view>

namespace lirm {

class AppServices;

namespace WideBinding {

// Whether the absolute folder is "/", the home folder or a folder above it; "global"
// is wide too. Reads the file system for real paths; never throws.
bool isWide(std::string_view folder);

// Asks the user before the binding of a wide target ("global" or such a folder) changes
// to this configuration, through ToolApproval: title "Change the global binding" with
// reason "Every folder without a binding of its own will use these settings:", or
// "Change the binding of <folder with ~>" with reason "Every folder in <folder with ~>,
// your home folder included, will use these settings unless a folder has a binding of
// its own:", then the configuration's text form one escaped line each. Throws
// ServiceError::denied when not approved (ToolApproval writes the entry).
QCoro::Task<void> approve(AppServices& hub, std::string target, FolderConfig config, RequestContext context);

} // namespace WideBinding

} // namespace lirm
