#pragma once
// The request test hub over a vault whose writes and removals can be made to fail, with
// the hub's log lines kept, and a switch that makes every save of a variable set fail as
// a full disk would.
#include "App/Requests/RequestTestSupport.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lirm::test {

class FlakyVault final : public Vault {
public:
    std::optional<std::string> read(std::string_view key) const override { return inner.read(key); }
    void write(std::string_view key, std::string_view value) override {
        if (failWrites) {
            throw std::runtime_error("The keyring is locked.");
        }
        inner.write(key, value);
    }
    void remove(std::string_view key) override {
        if (failRemovals) {
            throw std::runtime_error("The keyring is locked.");
        }
        inner.remove(key);
    }

    bool failWrites = false;
    bool failRemovals = false;
    MemoryVault inner;
};

class VariablesHubTest : public RequestHubTest {
protected:
    VariablesHubTest() { hubVault = flaky; }

    AppServices& services() { return hub(); }

    std::optional<VarSet> storedSet(const std::string& id) {
        for (const VarSet& set : store->varsets()) {
            if (set.id == id) {
                return set;
            }
        }
        return std::nullopt;
    }

    void breakVarSetWrites() {
        RawDatabase raw(home.path() / "lirm.sqlite");
        for (const char* when : {"UPDATE", "INSERT", "DELETE"}) {
            raw.exec(std::string("CREATE TRIGGER no_") + when + " BEFORE " + when +
                     " ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
        }
    }

    std::shared_ptr<FlakyVault> flaky = std::make_shared<FlakyVault>();
    std::vector<std::string>& log = logLines;
};

} // namespace lirm::test
