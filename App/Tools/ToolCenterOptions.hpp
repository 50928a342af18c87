#pragma once
// What the tool center is built from; whatever is left empty is the application's own.
#include "LirmCore/Tools/LatestSource.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class ApprovalClock;

struct ToolCenterOptions {
    // Empty: the built-in catalog (ToolCatalog::all()).
    std::optional<std::vector<ToolEntry>> catalog;
    // The package sources' public hosts unless replaced.
    LatestBases latestBases;
    // The most one newest-version request may take, from its start to its last byte.
    std::chrono::milliseconds requestTimeout{20'000};
    // How many version probes of one refreshTools run at once; at least 1.
    int probeLimit = 6;
    // Empty: the system clock, whose timers count suspended time. Times the tool watch and
    // stamps lastChecked.
    std::shared_ptr<ApprovalClock> clock;
    // Empty: the user's own login shell (LoginShell::userShell()). A silent update runs as
    // <shell> -l -c <command>.
    std::string shell;
};

} // namespace lirm
