#pragma once
// What the shim folder and the start files hold, as last read.
//
// JSON: {"aliases", "directory", "inCurrentPATH", "installed", "readOnly",
// "shims"}: all six written; "readOnly" may be missing on reading (an empty
// list), the others are required. fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <string>
#include <vector>

namespace lirm {

struct ShimStatus {
    // The shim folder's path.
    std::string directory;
    // A start file holds the PATH line (~/.zshenv, or ~/.bashrc for bash).
    bool installed = false;
    // The application's own PATH lists the shim folder, exactly as written.
    bool inCurrentPATH = false;
    // Marked shims without an account, sorted; the helper shim is not listed.
    std::vector<std::string> shims;
    // Marked shims with an account: name -> the reference they run with.
    std::map<std::string, std::string> aliases;
    // One line for each start file the user made read-only, which Lirm leaves
    // unchanged: "<path with ~> is read-only; Lirm leaves it unchanged.".
    std::vector<std::string> readOnly;

    bool operator==(const ShimStatus&) const = default;

    Json toJSON() const;
    static ShimStatus fromJSON(const Json& json);
};

} // namespace lirm
