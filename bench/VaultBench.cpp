// Keyring reads through libsecret over the session bus, as medians of repeated
// runs: a value the vault keeps (on the keyring's signals' word where it is seen
// to announce its changes, else one round trip to confirm it), a value just
// written (search and secret transfer), five keys in one readMany, a
// confirmation followed by readKept of one and of five kept keys, the same with
// the confirmation a helper request takes first (confirmKeptAtOnce, falling back
// to confirmKept), and readKept alone on a confirmation that still holds (memory
// only). It needs a
// Secret Service: `make bench` runs it under scripts/with-keyring; without a
// session bus or a usable keyring it prints a note and measures nothing.
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lirm;

// Measures how long reading secrets from the desktop keyring takes along several paths, from a
// full fetch to a lookup in memory. It first stores one key and five more, all with the same
// random value, which also shows whether the keyring can be used at all. The benchmarks are then
// registered as lambdas that refer to these locals, and they run only at RunSpecifiedBenchmarks,
// so the vault, the keys and the value must stay alive until then. Each benchmark compares what it
// reads with the stored value and reports an error on a mismatch. At the end the stored items are
// removed, also when a run was broken off by a VaultError.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Covers both an unset and an empty variable. Skipping returns 0, so a machine without a
    // session bus does not count as a failed run.
    if (!bus || !*bus) {
        std::puts("VaultBench: no D-Bus session bus, so no Secret Service; skipped "
                  "(run it under scripts/with-keyring)");
        return 0;
    }

    // A service of its own, so no real item is read or left behind.
    KeychainVault vault("dev.lirm.Lirm.bench." + Hashing::randomHex(8));
    const std::string key = "cred:" + Hashing::uuid();
    const std::string value = "bench-token-" + Hashing::randomHex(20);
    std::vector<std::string> keys;
    for (int i = 0; i < 5; ++i) {
        // The index makes the end of each key readable, K0 to K4; the random part already makes
        // them differ.
        keys.push_back("var:" + Hashing::uuid() + ":K" + std::to_string(i));
    }
    // These writes are setup and test in one: a missing service or a locked keyring that raises
    // VaultError shows here, before a benchmark is registered, and ends the program as skipped
    // with 0.
    try {
        vault.write(key, value);
        for (const std::string& k : keys) {
            vault.write(k, value);
        }
    } catch (const VaultError& error) {
        std::printf("VaultBench: the keyring is not usable (%s); skipped\n", error.what());
        return 0;
    }

    // Registering only stores the lambda. Each benchmark is repeated ten times and only the
    // aggregates over the repetitions, the median among them, are printed, because single runs
    // over the bus scatter.
    benchmark::RegisterBenchmark("BM_KeychainVaultRead",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         auto read = vault.read(key);
                                         if (read != value) {
                                             state.SkipWithError("the read did not return the stored value");
                                             // SkipWithError marks the run as failed but does not
                                             // leave a range-based loop, so the break is needed
                                             // here and in the loops below.
                                             break;
                                         }
                                         benchmark::DoNotOptimize(read);
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);

    benchmark::RegisterBenchmark("BM_KeychainVaultReadAfterWrite",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         // The write goes to the keyring too, so it is kept off
                                         // the clock and the time is that of the read alone. It
                                         // stores the same value again, so the check below and the
                                         // other benchmarks still hold.
                                         state.PauseTiming();
                                         vault.write(key, value); // drops the kept value
                                         state.ResumeTiming();
                                         auto read = vault.read(key);
                                         if (read != value) {
                                             state.SkipWithError("the read did not return the stored value");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(read);
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);

    benchmark::RegisterBenchmark("BM_KeychainVaultReadManyFive",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                         auto read = vault.readMany(keys);
                                         // The size is compared first, so back() is never called
                                         // on an empty list. All five keys hold the same value,
                                         // which is why one comparison with value is enough for
                                         // the last of them.
                                         if (read.size() != keys.size() || read.back() != value) {
                                             state.SkipWithError("readMany did not return the stored values");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(read);
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);

    // The keys are read once first, so the values are kept when timing starts.
    const auto confirmAndReadKept = [&](const std::vector<std::string>& wanted) {
        // wanted is captured by copy, while vault and value are captured by reference. The caller
        // may pass a temporary, as {key} below does, and that is gone long before the benchmark
        // runs; the vault and the value live in main until the end.
        return [&vault, &value, wanted](benchmark::State& state) {
            (void)vault.readMany(wanted);
            for (auto _ : state) {
                // A new confirmation is taken in each iteration, so its cost is part of the time.
                // The ticket stays in a local because readKept receives only a plain pointer from
                // it.
                const auto ticket = vault.confirmKept();
                auto kept = vault.readKept(wanted, ticket.get());
                // An empty result means readKept did not answer from the kept values. That ends
                // the run as an error rather than falling back to a full read, which would mix a
                // different path into the figure.
                if (!kept || kept->back() != value) {
                    state.SkipWithError("readKept did not answer the kept values");
                    break;
                }
                benchmark::DoNotOptimize(kept);
            }
        };
    };
    // The braces make a list of one key, so this and the next benchmark run the same code for one
    // and for five keys, and the difference between them is the cost of the four extra keys.
    benchmark::RegisterBenchmark("BM_KeychainVaultConfirmAndReadKeptOne", confirmAndReadKept({key}))
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_KeychainVaultConfirmAndReadKeptFive", confirmAndReadKept(keys))
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);

    benchmark::RegisterBenchmark("BM_KeychainVaultConfirmAtOnceAndReadKeptOne",
                                 [&](benchmark::State& state) {
                                     const std::vector<std::string> wanted = {key};
                                     (void)vault.readMany(wanted);
                                     for (auto _ : state) {
                                         // Tries the quick confirmation first and takes the
                                         // ordinary one if there is none, so the figure includes
                                         // the fallback whenever it was needed.
                                         auto ticket = vault.confirmKeptAtOnce();
                                         if (!ticket) {
                                             ticket = vault.confirmKept();
                                         }
                                         // After the fallback the ticket is filled in either case,
                                         // so it can be dereferenced here: the arrow opens the
                                         // optional and get() takes the plain pointer out of the
                                         // ticket inside.
                                         auto kept = vault.readKept(wanted, ticket->get());
                                         if (!kept || kept->front() != value) {
                                             state.SkipWithError("readKept did not answer the kept value");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(kept);
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);

    benchmark::RegisterBenchmark("BM_KeychainVaultReadKeptAlone",
                                 [&](benchmark::State& state) {
                                     (void)vault.read(key);
                                     // One confirmation is taken before the loop and used for all
                                     // iterations, unlike in the benchmarks above, so the bus
                                     // traffic stays outside the timing. Should it stop holding
                                     // during the run, readKept gives no answer and the check
                                     // below reports that.
                                     const auto ticket = vault.confirmKept();
                                     const std::vector<std::string> wanted = {key};
                                     for (auto _ : state) {
                                         auto kept = vault.readKept(wanted, ticket.get());
                                         if (!kept || kept->front() != value) {
                                             state.SkipWithError("readKept did not answer the kept value");
                                             break;
                                         }
                                         benchmark::DoNotOptimize(kept);
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);

    // A VaultError thrown inside a benchmark ends the remaining ones and sets the exit status to
    // 1, but it is caught here so that the clean-up below still runs.
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const VaultError& error) {
        std::printf("VaultBench: %s\n", error.what());
        status = 1;
    }
    // Has its own try block, so a removal that fails is only printed and the exit status keeps
    // telling how the measuring went.
    try {
        vault.remove(key);
        for (const std::string& k : keys) {
            vault.remove(k);
        }
    } catch (const VaultError& error) {
        std::printf("VaultBench: could not remove the bench item (%s)\n", error.what());
    }
    benchmark::Shutdown();
    return status;
}
