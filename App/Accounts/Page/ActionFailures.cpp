/*
 * Remembers the last error it put in the banner and clears the banner only while it still shows
 * that text.
 */
#include "App/Accounts/Page/ActionFailures.hpp"

#include "App/Model/AppServices.hpp"

namespace lirm {

void ActionFailures::begin(AppServices& hub) {
    if (shown_ && hub.model().banner() == shown_) {
        hub.model().setBanner(std::nullopt);
    }
    shown_.reset();
}

void ActionFailures::fail(AppServices& hub, const std::string& description) {
    hub.reportFailure(description);
    shown_ = description;
}

} // namespace lirm
