// One keyring read through libsecret (search, unlock check and secret transfer
// over the session bus), reported as the median of repeated runs. It needs a
// Secret Service: `make bench` runs it under scripts/with-keyring; without a
// session bus or a usable keyring it prints a note and measures nothing.
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace lirm;

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        std::puts("VaultBench: no D-Bus session bus, so no Secret Service; skipped "
                  "(run it under scripts/with-keyring)");
        return 0;
    }

    // A service of its own, so no real item is read or left behind.
    KeychainVault vault("dev.lirm.Lirm.bench." + Hashing::randomHex(8));
    const std::string key = "cred:" + Hashing::uuid();
    const std::string value = "bench-token-" + Hashing::randomHex(20);
    try {
        vault.write(key, value);
    } catch (const VaultError& error) {
        std::printf("VaultBench: the keyring is not usable (%s); skipped\n", error.what());
        return 0;
    }

    benchmark::RegisterBenchmark("BM_KeychainVaultRead",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) {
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

    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const VaultError& error) {
        std::printf("VaultBench: %s\n", error.what());
        status = 1;
    }
    try {
        vault.remove(key);
    } catch (const VaultError& error) {
        std::printf("VaultBench: could not remove the bench item (%s)\n", error.what());
    }
    benchmark::Shutdown();
    return status;
}
