// The decision core for one command, as exec preparation runs it: the folder layers of
// a working folder 15 levels deep with three real `.lirm.toml` files on the way, the
// default layer and the resolution over 20 platforms, 300 accounts and 50 variable sets
// of 30 variables (without the trace, which exec preparation never reads), the resolved
// accounts taken out of the resolution, the policy decision for every one of them, and
// the injection plan with its secrets read from a MemoryVault. Target: at most 100 µs
// median.
//
// As in the running application, every walk after the first answers the folders
// without a file from the folder watch, and stats only the three files.
//
// The application model (accounts, credentials, manifests) exists before a request
// comes in as one shared snapshot, so it is built once, outside the measured loop. As
// in the application, the plan's secrets are fetched in one vault call first.
#include "LirmCore/Inject/Injector.hpp"
#include "LirmCore/Policy/PolicyEngine.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/Resolver.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

constexpr int platformCount = 20;
constexpr int accountsPerPlatform = 15; // 300 accounts
constexpr int setCount = 50;
constexpr int varsPerSet = 30;
constexpr int depth = 15;

std::string platformName(int p) {
    return "cli" + std::to_string(p);
}

struct World {
    fs::path root;
    std::string cwd;
    std::vector<Account> accounts;
    std::vector<VarSet> sets;
    std::vector<Credential> credentials;
    std::map<std::string, PlatformManifest> manifests;
    MemoryVault vault;
};

void build(World& world) {
    char pattern[] = "/tmp/lirm-resolve-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    world.root = pattern;

    for (int p = 0; p < platformCount; ++p) {
        const std::string name = platformName(p);
        PlatformManifest manifest(name);
        manifest.env = {{"token", "CLI" + std::to_string(p) + "_TOKEN"},
                        {"email", "CLI" + std::to_string(p) + "_EMAIL"}};
        manifest.isolation = Isolation{IsolationMethod::env, "CLI" + std::to_string(p) + "_CONFIG_DIR",
                                       std::nullopt, std::nullopt};
        manifest.risky = {"wipe", "db reset"};
        world.manifests.emplace(name, manifest);
        for (int a = 0; a < accountsPerPlatform; ++a) {
            Policy policy{ApproveMode::risky, AIAccess::yes, a == 1, {"nuke"}, std::nullopt};
            Account account{name + "-acct-" + std::to_string(a),
                            name,
                            "acct" + std::to_string(a),
                            std::nullopt,
                            {"nick" + std::to_string(a)},
                            "user" + std::to_string(a) + "@example.com",
                            {{"email", "user" + std::to_string(a) + "@example.com"}},
                            true,
                            a == 0,
                            (world.root / "accounts" / name / std::to_string(a)).string(),
                            policy,
                            AccountStatus::verified,
                            Date{},
                            std::nullopt};
            for (const char* kind : {"full", "read-only"}) {
                Credential credential{account.id + "-" + kind, account.id,   kind,   "token",
                                      "0123456789abcdef",      std::nullopt, Date{}, std::nullopt};
                world.vault.write(credential.vaultKey(), "tok-" + credential.id);
                world.credentials.push_back(credential);
            }
            world.accounts.push_back(std::move(account));
        }
    }

    for (int s = 0; s < setCount; ++s) {
        VarSet set{"set-" + std::to_string(s), "set" + std::to_string(s), {}, {}, Date{}};
        for (int v = 0; v < varsPerSet; ++v) {
            const std::string key = "S" + std::to_string(s) + "_V" + std::to_string(v);
            if (v % 10 == 0) {
                set.upsert(Var(key, VarKind::secret));
                world.vault.write(set.vaultKey(key), "secret-" + key);
            } else if (v % 10 == 1) {
                set.upsert(Var(key, VarKind::template_,
                               "https://${S" + std::to_string(s) + "_V2}/x?k=${" +
                                   key.substr(0, key.find('_')) + "_V0}"));
            } else {
                set.upsert(Var(key, VarKind::config, "value-" + key));
            }
        }
        world.sets.push_back(std::move(set));
    }

    // 15 folders deep; files at levels 3, 8 and 14, each naming one set, binding two
    // platforms and setting a template that refers to an account's credential.
    fs::path folder = world.root / "work";
    for (int level = 0; level < depth; ++level) {
        folder /= "d" + std::to_string(level);
        fs::create_directories(folder);
        if (level == 3 || level == 8 || level == 14) {
            const int p = level % platformCount;
            FolderConfig config(
                true, {{platformName(p), "acct2"}, {platformName(p + 1), "nick3"}},
                {"set" + std::to_string(level)},
                {{"AUTH_L" + std::to_string(level), "Bearer ${" + platformName(p) + "/acct2:full}"}},
                std::nullopt);
            FolderConfigLoader::exportFile(config, folder.string());
        }
    }
    world.cwd = folder.string();
}

// The steps of one request, each usable alone so that the parts can be timed apart.
struct Pipeline {
    World& world;
    InjectionContext context;
    Resolver resolver;
    std::vector<std::string> argv = {"cli0", "deploy", "--prod"};

