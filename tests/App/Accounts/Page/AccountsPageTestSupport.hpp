#pragma once
// The request test hub with its log lines kept, for the accounts page's models.
#include "App/Requests/RequestTestSupport.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lirm::test {

class AccountsPageHubTest : public RequestHubTest {
protected:
    // Built on first use, after the test has seeded what it needs.
    AppServices& services() {
        if (!services_) {
            AppServices::Options options;
            options.store = store;
            options.vault = vault;
            options.defaults = &defaults;
            options.ownerAuth = ownerAuth;
            options.clock = clock;
            options.connectivity = connectivity;
            options.sleepDetector = sleepDetector;
            options.notifier = notifier;
            options.loginClock = loginClock;
            options.log = [this](std::string_view level, std::string_view message) {
                log.push_back(std::string(level) + " " + std::string(message));
            };
            services_ = std::make_unique<AppServices>(std::move(options));
            services_->model().reload();
        }
        return *services_;
    }

    std::optional<std::string> banner() { return services().model().banner(); }

    std::vector<std::string> log;

private:
    std::unique_ptr<AppServices> services_;
};

} // namespace lirm::test
