// One `status` answer as the main thread makes it, with 2,000 remembered folders,
// each bound in the application to one of three accounts of "gh", and 500 more
// without a binding (nor a `.lirm.toml`). Every account lists the folders that use
// it, so a status reads what every folder chooses. Target: <= 0.3 ms per status.
// - BM_Status: the answer as built for the helper (StatusAnswers::statusJSON).
// - BM_StatusAfterABindingChanged: the same after one folder's binding changed, so
//   that what the bindings choose is looked at afresh.
#include "bench/TempFolder.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Requests/StatusAnswers.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

using namespace lirm;

namespace {

// Times how fast the application answers a status request over a store filled with many folders.
// The benchmarks share one Fixture, built on first use: a temporary home, a database on disk,
// three accounts, the folders with their bindings, and an AppServices hub reading that database.
// BM_Status counts the listed folders afterwards, so a fast but incomplete answer fails instead of
// passing as a good time. BM_StatusAfterABindingChanged rewrites the binding of project-0 between
// answers and leaves it rewritten in the shared fixture.
constexpr int boundFolders = 2'000;
constexpr int plainFolders = 500;

using bench::TempFolder;

// The order both spaces the creation times and marks the first account: "work" (0) is created at
// 12:00 and gets true from order == 0, "client" (2) is created at 14:00 and gets false. The id is
// "acc-" plus the name, which BM_UsageOfOneAccount relies on when it looks up "acc-work".
Account account(const std::string& name, int order) {
    const Date created = JSONCoding::parseDate("2025-03-01T12:00:00Z") + std::chrono::hours(order);
    return Account{"acc-" + name,
                   "gh",
                   name,
                   std::nullopt,
                   {},
                   name + "@example.com",
                   {},
                   true,
                   order == 0,
                   "/config/" + name,
                   Policy{ApproveMode::risky, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::verified,
                   created,
                   std::nullopt};
}

struct Fixture {
    Fixture() {
        // The environment is set before the store and the hub are made, so code that looks up HOME
        // or LIRM_HOME from here on lands in the temporary folder. The members folder and defaults
        // exist already, as they are built before this body runs.
        setenv("HOME", folder.path.c_str(), 1);
        setenv("LIRM_HOME", (folder.path / "support").c_str(), 1);
        auto store = std::make_shared<Store>(Store::init((folder.path / "lirm.sqlite").string()));
        store->savePlatform(Platform{PlatformManifest("gh", "GitHub CLI"), false,
                                     JSONCoding::parseDate("2025-03-01T12:00:00Z")});
        const std::string names[] = {"work", "personal", "client"};
        for (int i = 0; i < 3; ++i) {
            store->saveAccount(account(names[i], i));
        }
        for (int i = 0; i < boundFolders + plainFolders; ++i) {
            const std::filesystem::path made = folder.path / "src" / ("project-" + std::to_string(i));
            std::filesystem::create_directories(made);
            // Folders 0 to 1,999 get a binding, folders 2,000 to 2,499 none. i % 3 deals the
            // accounts out in turn: project-0 goes to work, project-1 to personal, project-2 to
            // client, which makes 667, 667 and 666 folders.
            if (i < boundFolders) {
                store->saveFolderBinding(made.string(),
                                         FolderConfig(true, {{"gh", names[i % 3]}}, {}, {}, std::nullopt));
            }
            store->addFolder(made.string());
        }
        AppServices::Options options;
        options.store = store;
        options.vault = std::make_shared<MemoryVault>();
        // The hub receives a plain pointer to a member of this fixture, so defaults has to outlive
        // it; the order of the members below sees to that.
        options.defaults = &defaults;
        options.log = [](std::string_view, std::string_view) {};
        hub = std::make_unique<AppServices>(std::move(options));
        hub->model().reload();
    }

    // The order of these members matters. The path of defaults is made from folder, so folder
    // comes first; hub comes last, so it is destroyed first, while defaults and the directory
    // still exist.
    TempFolder folder;
    UserDefaults defaults{folder.path / "defaults.json"};
    std::unique_ptr<AppServices> hub;
};

// The static is built on the first call and then shared, so the 2,500 directories are not made
// again each time the library calls a benchmark function. Callers fetch it before their timing
// loop, which keeps the building out of the measurement.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Adds up the used_in entries of each account on each platform. A value that is not an array
// counts as empty, so an incomplete answer gives a lower sum rather than a crash here; the full
// one gives 667 + 667 + 666 = 2,000.
std::size_t usedIn(const JSONValue& status) {
    std::size_t count = 0;
    for (const JSONValue& platform : status["platforms"]->arrayValue().value_or(JSONValue::Array{})) {
        for (const JSONValue& entry : platform["accounts"]->arrayValue().value_or(JSONValue::Array{})) {
            count += entry["used_in"]->arrayValue().value_or(JSONValue::Array{}).size();
        }
    }
    return count;
}

void BM_Status(benchmark::State& state) {
    Fixture& made = fixture();
    std::size_t places = 0;
    for (auto _ : state) {
        const JSONValue status = StatusAnswers::statusJSON(*made.hub);
        benchmark::DoNotOptimize(status);
        // Counting walks the whole answer, so the clock is stopped for it.
        state.PauseTiming();
        places = usedIn(status);
        state.ResumeTiming();
    }
    // Checks the count of the last iteration. The plain folders must not appear in it, so the
    // expected number is boundFolders and not 2,500.
    if (places != boundFolders) {
        state.SkipWithError("the status does not list every bound folder");
    }
    state.counters["folders"] = static_cast<double>(places);
}

void BM_UsageOfOneAccount(benchmark::State& state) {
    Fixture& made = fixture();
    // The account is copied out of the model before timing starts, so the lookup is not measured,
    // just the usage of this one account.
    const Account account = *made.hub->model().account("acc-work");
    for (auto _ : state) {
        benchmark::DoNotOptimize(AccountUsage::usage(*made.hub, account));
    }
}

void BM_StatusAfterABindingChanged(benchmark::State& state) {
    Fixture& made = fixture();
    const std::string changed = (made.folder.path / "src/project-0").string();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // ++round is odd on the first pass, so personal is written first, then work, then personal
        // again. Within a run each write thus differs from the one before; writing the same
        // account twice would change nothing for the status to look at afresh. The write happens
        // with the clock stopped.
        FolderConfigLoader::write(
            FolderConfig(true, {{"gh", ++round % 2 ? "personal" : "work"}}, {}, {}, std::nullopt), changed);
        state.ResumeTiming();
        const JSONValue status = StatusAnswers::statusJSON(*made.hub);
        benchmark::DoNotOptimize(status);
    }
}

} // namespace

BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsageOfOneAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusAfterABindingChanged)->Unit(benchmark::kMicrosecond);

// A main of its own instead of the library's, because the Qt application object has to exist
// before the first benchmark builds the fixture and its hub.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