    explicit Pipeline(World& w) : world(w), resolver{w.accounts, w.sets} {
        context.records = std::make_shared<const InjectionRecords>(w.manifests, w.accounts, w.credentials);
        context.cwd = w.cwd;
    }

    std::vector<Layer> layers() const {
        FolderLayers folders = FolderConfigLoader::layers(world.cwd);
        std::vector<Layer> out;
        out.reserve(folders.layers.size() + 1);
        out.push_back(resolver.defaultLayer());
        for (Layer& layer : folders.layers) {
            out.push_back(std::move(layer));
        }
        return out;
    }

    Resolution resolve() const { return resolver.resolve(layers(), Resolver::Trace::omit); }

    static std::vector<ResolvedAccount> involved(Resolution& resolution) {
        std::vector<ResolvedAccount> out;
        out.reserve(resolution.accounts.size());
        while (!resolution.accounts.empty()) {
            out.push_back(std::move(resolution.accounts.extract(resolution.accounts.begin()).mapped()));
        }
        return out;
    }

    int decide(const std::vector<ResolvedAccount>& accounts) const {
        const std::map<std::string, PlatformManifest>& manifests = context.records->manifests();
        int approvals = 0;
        for (const ResolvedAccount& resolved : accounts) {
            const auto found = manifests.find(resolved.account.platform);
            const PolicyDecision decision = PolicyEngine::evaluate(
                argv, resolved.account, found != manifests.end() ? &found->second : nullptr, Caller::user,
                true);
            approvals += decision.isAllow() ? 0 : 1;
        }
        return approvals;
    }

    InjectionPlan plan(const std::vector<ResolvedAccount>& accounts, const Resolution& resolution) {
        const std::vector<std::string> keys = Injector::secretKeys(accounts, resolution, context);
        std::vector<std::optional<std::string>> values = world.vault.readMany(keys);
        // Looked up through sorted positions, as exec preparation does.
        std::vector<std::size_t> order(keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        context.readSecret = [&](const std::string& key) {
            const auto at =
                std::lower_bound(order.begin(), order.end(), key,
                                 [&](std::size_t i, const std::string& k) { return keys[i] < k; });
            if (at != order.end() && keys[*at] == key) {
                return values[*at];
            }
            return world.vault.read(key);
        };
        InjectionPlan plan = Injector::plan(accounts, resolution, context);
        context.readSecret = nullptr;
        return plan;
    }
};

bool complete(const InjectionPlan& plan) {
    return plan.accounts.size() >= static_cast<std::size_t>(platformCount) && plan.env.size() >= 90;
}

void BM_ResolvePolicyPlan(benchmark::State& state, Pipeline& pipeline) {
    for (auto _ : state) {
        Resolution resolution = pipeline.resolve();
        const std::vector<ResolvedAccount> accounts = Pipeline::involved(resolution);
        benchmark::DoNotOptimize(pipeline.decide(accounts));
        InjectionPlan plan = pipeline.plan(accounts, resolution);
        if (!complete(plan)) {
            state.SkipWithError("the plan lacks the expected accounts or variables");
            break;
        }
        benchmark::DoNotOptimize(plan);
    }
}

void BM_FolderLayers(benchmark::State& state, Pipeline& pipeline) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline.layers());
    }
}

void BM_Resolve(benchmark::State& state, Pipeline& pipeline) {
    const std::vector<Layer> layers = pipeline.layers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline.resolver.resolve(layers, Resolver::Trace::omit));
    }
}

void BM_Policy(benchmark::State& state, Pipeline& pipeline) {
    Resolution resolution = pipeline.resolve();
    const std::vector<ResolvedAccount> accounts = Pipeline::involved(resolution);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline.decide(accounts));
    }
}

void BM_Plan(benchmark::State& state, Pipeline& pipeline) {
    Resolution resolution = pipeline.resolve();
    const std::vector<ResolvedAccount> accounts = Pipeline::involved(resolution);
    for (auto _ : state) {
        InjectionPlan plan = pipeline.plan(accounts, resolution);
        if (!complete(plan)) {
            state.SkipWithError("the plan lacks the expected accounts or variables");
            break;
        }
        benchmark::DoNotOptimize(plan);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    World world;
    build(world);
    Pipeline pipeline(world);
    // The whole request first (the figure with the target), then its steps apart.
    for (auto [name, run] :
         {std::pair{"BM_ResolvePolicyPlan", &BM_ResolvePolicyPlan},
          std::pair{"BM_FolderLayers", &BM_FolderLayers}, std::pair{"BM_Resolve", &BM_Resolve},
          std::pair{"BM_Policy", &BM_Policy}, std::pair{"BM_Plan", &BM_Plan}}) {
        benchmark::RegisterBenchmark(name, run, std::ref(pipeline))
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(10)
            ->ReportAggregatesOnly(true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(world.root, ignored);
    return 0;
}
