#include "App/MCP/FolderArgument.hpp"

#include "App/Model/ServiceError.hpp"
#include "LirmCore/Support/Paths.hpp"

namespace lirm::FolderArgument {

std::string absolute(std::string_view text, std::string_view argument) {
    if (!text.starts_with('/') && text != "~" && !text.starts_with("~/")) {
        throw ServiceError::invalid(std::string(argument) + " must be an absolute path or begin with ~/.");
    }
    // The base is never used: the path is absolute once "~" is expanded.
    return LirmPaths::absolute(text, "/");
}

} // namespace lirm::FolderArgument
