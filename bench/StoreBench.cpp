// The store on a real file in a temporary folder.
// - BM_AppendAudit: one activity entry appended to a full log (5,000 rows), the trim
//   included. Target: median <= 50 us (counter p50_us).
// - BM_LoadWindow: everything the window loads after a change: 500 accounts with one
//   credential each, 200 variable sets, 12 platforms, 100 folders, the global binding
//   and the newest 300 of 5,000 activity entries. Target: <= 20 ms.
#include "bench/TempFolder.hpp"
#include "LirmCore/Store/Store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lirm;

namespace {

using bench::TempFolder;

// Measures writing to and reading from a database file with made-up but repeatable rows. The
// helpers derive each row from its number, counting times from this one date, so two runs store
// the same data and rows refer to each other by matching numbers. Each benchmark makes its own
// folder and store, fills them before its loop and shares no rows with the other. BM_AppendAudit
// takes its own time for each append to get percentiles, while BM_LoadWindow leaves the timing to
// the library.
const Date base = JSONCoding::parseDate("2025-03-01T12:00:00Z");

// Adding 100000 keeps the number in the id at six digits up to n = 899,999, so ids differ but have
// equal length: entry 7 ends in 100007, entry 5,000 in 105000. Times rise by one second per entry,
// so a higher n is a newer entry, and the folders repeat after 40.
AuditEntry entry(long long n) {
    return AuditEntry{"7c9e6679-7425-40de-944b-e07fc1f9" + std::to_string(100000 + n),
                      base + std::chrono::seconds(n),
                      Caller::ai,
                      "exec",
                      "wrangler deploy --env production",
                      "/home/user/src/project-" + std::to_string(n % 40),
                      {"cloudflare/work"},
                      {"cloudflare/work:full"},
                      std::nullopt,
                      "allowed",
                      0,
                      std::nullopt,
                      "Claude Code"};
}

// n % 12 spreads the accounts over the platforms BM_LoadWindow saves: with 500 accounts,
// platform-0 to platform-7 get 42 each and platform-8 to platform-11 get 41. The id "acc-" plus n
// is what the credentials there refer to.
Account account(int n) {
    return Account{"acc-" + std::to_string(n),
                   "platform-" + std::to_string(n % 12),
                   "account-" + std::to_string(n),
                   std::nullopt,
                   {"nick-" + std::to_string(n)},
                   "user" + std::to_string(n) + "@example.com",
                   {{"git_email", "user@example.com"}, {"git_name", "User"}},
                   true,
                   n % 12 == 0,
                   "/home/user/.local/share/Lirm/accounts/p/acc-" + std::to_string(n),
                   Policy{ApproveMode::risky, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::verified,
                   base + std::chrono::minutes(n),
                   base};
}

// Each set gets six variables with different keys, so no upsert replaces an earlier one. k % 3 ==
// 0 makes KEY_0 and KEY_3 secrets and the other four plain configuration.
VarSet varset(int n) {
    VarSet set{"set-" + std::to_string(n), "Set " + std::to_string(n), {}, {}, base};
    for (int k = 0; k < 6; ++k) {
        set.upsert(Var("KEY_" + std::to_string(k), k % 3 == 0 ? VarKind::secret : VarKind::config,
                       "https://example.com/value/" + std::to_string(k)));
    }
    return set;
}

// Appends entries 0 to count - 1, oldest first, one call at a time. A caller that goes on
// appending has to start at count to keep ids unique and times rising.
void fillLog(Store& store, long long count) {
    for (long long n = 0; n < count; ++n) {
        store.appendAudit(entry(n));
    }
}

void BM_AppendAudit(benchmark::State& state) {
    // The folder is declared before the store, so the store is destroyed first and its directory
    // removed after that.
    TempFolder folder;
    Store store = Store::init((folder.path / "lirm.sqlite").string());
    // The log is filled up to its capacity before timing, so that the first timed append already
    // has an old row to trim. Numbering then goes on where fillLog stopped.
    fillLog(store, Store::auditCapacity);
    long long next = Store::auditCapacity;
    std::vector<double> micros;
    // Room for 65,536 samples up front. A longer run still works, and since the elapsed time is
    // computed before push_back can grow the vector, a growth never lands in a sample.
    micros.reserve(1 << 16);
    for (auto _ : state) {
        // The entry is built before the clock is read, so its string work is left out of the
        // percentiles, though the library's own time per iteration includes it.
        const AuditEntry e = entry(next++);
        const auto start = std::chrono::steady_clock::now();
        store.appendAudit(e);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Picks from the sorted samples by index: of 1,000 samples, number 500 is the median and
    // number 990 the 99th percentile. Both indexes stay below the size for any non-empty list, and
    // an empty one reports 0.
    state.counters["p50_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
    state.counters["p99_us"] = micros.empty() ? 0 : micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_AppendAudit)->Unit(benchmark::kMicrosecond);

void BM_LoadWindow(benchmark::State& state) {
    TempFolder folder;
    Store store = Store::init((folder.path / "lirm.sqlite").string());
    for (int n = 0; n < 12; ++n) {
        store.savePlatform(
            Platform{PlatformManifest("platform-" + std::to_string(n), "Platform " + std::to_string(n),
                                      std::vector<std::string>{"cli" + std::to_string(n)}),
                     true, base});
    }
    for (int n = 0; n < 500; ++n) {
        store.saveAccount(account(n));
        // One credential for the account saved just before, tied to it by the same "acc-" id.
        store.saveCredential(Credential{"cred-" + std::to_string(n), "acc-" + std::to_string(n), "full",
                                        "token", "0123456789abcdef", std::nullopt,
                                        base + std::chrono::minutes(n), std::nullopt});
    }
    for (int n = 0; n < 200; ++n) {
        store.saveVarSet(varset(n));
    }
    for (int n = 0; n < 100; ++n) {
        store.addFolder("/home/user/src/project-" + std::to_string(n));
    }
    // Names rows that exist: account 1 is "account-1" on platform 1 % 12 = 1, and varset(1) is
    // called "Set 1".
    store.saveGlobalBinding(FolderConfig(true, {{"platform-1", "account-1"}}, {"Set 1"}, {}, std::nullopt));
    fillLog(store, Store::auditCapacity);

    for (auto _ : state) {
        // The results live until the end of the iteration, so the time covers freeing them as well
        // as loading them.
        auto platforms = store.platforms();
        auto accounts = store.accounts();
        auto credentials = store.credentials();
        auto varsets = store.varsets();
        auto folders = store.folders();
        auto global = store.globalBinding();
        auto audit = store.audit(300);
        benchmark::DoNotOptimize(platforms);
        benchmark::DoNotOptimize(accounts);
        benchmark::DoNotOptimize(credentials);
        benchmark::DoNotOptimize(varsets);
        benchmark::DoNotOptimize(folders);
        benchmark::DoNotOptimize(global);
        benchmark::DoNotOptimize(audit);
    }
}
BENCHMARK(BM_LoadWindow)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
