// The application under exec load, for bench/ExecRoundTrip.sh, in two steps:
//
//   bench_ExecLoad --seed <support> <root>
//       Writes the store <support>/lirm.sqlite the application will open: 20 platforms
//       (one of them "fakecli", token in FAKE_TOKEN), 100 accounts, a variable set, and
//       below <root> a folder 12 levels deep with 3 `.lirm.toml` files on its way that
//       bind fakecli to an account without a credential ("nokey"). The account "keyed"
//       has a token in the keyring; "prod" is a production account that asks before
//       every run. Prints the deep folder.
//
//   bench_ExecLoad --load <support> <deep folder> <application pid>
//       64 clients send 200 "exec.prepare" each, 8 in flight per client, while one
//       further request waits for the user's approval. Every answer must come with an
//       id of its own client, once, as a plan, within 30 s of the last one; the
//       application's thread count is sampled throughout. Prints requests per second,
//       the median and 99th percentile round trip and the most threads seen, with
//       their names at that moment; exits 1 when an answer was missing, duplicated,
//       wrong or late.
//
// Without one of these (as scripts/run-bench starts every bench program) it ends at once.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmIPC/IPCClient.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace lirm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int platformCount = 20;
constexpr int accountsPerPlatform = 5;
constexpr int depth = 12;
constexpr int clients = 64;
constexpr int requestsPerClient = 200;
constexpr int inFlight = 8;
constexpr double answerTimeout = 30;

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

