// The env folder scan against `find` with the same pruning, over one generated tree, both run
// as child processes in the same run so start-up and caches weigh alike. Target: the scan
// takes at most 1.2 times as long as find. Driven by bench/EnvScanBench.sh:
//   bench_EnvScanBench --generate <root> <entries>   builds the tree
//   bench_EnvScanBench --scan <root>                 one scan (git off), prints the file count
//   bench_EnvScanBench --compare <root> <runs>       times both, prints medians and the ratio
//   bench_EnvScanBench --git-generate <root> <commits>  builds a repository of that many commits
//                                                     with 10 env files in nested folders
//   bench_EnvScanBench --git-scan <root>             one scan with git on, prints what it found
//   bench_EnvScanBench --git-compare <root> <runs>   times the scan against one plain stream of
//                                                     the history (the floor of its git phase)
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

void writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror(path.c_str());
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

void makeFolders(const std::string& root, const std::string& relative) {
    std::string path = root;
    std::size_t start = 0;
    while (start < relative.size()) {
        const std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) {
            break;
        }
        path = root + "/" + relative.substr(0, slash);
        ::mkdir(path.c_str(), 0755);
        start = slash + 1;
    }
}

// The env files of the git set-up: nested folders of one repository, each file with two long
// secrets that were never committed, so every scan streams the whole history for them.
constexpr const char* gitEnvFiles[] = {".env",
                                       "apps/web/.env",
                                       "apps/web/.env.local",
                                       "apps/api/.env",
                                       "apps/api/config/.env.production",
                                       "packages/core/.env",
                                       "packages/core/lib/.env.staging",
                                       "tools/.envrc",
                                       "deploy/.dev.vars",
                                       "docs/.env.test"};

// Each commit rewrites one of 50 small source files; one commit in the middle adds a token to a
// tracked file and a later one takes it out again, so one secret of the tree is in the history.
std::string fastImportStream(int commits) {
    std::string stream;
    auto data = [&stream](const std::string& text) {
        stream += "data " + std::to_string(text.size()) + "\n" + text + "\n";
    };
    for (int c = 1; c <= commits; ++c) {
        stream += "commit refs/heads/main\n";
        stream += "committer Bench <bench@example.com> " + std::to_string(1'700'000'000 + c) + " +0000\n";
        data("change " + std::to_string(c) + "\n");
        if (c == 1) {
            stream += "M 100644 inline .gitignore\n";
            data(".env\n.env.local\n.envrc\n.dev.vars\n");
        }
        std::string body;
        for (int line = 0; line < 12; ++line) {
            body += "export const value" + std::to_string(line) + " = " +
                    std::to_string((c * 7919 + line * 104729) % 1000003) + ";\n";
        }
        stream += "M 100644 inline src/module" + std::to_string(c % 50) + ".ts\n";
        data(body);
        if (c == commits / 2) {
            stream += "M 100644 inline config/settings.ts\n";
            data("export const token = \"ghp_committedLongAgo0123456789abcd\";\n");
        } else if (c == commits / 2 + 1) {
            stream += "M 100644 inline config/settings.ts\n";
            data("export const token = process.env.GH_TOKEN;\n");
        }
    }
    return stream;
}

int generateRepository(const std::string& root, int commits) {
    ::mkdir(root.c_str(), 0755);
    const std::string repo = root + "/repo";
    ::mkdir(repo.c_str(), 0755);
    const std::string streamFile = root + "/history.fi";
    writeText(streamFile, fastImportStream(commits));
    const std::string script = "set -e; cd \"$0\"; git init -q -b main; git fast-import --quiet < \"$1\"; "
                               "git reset -q --hard main; rm -f \"$1\"";
    const ShellResult made =
        Shell::run("/bin/sh", {"-c", script, repo, streamFile}, std::nullopt, std::nullopt, 600);
    if (!made.ok()) {
        std::fprintf(stderr, "%s", made.output.c_str());
        return 1;
    }
    int n = 0;
    for (const char* file : gitEnvFiles) {
        makeFolders(repo, file);
        std::string text = "API_URL=https://api.example.com\n";
        text += "STRIPE_SECRET_KEY=sk_live_bench" + std::to_string(n) + "abcdefghijklmnop\n";
        text += "GH_TOKEN=" +
                std::string(n == 0 ? "ghp_committedLongAgo0123456789abcd"
                                   : "ghp_neverCommitted" + std::to_string(n) + "0123456789") +
                "\n";
        writeText(repo + "/" + file, text);
        ++n;
    }
    std::printf("generated a repository of %d commits with %zu env files\n", commits, std::size(gitEnvFiles));
    return 0;
}

// One plain stream of the history, as the scan asks for it, thrown away.
std::vector<std::string> streamArguments(const std::string& root) {
    return {"-c",
            "git -C \"$0\" --no-pager log --all --patch --root --format= --no-color --no-ext-diff "
            "--no-textconv >/dev/null",
            root + "/repo"};
}

std::string selfPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length <= 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[index];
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
    if (args.size() == 3 && args[0] == "--git-generate") {
        return generateRepository(args[1], std::max(2, std::stoi(args[2])));
    }
    if (args.size() == 2 && args[0] == "--git-scan") {
        const EnvScanner scanner({}, depth, unlimitedFiles, true);
        const EnvScanResult result = scanner.scan(args[1] + "/repo");
        std::size_t inRepo = 0;
        std::size_t searched = 0;
        std::size_t committed = 0;
        for (const EnvFileReport& file : result.files) {
            inRepo += file.inGitRepo ? 1 : 0;
            for (const EnvKeyReport& entry : file.entries) {
                searched += entry.inGitHistory ? 1 : 0;
                committed += entry.inGitHistory.value_or(false) ? 1 : 0;
            }
        }
        std::printf("%zu files, %zu in the repository, %zu secrets searched, %zu in history\n",
                    result.files.size(), inRepo, searched, committed);
        return 0;
    }
    if (args.size() == 3 && args[0] == "--git-compare") {
        const std::string me = selfPath();
        if (me.empty()) {
            return 1;
        }
        const int runs = std::max(1, std::stoi(args[2]));
        std::string scanned;
        seconds("/bin/sh", streamArguments(args[1]), nullptr);
        seconds(me, {"--git-scan", args[1]}, &scanned);
        std::vector<double> streamTimes;
        std::vector<double> scanTimes;
        for (int i = 0; i < runs; ++i) {
            streamTimes.push_back(seconds("/bin/sh", streamArguments(args[1]), nullptr));
            scanTimes.push_back(seconds(me, {"--git-scan", args[1]}, nullptr));
        }
        const double f = median(streamTimes);
        const double s = median(scanTimes);
        std::printf("scan: %s", scanned.c_str());
        std::printf("one history stream: median %.1f ms\n", f * 1000);
        std::printf("scan with git: median %.1f ms, p99 %.1f ms (%d runs)\n", s * 1000,
                    percentile(scanTimes, 0.99) * 1000, runs);
        std::printf("ratio scan/stream: %.2f\n", s / f);
        return 0;
    }
    if (args.size() == 3 && args[0] == "--compare") {
        const std::string me = selfPath();
        if (me.empty()) {
            return 1;
        }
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
