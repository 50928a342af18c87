// The agents' activity search over a full log (5,000 rows in a SQLite file), as the
// audit_list tool runs it on the main thread: the store read, the filters and the
// encoding of the entries returned. Target: <= 30 ms for each search.
// - BM_AuditListNewest: no filter, the default limit of 50.
// - BM_AuditListAccountInFolder: an account and a folder that match one row in 40, limit 500.
// - BM_AuditListNothingMatches: an agent no row has, so all 5,000 rows are tested.
#include "bench/TempFolder.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/MCP/ActivityTools.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

using namespace lirm;

namespace {

using bench::TempFolder;

AuditEntry entry(long long n) {
    AuditEntry made;
    made.id = "7c9e6679-7425-40de-944b-e07fc1f9" + std::to_string(100000 + n);
    made.time = std::chrono::system_clock::now() - std::chrono::seconds(5000 - n);
    made.caller = n % 3 == 0 ? Caller::ai : Caller::shim;
    made.action = n % 7 == 0 ? "var.set" : "exec";
    made.command = "wrangler deploy --env production";
    made.cwd = "/home/user/src/project-" + std::to_string(n % 40) + "/web";
    made.accounts = {"cloudflare/work" + std::to_string(n % 4)};
    made.credentials = {"cloudflare/work" + std::to_string(n % 4) + ":full"};
    made.decision = "allowed";
    made.exitCode = static_cast<int>(n % 5 == 0);
    made.agent = "Claude Code";
    return made;
}

struct Fixture {
    Fixture() {
        setenv("HOME", folder.path.c_str(), 1);
        setenv("LIRM_HOME", (folder.path / "support").c_str(), 1);
        auto store = std::make_shared<Store>(Store::init((folder.path / "lirm.sqlite").string()));
        for (long long n = 0; n < Store::auditCapacity; ++n) {
            store->appendAudit(entry(n));
        }
        AppServices::Options options;
        options.store = store;
        options.vault = std::make_shared<MemoryVault>();
        options.defaults = &defaults;
        options.log = [](std::string_view, std::string_view) {};
        hub = std::make_unique<AppServices>(std::move(options));
        hub->model().reload();
    }

    TempFolder folder;
    UserDefaults defaults{folder.path / "defaults.json"};
    std::unique_ptr<AppServices> hub;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void search(benchmark::State& state, const char* json) {
    Fixture& made = fixture();
    const ToolArgs args{JSONValue::parse(json)};
    long long count = 0;
    for (auto _ : state) {
        const JSONValue result = ActivityTools::auditList(*made.hub, args, RequestContext{});
        count = result["count"]->intValue().value_or(-1);
        benchmark::DoNotOptimize(count);
    }
    state.counters["entries"] = static_cast<double>(count);
}

void BM_AuditListNewest(benchmark::State& state) {
    search(state, "{}");
}
void BM_AuditListAccountInFolder(benchmark::State& state) {
    search(state, R"({"account":"cloudflare/work1","folder":"/home/user/src/project-9","limit":500})");
}
void BM_AuditListNothingMatches(benchmark::State& state) {
    search(state, R"({"agent":"nobody"})");
}

} // namespace

BENCHMARK(BM_AuditListNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditListAccountInFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditListNothingMatches)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
