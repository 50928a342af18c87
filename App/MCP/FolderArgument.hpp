#pragma once
// A folder an AI agent names in a tool call. The application's own working folder
// means nothing to the agent, so only an absolute path, "~" or a path beginning "~/"
// is taken; the result is absolute and in standard form. Anything else throws
// ServiceError::invalid "<argument> must be an absolute path or begin with ~/.".
// Pure; any thread.
#include <string>
#include <string_view>

namespace lirm::FolderArgument {

std::string absolute(std::string_view text, std::string_view argument);

} // namespace lirm::FolderArgument
