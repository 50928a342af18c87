#pragma once
// Where the helper itself lies, and what lies beside it in the installed tree
// (<prefix>/libexec/lirm/lirm beside <prefix>/bin/lirm-app).
#include <filesystem>

namespace lirm::HelperLocation {

// The helper's own executable, from /proc/self/exe; empty when that cannot be read.
std::filesystem::path executable();

// The application to start when it is not running: $LIRM_APP when set and not
// empty (tests point it at a stand-in), else <helper folder>/../../bin/lirm-app.
std::filesystem::path application();

} // namespace lirm::HelperLocation
