// What one `.lirm.toml` costs a shimmed command, now that trust is looked up by the
// hash of the bytes read on every read: the SHA-256 alone (a typical 60-byte file, 4 KiB
// and the 1 MiB limit), a read that cannot be kept (read, parse, hash and trust
// look-up), and a walk step over a file whose parse is kept (one lstat, no read and no
// hash). Only the unkept read pays for the hash, and the bench shows its share.
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

const std::string typical = "[accounts]\ngh = \"work\"\n\n[vars]\nSTAGE = \"dev\"\nREGION = \"eu\"\n";

void BM_ContentHash(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(FolderTrust::contentHash(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ContentHash)->Arg(static_cast<std::int64_t>(typical.size()))->Arg(4096)->Arg(1 << 20);

struct Folder {
    fs::path root;

    Folder() {
        char pattern[] = "/tmp/lirm-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        std::ofstream(root / ".lirm.toml") << typical;
        fs::permissions(root / ".lirm.toml", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
        FolderTrust::shared().trust((root / ".lirm.toml").string(), FolderTrust::contentHash(typical));
        // Older than the time stamps' margin, so an absolute path's parse is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Folder& folder() {
    static Folder made;
    return made;
}

// A relative path is never kept, so each load reads, parses and hashes the file.
void BM_LoadUnkept(benchmark::State& state) {
    const fs::path before = fs::current_path();
    fs::current_path(folder().root);
    for (auto _ : state) {
        FolderConfigFile entry = FolderConfigLoader::load(".lirm.toml");
        if (entry.untrusted || entry.error) {
            state.SkipWithError("the file did not bind");
            break;
        }
        benchmark::DoNotOptimize(entry);
    }
    fs::current_path(before);
}
BENCHMARK(BM_LoadUnkept);

void BM_LoadKept(benchmark::State& state) {
    const std::string path = (folder().root / ".lirm.toml").string();
    for (auto _ : state) {
        FolderConfigFile entry = FolderConfigLoader::load(path);
        if (entry.untrusted || entry.error) {
            state.SkipWithError("the file did not bind");
            break;
        }
        benchmark::DoNotOptimize(entry);
    }
}
BENCHMARK(BM_LoadKept);

} // namespace

BENCHMARK_MAIN();
