#pragma once
// The request test hub, named as the accounts page's models read it.
#include "App/Requests/RequestTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lirm::test {

class AccountsPageHubTest : public RequestHubTest {
protected:
    AppServices& services() { return hub(); }

    std::optional<std::string> banner() { return services().model().banner(); }

    std::vector<std::string>& log = logLines;
};

} // namespace lirm::test
