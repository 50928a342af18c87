#pragma once
// The scenery of the platform tests: the login tests' hub (real terminal tabs that stay open,
// a SQLite store in a temporary support folder) with the user's zsh set up by
// InstallProbeScenery, so the install probes and the install tabs meet the npm and brew
// stand-ins the test provides.
#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "LirmCore/Tools/InstallProbeScenery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lirm::test {

class PlatformHubTest : public LoginHubTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/bin/zsh")) {
            GTEST_SKIP() << "no zsh";
        }
    }

    // A platform of the test's own, stored as the user would have added it.
    PlatformManifest toolManifest(std::optional<std::string> install, std::string binary = "lirmfoo") {
        PlatformManifest manifest("foo-cli", "Foo CLI", std::vector<std::string>{binary});
        manifest.install = std::move(install);
        return manifest;
    }

    Job* install(const std::string& id, PlatformOperations::Confirm confirm = {}) {
        return finish(PlatformOperations::installPlatform(hub(), id, Caller::user, {}, std::move(confirm)));
    }

    InstallProbeScenery scenery{home};
};

} // namespace lirm::test
