// The env folder scan against `find` with the same pruning, over one generated tree, both run
// as child processes in the same run so start-up and caches weigh alike. Target: the scan
// takes at most 1.2 times as long as find. Driven by bench/EnvScanBench.sh:
//   bench_EnvScanBench --generate <root> <entries>   builds the tree
//   bench_EnvScanBench --scan <root>                 one scan (git off), prints the file count
//   bench_EnvScanBench --compare <root> <runs>       times both, prints medians and the ratio
// Without one of these it exits at once, so the benchmark runner can start it harmlessly.
#include "LirmCore/Env/EnvScanner.hpp"
#include "LirmCore/Support/Shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace lirm;

namespace {

constexpr int depth = 6;
constexpr int unlimitedFiles = 1'000'000;

class Generator {
public:
    explicit Generator(long long budget) : budget_(budget) {}

    void project(const std::string& root) {
        dir(root);
        file(root + "/.env", "API_URL=https://api.example.com\nSTRIPE_SECRET_KEY=sk_live_0123456789abcdef\n");
        file(root + "/.env.example", "API_URL=\nSTRIPE_SECRET_KEY=\n");
        file(root + "/README.md", "readme\n");
        dir(root + "/packages");
        dir(root + "/packages/web");
        file(root + "/packages/web/.env.local", "PORT=3000\n");
        dir(root + "/src");
        for (int d = 0; d < 10; ++d) {
            const std::string sub = root + "/src/m" + std::to_string(d);
            dir(sub);
            for (int f = 0; f < 30; ++f) {
                file(sub + "/f" + std::to_string(f) + ".ts", "");
            }
        }
        // Folders the scan never enters, full of names it would otherwise look at.
        for (const char* pruned : {"node_modules", ".git", "build"}) {
            const std::string top = root + "/" + pruned;
            dir(top);
            for (int p = 0; p < 12; ++p) {
                const std::string pkg = top + "/p" + std::to_string(p);
                dir(pkg);
                file(pkg + "/.env", "X=1\n");
                for (int f = 0; f < 10; ++f) {
                    file(pkg + "/f" + std::to_string(f) + ".js", "");
                }
            }
        }
    }

    bool exhausted() const { return made_ >= budget_; }
    long long made() const { return made_; }

private:
    void dir(const std::string& path) {
        ::mkdir(path.c_str(), 0755);
        ++made_;
    }
    void file(const std::string& path, const char* text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::size_t length = std::strlen(text);
            if (length > 0 && ::write(fd, text, length) < 0) {
                std::perror(path.c_str());
            }
            ::close(fd);
        }
        ++made_;
    }

    long long budget_;
    long long made_ = 0;
};

std::vector<std::string> findArguments(const std::string& root) {
    // The folder test first: find answers it from the directory entry, so the name patterns
    // run only on folders, as the scan's own check does.
    std::vector<std::string> args{root, "-maxdepth", std::to_string(depth), "-type", "d", "("};
    bool first = true;
    for (std::string_view name : EnvScanner::skipDirectories) {
        if (!first) {
            args.emplace_back("-o");
        }
        first = false;
        args.emplace_back("-name");
        args.emplace_back(name);
    }
    for (const char* word : {")",  "-prune", "-o",     "(",  "-name", ".env",   "-o", "-name", ".dev.vars",
                             "-o", "-name",  ".envrc", "-o", "-name", ".env.*", "-o", "-name", ".dev.vars.*",
                             ")",  "!",      "-type",  "d",  "-print"}) {
        args.emplace_back(word);
    }
    return args;
}

double seconds(const std::string& executable, const std::vector<std::string>& args, std::string* output) {
    const auto start = std::chrono::steady_clock::now();
    const ShellResult result = Shell::run(executable, args, std::nullopt, std::nullopt, 600, false);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (output) {
        *output = result.output;
    }
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--generate") {
        Generator generator(std::stoll(args[2]));
        ::mkdir(args[1].c_str(), 0755);
        for (int p = 0; !generator.exhausted(); ++p) {
            generator.project(args[1] + "/project" + std::to_string(p));
        }
        std::printf("generated %lld entries\n", generator.made());
        return 0;
    }
    if (args.size() == 2 && args[0] == "--scan") {
        const EnvScanner scanner({}, depth, unlimitedFiles, false);
        std::printf("%zu\n", scanner.scan(args[1]).files.size());
        return 0;
    }
    if (args.size() == 3 && args[0] == "--compare") {
        const std::string self = "/proc/self/exe";
        char path[4096];
        const ssize_t length = ::readlink(self.c_str(), path, sizeof path - 1);
        if (length <= 0) {
            return 1;
        }
        const std::string me(path, static_cast<std::size_t>(length));
        const int runs = std::max(1, std::stoi(args[2]));
        std::string found;
        std::string scanned;
        // One warm-up each, so both see the same cached tree.
        seconds("/usr/bin/find", findArguments(args[1]), &found);
        seconds(me, {"--scan", args[1]}, &scanned);
        std::vector<double> findTimes;
        std::vector<double> scanTimes;
        for (int i = 0; i < runs; ++i) {
            findTimes.push_back(seconds("/usr/bin/find", findArguments(args[1]), nullptr));
            scanTimes.push_back(seconds(me, {"--scan", args[1]}, nullptr));
        }
        const double f = median(findTimes);
        const double s = median(scanTimes);
        std::printf("find: %zu env files, median %.1f ms\n", lines(found), f * 1000);
        std::printf("scan: %s env files (read and classified), median %.1f ms\n",
                    scanned.substr(0, scanned.find('\n')).c_str(), s * 1000);
        std::printf("ratio scan/find: %.2f (target <= 1.20)%s\n", s / f, s / f <= 1.2 ? "" : "  OVER TARGET");
        return 0;
    }
    return 0;
}
