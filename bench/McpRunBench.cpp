// The agents' `run` tool on a command that prints 4 MB and whose plan carries 50 secrets:
// the whole tool call (exec preparation, the run, masking, the answer's tail and its
// envelope) against the same command run bare (spawn, capture) in the same run, and the
// application's own share of it: the masking of the captured output and the answer built
// from it, timed alone. Resident memory is read after every call, once the allocator
// has handed back what it only keeps (the runs' threads each keep an arena), so a leak
// shows as growth. A small timing program, not a Google Benchmark one: the tool runs on the
// application's event loop.
#include "App/MCP/RunTool.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/MCP/MCPCatalog.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

constexpr int secretCount = 50;
constexpr std::size_t outputBytes = 4'000'000;
constexpr int rounds = 30;

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<std::string> makeSecrets() {
    std::vector<std::string> secrets;
    for (int i = 0; i < secretCount; ++i) {
        secrets.push_back("sk-bench-" + std::to_string(i) + "-9f3c1d7a2b");
    }
    return secrets;
}

// Lines of log-like text with a secret in every 50th line.
std::string makeOutput(const std::vector<std::string>& secrets) {
    std::string text;
    text.reserve(outputBytes + 200);
    for (int line = 0; text.size() < outputBytes; ++line) {
        text += "2026-12-27T00:00:00Z step " + std::to_string(line) + " uploading assets to the bucket";
        if (line % 50 == 0) {
            text += " token=" + secrets[static_cast<std::size_t>(line / 50) % secrets.size()];
        }
        text += '\n';
    }
    text.resize(outputBytes);
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const fs::path root = fs::temp_directory_path() / ("lirm-run-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "project");
    ::setenv("LIRM_HOME", (root / "support").c_str(), 1);

    const std::vector<std::string> secrets = makeSecrets();
    const std::string output = makeOutput(secrets);
    const fs::path file = root / "output.txt";
    std::ofstream(file, std::ios::binary) << output;

    auto store = std::make_shared<Store>(Store::inMemory());
    auto vault = std::make_shared<MemoryVault>();
    VarSet set{"set-bench", "bench", {}, {}, std::chrono::system_clock::now()};
    for (int i = 0; i < secretCount; ++i) {
        const std::string key = "SECRET_" + std::to_string(i);
        set.upsert(Var(key, VarKind::secret));
        vault->write(set.vaultKey(key), secrets[static_cast<std::size_t>(i)]);
    }
    store->saveVarSet(set);

    AppServices::Options options;
    options.store = store;
    options.vault = vault;
    options.log = [](std::string_view, std::string_view) {};
    AppServices hub(std::move(options));
    hub.model().reload();

    const std::string arguments =
        JSONValue::object({
                              {"command", JSONValue::array({"/bin/cat", file.string()})},
                              {"cwd", (root / "project").string()},
                              {"varsets", "bench"},
                          })
            .compactString();

    std::vector<double> toolTimes;
    std::vector<long> resident;
    for (int round = 0; round < rounds; ++round) {
        QEventLoop loop;
        JSONValue envelope;
        bool done = false;
        const auto started = Clock::now();
        auto call = [&]() -> QCoro::Task<> {
            envelope =
                co_await ToolDispatch::callTool(hub, "run", JSONValue::parse(arguments), RequestContext{});
            done = true;
            loop.quit();
        };
        auto calling = call();
        if (!done) {
            loop.exec();
        }
        toolTimes.push_back(milliseconds(Clock::now() - started));
        ::malloc_trim(0);
        resident.push_back(residentKiB());
        const std::string text = envelope["content"]->arrayValue()->at(0)["text"]->stringValue().value_or("");
        if (envelope["isError"]->boolValue() != false || text.find(secrets[0]) != std::string::npos) {
            std::fprintf(stderr, "the run failed or showed a secret: %.200s\n", text.c_str());
            return 1;
        }
    }

    std::vector<double> bareTimes;
    for (int round = 0; round < rounds; ++round) {
        const auto started = Clock::now();
        const ShellResult bare = Shell::run("/bin/cat", {file.string()}, std::nullopt, std::nullopt, 60);
        bareTimes.push_back(milliseconds(Clock::now() - started));
        if (bare.output.size() != output.size()) {
            std::fprintf(stderr, "the bare run printed %zu bytes\n", bare.output.size());
            return 1;
        }
    }

    // The application's own work on the captured bytes, without any process.
    std::vector<double> ownTimes;
    for (int round = 0; round < rounds; ++round) {
        const auto started = Clock::now();
        const Masker masker(secrets);
        const std::string masked = masker.mask(IdentityParser::stripANSI(output));
        bool truncated = false;
        const std::string shown = RunTool::shownOutput(masked, truncated);
        const JSONValue envelope = MCPCatalog::valueResult(JSONValue::object({{"output", shown}}));
        ownTimes.push_back(milliseconds(Clock::now() - started));
        if (!truncated || envelope.isNull()) {
            return 1;
        }
    }

    std::printf("run tool, %zu bytes of output, %d secrets, median of %d\n", output.size(), secretCount,
                rounds);
    std::printf("  whole tool call     %8.1f ms\n", median(toolTimes));
    std::printf("  bare cat            %8.1f ms\n", median(bareTimes));
    std::printf("  difference          %8.1f ms\n", median(toolTimes) - median(bareTimes));
    std::printf("  own processing      %8.1f ms  (mask, strip, tail, envelope; target <= 50 ms)\n",
                median(ownTimes));
    std::printf(
        "  resident memory     %8ld KiB after the first call, %ld after the tenth, %ld after the last\n",
        resident.front(), resident[9], resident.back());
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