Account account(const std::string& platform, const std::string& name, const fs::path& support, int order) {
    const std::string id = "acc-" + platform + "-" + name;
    return Account{id,
                   platform,
                   name,
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   true,
                   false,
                   (support / "accounts" / platform / id).string(),
                   Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::verified,
                   Date(std::chrono::seconds(1'740'000'000 + order)),
                   std::nullopt};
}

int seed(const fs::path& support, const fs::path& root) {
    SecureFS::makeDirectory(support, 0700);
    Store store = Store::init((support / "lirm.sqlite").string());
    const Date created(std::chrono::seconds(1'740'000'000));
    int order = 0;
    for (int p = 0; p < platformCount; ++p) {
        const std::string name = p == 0 ? "fakecli" : "tool" + std::to_string(p);
        Isolation isolation;
        isolation.method = IsolationMethod::env;
        isolation.env = "CONFIG_" + std::to_string(p);
        store.savePlatform(Platform{
            PlatformManifest(
                name, std::nullopt, std::vector<std::string>{name}, std::nullopt, std::nullopt, std::nullopt,
                true, {{"token", p == 0 ? "FAKE_TOKEN" : "TOKEN_" + std::to_string(p)}}, {}, isolation),
            false, created});
        const std::vector<std::string> names =
            p == 0 ? std::vector<std::string>{"nokey", "keyed", "prod", "a", "b"}
                   : std::vector<std::string>{"w", "x", "y", "z", "v"};
        for (int a = 0; a < accountsPerPlatform; ++a) {
            Account made = account(name, names[a], support, ++order);
            made.isDefault = a == accountsPerPlatform - 1;
            if (p == 0 && names[a] == "prod") {
                made.policy = Policy{ApproveMode::always, AIAccess::yes, true, {}, std::nullopt};
            }
            store.saveAccount(made);
        }
    }
    // The one secret: the keyring's read is part of what the second figure measures.
    const std::string credential = "cred-bench-" + Hashing::randomHex(6);
    const std::string token = "bench-" + Hashing::randomHex(12);
    KeychainVault(std::string(LirmPaths::keychainService())).write("cred:" + credential, token);
    store.saveCredential(Credential{credential, "acc-fakecli-keyed", "full", "token",
                                    Hashing::fingerprint(token), std::nullopt, created, std::nullopt});

    VarSet common{"set-common", "common", {}, {}, created};
    common.upsert(Var("REGION", VarKind::config, "eu-west"));
    common.upsert(Var("STAGE", VarKind::config, "bench"));
    store.saveVarSet(common);

    // Files the user has trusted, as the folders of a real project would be.
    FolderTrustRecord trust;
    auto writeTrusted = [&](const fs::path& file, const std::string& text) {
        writeText(file, text);
        trust.trusted.insert_or_assign(FolderTrust::key(file.string()), FolderTrust::contentHash(text));
    };
    fs::path folder = root;
    for (int level = 1; level <= depth; ++level) {
        folder /= "level" + std::to_string(level);
        fs::create_directories(folder);
        if (level == 2) {
            writeTrusted(folder / ".lirm.toml",
                      "varsets = [\"common\"]\n\n[accounts]\ntool1 = \"w\"\ntool2 = \"x\"\n");
        } else if (level == 7) {
            writeTrusted(folder / ".lirm.toml", "[accounts]\ntool3 = \"y\"\n\n[vars]\nLEVEL = \"seven\"\n");
        } else if (level == depth) {
            writeTrusted(folder / ".lirm.toml",
                      "[accounts]\nfakecli = \"nokey\"\n\n[vars]\nLEVEL = \"twelve\"\n");
        }
    }
    store.setSetting(FolderTrust::settingKey, trust);
    std::printf("%s\n", folder.c_str());
    return 0;
}

std::string execLine(long long id, const std::string& cwd, const std::vector<std::string>& accounts) {
    JSONValue::Array words;
    for (const std::string& account : accounts) {
        words.emplace_back(account);
    }
    const JSONValue params = JSONValue::object({{"binary", "fakecli"},
                                                {"argv", JSONValue::array({"fakecli"})},
                                                {"cwd", cwd},
                                                {"accounts", JSONValue(words)},
                                                {"varsets", JSONValue::array({})},
                                                {"caller", "shim"}});
    return JSONValue::object({{"id", id}, {"method", "exec.prepare"}, {"params", params}}).compactString() +
           "\n";
}

int threadsOf(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

// How many threads of the process carry each name.
std::map<std::string, int> threadNamesOf(long pid) {
    std::map<std::string, int> names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            ++names[name];
        }
    }
    return names;
}

long long pendingApprovals(IPCClient& client) {
    const JSONValue status = client.call("status", JSONValue(), answerTimeout);
    const std::optional<JSONValue> pending = status["pending_approvals"];
    return pending ? pending->intValue().value_or(-1) : -1;
}

struct ClientOutcome {
    std::vector<double> roundTrips; // milliseconds
    std::string failure;
};

// One client: its requests carry ids of its own range; every answer must name one of
// them that is still open, and be a plan.
void runClient(int index, const fs::path& support, const std::string& cwd, ClientOutcome& outcome) {
    try {
        IPCClient client =
            IPCClient::connect((support / "lirm.sock").string(), (support / "ipc-token").string());
        UnixSocket::setReceiveTimeout(client.fd(), answerTimeout);
        LineReader reader(client.fd());
        const long long first = 1'000'000LL * (index + 1);
        std::map<long long, Clock::time_point> open;
        long long next = first;
        int answered = 0;
        while (answered < requestsPerClient) {
            while (static_cast<int>(open.size()) < inFlight && next < first + requestsPerClient) {
                open.emplace(next, Clock::now());
                UnixSocket::writeAll(client.fd(), execLine(next, cwd, {}));
                ++next;
            }
            const std::optional<std::string> line = reader.readLine();
            if (!line) {
                outcome.failure = "the application closed the connection";
                return;
            }
            const JSONValue answer = JSONValue::parse(*line);
            const long long id = answer["id"] ? answer["id"]->intValue().value_or(-1) : -1;
            const auto found = open.find(id);
            if (found == open.end()) {
                outcome.failure = "an answer with an id that was not waiting: " + *line;
                return;
            }
            const std::optional<JSONValue> result = answer["result"];
            if (!result || !(*result)["auditId"]) {
                outcome.failure = "an answer without a plan: " + *line;
                return;
            }
            outcome.roundTrips.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
            open.erase(found);
            ++answered;
        }
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
}

int load(const fs::path& support, const std::string& cwd, long pid) {
    const std::string socket = (support / "lirm.sock").string();
    const std::string token = (support / "ipc-token").string();
    IPCClient observer = IPCClient::connect(socket, token);
    const long long pendingBefore = pendingApprovals(observer);

    // The request that waits for the user the whole time.
    IPCClient waiter = IPCClient::connect(socket, token);
    UnixSocket::writeAll(waiter.fd(), execLine(1, cwd, {"fakecli/prod"}));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (pendingApprovals(observer) != pendingBefore + 1) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "ExecLoad: the approval request never showed up\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::atomic<bool> running{true};
    std::atomic<int> mostThreads{threadsOf(pid)};
    const int threadsBefore = mostThreads.load();
    // Names are read only when the count reaches a new high, so that sampling them
    // does not load the application it measures.
    std::map<std::string, int> namesAtMost = threadNamesOf(pid);
    std::thread sampler([&] {
        while (running.load()) {
            const int now = threadsOf(pid);
            if (now > mostThreads.load()) {
                mostThreads.store(now);
                namesAtMost = threadNamesOf(pid);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<ClientOutcome> outcomes(clients);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(runClient, i, support, cwd, std::ref(outcomes[i]));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    running.store(false);
    sampler.join();

    int failures = 0;
    std::vector<double> roundTrips;
    for (const ClientOutcome& outcome : outcomes) {
        if (!outcome.failure.empty()) {
            std::fprintf(stderr, "ExecLoad: a client failed: %s\n", outcome.failure.c_str());
            ++failures;
        }
        roundTrips.insert(roundTrips.end(), outcome.roundTrips.begin(), outcome.roundTrips.end());
    }
    std::sort(roundTrips.begin(), roundTrips.end());
    auto percentile = [&](double share) {
        return roundTrips.empty() ? 0.0
                                  : roundTrips[static_cast<std::size_t>(share * (roundTrips.size() - 1))];
    };
    const bool stillWaiting = pendingApprovals(observer) == pendingBefore + 1;

    std::printf(
        "exec.prepare under load: %d clients x %d requests, %d in flight each, one approval waiting\n",
        clients, requestsPerClient, inFlight);
    std::printf("  answers: %zu of %d in %.2f s = %.0f requests/s\n", roundTrips.size(),
                clients * requestsPerClient, seconds, roundTrips.size() / seconds);
    std::printf("  round trip: median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(0.5), percentile(0.99),
                roundTrips.empty() ? 0.0 : roundTrips.back());
    std::printf("  application threads: %d before, at most %d during (%d connections)\n", threadsBefore,
                mostThreads.load(), clients + 2);
    std::vector<std::pair<int, std::string>> named;
    for (const auto& [name, count] : namesAtMost) {
        named.emplace_back(count, name);
    }
    std::sort(named.rbegin(), named.rend());
    std::string breakdown;
    for (const auto& [count, name] : named) {
        breakdown += (breakdown.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    }
    std::printf("  at the most: %s\n", breakdown.c_str());
    std::printf("  approval still waiting afterwards: %s\n", stillWaiting ? "yes" : "no");
    return failures == 0 && stillWaiting && static_cast<int>(roundTrips.size()) == clients * requestsPerClient
               ? 0
               : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "--seed") {
            return seed(fs::path(args[1]), fs::path(args[2]));
        }
        if (args.size() == 4 && args[0] == "--load") {
            return load(fs::path(args[1]), std::string(args[2]), std::stol(std::string(args[3])));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ExecLoad: %s\n", error.what());
        return 1;
    }
    return 0;
}
