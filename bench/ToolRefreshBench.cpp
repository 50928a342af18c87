// A refresh of the installed versions of 30 catalog tools whose version commands each take
// 100 ms, probed a few at a time (the tool center's default) against one after another, in
// the same run; prints both times and their ratio. A small timing program, not a Google
// Benchmark one: each refresh takes seconds and needs the application's event loop.
#include "App/Model/AppServices.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

// Compares a one-at-a-time refresh of tool versions with one that runs several probes at once.
// makeTools puts a slow script on disk under many names, main makes a pretend login shell report
// its directory, and refreshSeconds then runs one whole refresh on a new hub with the given limit.
// The environment and the login shell's PATH must be set before the first refresh, since the tools
// exist only in the temporary folder.
constexpr int toolCount = 30;

void writeExecutable(const fs::path& file, const std::string& text) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement. That matters because Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms(0755));
}

std::vector<ToolEntry> makeTools(const fs::path& bin) {
    fs::create_directories(bin);
    // All tools share this script and differ by the link they are called through: $0 holds the
    // link's name, so bench-tool-7 prints "bench-tool-7 version 1.2.3". The commands have absolute
    // paths, so the script does not depend on the PATH it is given.
    writeExecutable(bin / "slow-tool",
                    "#!/bin/sh\n/bin/sleep 0.1\necho \"$(/usr/bin/basename \"$0\") version 1.2.3\"\n");
    std::vector<ToolEntry> tools;
    for (int i = 0; i < toolCount; ++i) {
        const std::string id = "bench-tool-" + std::to_string(i);
        fs::create_symlink(bin / "slow-tool", bin / id);
        ToolEntry tool;
        tool.id = id;
        tool.name = id;
        tool.category = "Bench";
        tool.binaries = {id};
        tool.install = {ToolInstall(ToolInstall::Via::brew, id, std::nullopt)};
        tools.push_back(tool);
    }
    return tools;
}

// Each call makes its own hub on an in-memory store, so the second measurement finds no stored
// results from the first.
double refreshSeconds(const std::vector<ToolEntry>& tools, int probeLimit) {
    AppServices::Options options;
    options.store = std::make_shared<Store>(Store::inMemory());
    options.vault = std::make_shared<MemoryVault>();
    options.log = [](std::string_view, std::string_view) {};
    options.tools.catalog = tools;
    options.tools.probeLimit = probeLimit;
    AppServices hub(std::move(options));

    QEventLoop loop;
    const auto started = std::chrono::steady_clock::now();
    // The coroutine reads its captures through this closure object, so run has to stay a named
    // local that lives until the task is done; a temporary lambda would leave it with dangling
    // references.
    auto run = [&]() -> QCoro::Task<> {
        co_await ToolCenterOperations::refreshTools(hub);
        loop.quit();
    };
    auto running = run();
    // The task starts running at the call above. Had it finished without suspending, its quit()
    // would have come before exec() and been lost, and the loop would wait forever; so the loop is
    // entered only while a refresh is under way.
    if (hub.toolCenter().refreshing()) {
        loop.exec();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A tool that was not found costs no 100 ms, so a short count would make the time look better
    // than it is; the program stops instead of printing it.
    if (hub.toolCenter().installed().size() != tools.size()) {
        std::fprintf(stderr, "only %zu of %zu tools were found\n", hub.toolCenter().installed().size(),
                     tools.size());
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and the
    // returned pointer points into it.
    char pattern[] = "/tmp/lirm-tool-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root(made);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("LIRM_HOME", (root / "support").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    const fs::path bin = root / "bin";
    const std::vector<ToolEntry> tools = makeTools(bin);
    // Stands in for the user's login shell: whatever its arguments, it prints one marked line with
    // the bench directory in front of the system ones.
    writeExecutable(root / "login-shell",
                    "#!/bin/sh\nprintf '%s\\n' '__LIRM_PATH__=" + bin.string() + ":/usr/bin:/bin'\n");
    // The returned path is dropped; the call is made for its effect, and before the refreshes that
    // look the tools up.
    LoginShell::userPATH((root / "login-shell").string(), true);

    const int bounded = ToolCenterOptions{}.probeLimit;
    // With 30 tools of 0.1 s each, one at a time takes at least 3 s. A limit of 4, for example,
    // would need 8 rounds or about 0.8 s, a ratio near 3.75 before any overhead.
    const double serial = refreshSeconds(tools, 1);
    const double parallel = refreshSeconds(tools, bounded);
    std::printf("refreshTools, %d tools, 100 ms version commands\n", toolCount);
    std::printf("  one at a time     %8.3f s\n", serial);
    std::printf("  %2d at a time      %8.3f s\n", bounded, parallel);
    std::printf("  ratio serial/bounded  %.2f\n", serial / parallel);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
