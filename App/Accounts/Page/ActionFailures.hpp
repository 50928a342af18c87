#pragma once
// How the accounts page's parts report a failed action: "action failed: <why>" at WARN
// in the log and <why> in the window's banner. The banner a part set stays until that
// part's next action starts, which takes it down again, so an old error never stands
// beside the result of a new action; a banner something else has put up since stays.
//
// Main thread only.
#include <optional>
#include <string>

namespace lirm {

class AppServices;

class ActionFailures {
public:
    // A new action starts: this part's last error leaves the banner.
    void begin(AppServices& hub);
    void fail(AppServices& hub, const std::string& description);

private:
    std::optional<std::string> shown_;
};

} // namespace lirm
