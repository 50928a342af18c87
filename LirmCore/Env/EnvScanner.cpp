#include "LirmCore/Env/EnvScanner.hpp"

#include "LirmCore/Env/DotEnv.hpp"
#include "LirmCore/Env/EnvCharacters.hpp"
#include "LirmCore/Env/EnvClassifier.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/ProcessWait.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace lirm {

namespace {

constexpr const char* gitPath = "/usr/bin/git";
constexpr double ignoreTimeout = 10;
constexpr double historyTimeoutPerValue = 20;
constexpr std::size_t maxHistorySearches = 20;
constexpr std::size_t minHistoryValueLength = 8;
constexpr std::size_t previewLength = 120;

// --- finding files ----------------------------------------------------------------------

class Walker {
public:
    Walker(const EnvScanner& scanner, const std::vector<std::string>& extra, std::vector<std::string>& found)
        : scanner_(scanner), extra_(extra.begin(), extra.end()), found_(found) {}

    // Takes ownership of dirfd; `path` names the folder, `depth` is the depth of its entries.
    void walk(int dirfd, std::string& path, int depth) {
        DIR* dir = ::fdopendir(dirfd);
        if (dir == nullptr) {
            ::close(dirfd);
            return;
        }
        while (!done_) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            bool directory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                // Some file systems leave the type out; an entry that cannot be looked at
                // either is judged by its name alone.
                struct stat st;
                directory = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISDIR(st.st_mode);
            }
            if (directory) {
                // A symbolic link never counts as a folder here, so links are never followed.
                if (depth >= scanner_.maxDepth || isSkipped(name)) {
                    continue;
                }
                const int child = ::openat(::dirfd(dir), entry->d_name,
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                if (child < 0) {
                    continue;
                }
                const std::size_t length = path.size();
                path += '/';
                path += name;
                walk(child, path, depth + 1);
                path.resize(length);
            } else if (isEnv(name)) {
                std::string file = path;
                file += '/';
                file += name;
                found_.push_back(std::move(file));
                if (found_.size() >= static_cast<std::size_t>(scanner_.maxFiles)) {
                    done_ = true;
                }
            }
        }
        ::closedir(dir);
    }

private:
    static bool isSkipped(std::string_view name) {
        return std::find(EnvScanner::skipDirectories.begin(), EnvScanner::skipDirectories.end(), name) !=
               EnvScanner::skipDirectories.end();
    }

    bool isEnv(std::string_view name) const {
        // Nearly every name in a tree fails the first test; the built-in names all begin
        // with a dot.
        if (!name.empty() && name.front() == '.' && EnvScanner::isEnvFile(name, {})) {
            return true;
        }
        return !extra_.empty() && extra_.contains(name);
    }

    const EnvScanner& scanner_;
    std::set<std::string, std::less<>> extra_;
    std::vector<std::string>& found_;
    bool done_ = false;
};

std::string absoluteRoot(const std::string& root) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(root, error);
    if (error) {
        return root;
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// --- reading files ----------------------------------------------------------------------

// The contents of a regular file of at most maxFileSize bytes, or none. The descriptor
// itself is checked, so a name swapped for a link, a FIFO or a device after it was looked at
// is refused too, and opening never blocks.
std::optional<std::string> readRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > EnvScanner::maxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(EnvScanner::maxFileSize + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (total > EnvScanner::maxFileSize) {
        return std::nullopt; // it grew past the cap while being read
    }
    bytes.resize(total);
    return bytes;
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool liesInside(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return path.size() > 1 && path.front() == '/';
    }
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A found env file's text. A linked file is read only when its target lies inside the
// scanned tree, so a link cannot pull an outside file (or a device) into the report.
std::optional<std::string> readEnvFile(const std::string& path, const std::optional<std::string>& realRoot) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) {
        return readRegularFile(path);
    }
    if (!S_ISLNK(st.st_mode) || !realRoot) {
        return std::nullopt;
    }
    auto target = realPath(path);
    if (!target || !liesInside(*target, *realRoot)) {
        return std::nullopt;
    }
    return readRegularFile(*target);
}

// --- git --------------------------------------------------------------------------------

// The application's environment without the variables that would point git at another
// repository than the file's folder.
Shell::Environment gitEnvironment() {
    static constexpr std::string_view locating[] = {"GIT_DIR",
                                                    "GIT_WORK_TREE",
                                                    "GIT_INDEX_FILE",
                                                    "GIT_OBJECT_DIRECTORY",
                                                    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                    "GIT_COMMON_DIR",
                                                    "GIT_NAMESPACE",
                                                    "GIT_EXTERNAL_DIFF"};
    Shell::Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        const std::string_view name = text.substr(0, equals);
        if (std::find(std::begin(locating), std::end(locating), name) != std::end(locating)) {
            continue;
        }
        env.emplace(std::string(name), std::string(text.substr(equals + 1)));
    }
    return env;
}

// The options in front of every git command. They override what the scanned repository's
// own configuration could make git run: the file-system monitor, hooks and every transport
// (a partial clone would otherwise fetch missing objects over the network).
std::vector<std::string> gitPrefix(const std::string& folder) {
    return {"-C",         folder,
            "-c",         "core.fsmonitor=false",
            "-c",         "core.hooksPath=/dev/null",
            "-c",         "protocol.allow=never",
            "--no-pager", "--no-optional-locks"};
}

int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// Finds fixed texts in the text that a stream of patches adds or removes. Every hunk is cut
// into its old side (context and removed lines) and its new side (context and added lines),
// so a value that spans several lines is found when those lines were committed together. Only
// a tail as long as the longest value is kept of each side.
class HistorySearch {
public:
    explicit HistorySearch(std::vector<std::string> values)
        : values_(std::move(values)), found_(values_.size(), false) {
        for (const std::string& value : values_) {
            longest_ = std::max(longest_, value.size());
        }
    }

    void feed(std::string_view bytes) {
        std::size_t start = 0;
        while (start < bytes.size()) {
            const std::size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos) {
                pending_.append(bytes.substr(start));
                return;
            }
            pending_.append(bytes.substr(start, end - start));
            line(pending_);
            pending_.clear();
            start = end + 1;
        }
    }

    void finish() {
        if (!pending_.empty()) {
            line(pending_);
            pending_.clear();
        }
    }

    bool allFound() const { return remaining_ == 0; }
    const std::vector<bool>& found() const { return found_; }

private:
    void line(std::string_view text) {
        if (text.starts_with("diff ") || text.starts_with("@@")) {
            inHunk_ = text.starts_with("@@");
            oldSide_.clear();
            newSide_.clear();
            return;
        }
        if (!inHunk_) {
            return; // headers of a file's patch: paths, modes, object names
        }
        // An empty line is an empty context line when the repository suppresses the blank.
        const char mark = text.empty() ? ' ' : text.front();
        const std::string_view content = text.empty() ? text : text.substr(1);
        switch (mark) {
        case ' ':
            append(oldSide_, content);
            append(newSide_, content);
            break;
        case '-':
            append(oldSide_, content);
            break;
        case '+':
            append(newSide_, content);
            break;
        case '\\':
            break; // "\ No newline at end of file"
        default:
            inHunk_ = false;
        }
    }

    void append(std::string& side, std::string_view content) {
        const std::size_t before = side.size();
        if (!side.empty()) {
            side += '\n';
        }
        side.append(content);
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (found_[i]) {
                continue;
            }
            const std::string& value = values_[i];
            // Only a match that ends in the new bytes is new.
            const std::size_t from = before + 1 > value.size() ? before + 1 - value.size() : 0;
            if (side.find(value, from) != std::string::npos) {
                found_[i] = true;
                --remaining_;
            }
        }
        if (side.size() > 4 * longest_ + 65536) {
            side.erase(0, side.size() - longest_);
        }
    }

    std::vector<std::string> values_;
    std::vector<bool> found_;
    std::size_t remaining_ = values_.size();
    std::size_t longest_ = 0;
    std::string pending_;
    std::string oldSide_;
    std::string newSide_;
    bool inHunk_ = false;
};

// Which of the values occur in the patches of the repository's whole history. git prints
// every commit's patch and the search happens here, so no value is ever put on a command
// line, where every local user could read it. A value git could not be asked about, or did
// not get to before the time-out, counts as not found.
std::vector<bool> searchHistory(const std::string& folder, const std::vector<std::string>& values,
                                const Shell::Environment& env) {
    HistorySearch search(values);
    if (values.empty()) {
        return search.found();
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return search.found();
    }
    int readEnd = aboveStandard(ends[0]);
    int writeEnd = aboveStandard(ends[1]);
    int nullDevice = aboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    auto closeAll = [&] {
        for (int* fd : {&readEnd, &writeEnd, &nullDevice}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    };
    if (readEnd < 0 || writeEnd < 0 || nullDevice < 0) {
        closeAll();
        return search.found();
    }

    Process git;
    git.executable = gitPath;
    git.arguments = gitPrefix(folder);
    // No textconv filters, external diff drivers or signature checks: each would run a
    // program that the repository names.
    for (const char* argument : {"log", "--all", "--patch", "--root", "--format=", "--no-color",
                                 "--no-ext-diff", "--no-textconv", "--no-show-signature", "--"}) {
        git.arguments.emplace_back(argument);
    }
    git.environment = env;
    git.standardOutput = writeEnd;
    git.standardError = nullDevice;
    try {
        git.launch();
    } catch (const LaunchError&) {
        closeAll();
        return search.found();
    }
    ::close(writeEnd);
    writeEnd = -1;

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           historyTimeoutPerValue * static_cast<double>(values.size())));
    std::string chunk(65536, '\0');
    while (!search.allFound()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd fd{readEnd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t count = ::read(readEnd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            search.finish();
            break;
        }
        search.feed(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
    // Done early (everything found), at the time-out or at the end of the output: closing
    // the pipe ends a git that is still writing, and the signals end one that is not.
    ::close(readEnd);
    readEnd = -1;
    if (!git.reap(false)) {
        git.signalGroup(SIGTERM);
        const auto killAt = Clock::now() + std::chrono::seconds(3);
        while (!git.reap(false) && Clock::now() < killAt) {
            ::usleep(10'000);
        }
        if (!git.reap(false)) {
            git.signalGroup(SIGKILL);
            git.reap(true);
        }
    }
    closeAll();
    return search.found();
}

} // namespace

// --- EnvScanner -------------------------------------------------------------------------

std::vector<std::string> EnvScanner::extraNames() const {
    std::vector<std::string> names;
    for (const PlatformManifest& manifest : manifests) {
        for (const std::string& file : manifest.envFiles) {
            std::string name = std::filesystem::path(file).filename().string();
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(std::move(name));
            }
        }
    }
    return names;
}

bool EnvScanner::isEnvFile(std::string_view name, const std::vector<std::string>& extra) {
    if (name == ".env" || name == ".dev.vars" || name == ".envrc" || name.starts_with(".env.") ||
        name.starts_with(".dev.vars.")) {
        return true;
    }
    return std::find(extra.begin(), extra.end(), name) != extra.end();
}

std::string EnvScanner::secretPreview(std::string_view value) {
    if (value.empty()) {
        return "(empty)";
    }
    const std::vector<std::string_view> characters = EnvCharacters::split(value);
    std::string out;
    if (characters.size() >= 24) {
        for (std::size_t i = 0; i < 3; ++i) {
            out.append(characters[i]);
        }
    }
    out += "…(" + std::to_string(characters.size()) + " chars)";
    return out;
}

bool EnvScanner::isExample(std::string_view name) {
    const std::string lower = Unicode::lowercased(name);
    for (std::string_view ending : {".example", ".sample", ".template", ".dist"}) {
        if (lower.ends_with(ending)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> EnvScanner::findFiles(const std::string& root) const {
    const std::string top = absoluteRoot(root);
    struct stat st;
    if (::stat(top.c_str(), &st) != 0) {
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        return {top};
    }
    std::vector<std::string> found;
    if (maxFiles <= 0) {
        return found;
    }
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return found;
    }
    Walker walker(*this, extraNames(), found);
    std::string path = top == "/" ? "" : top;
    walker.walk(fd, path, 1);
    std::sort(found.begin(), found.end());
    return found;
}

EnvScanResult EnvScanner::scan(const std::string& root) const {
    EnvScanResult result;
    result.root = absoluteRoot(root);
    const std::vector<std::string> files = findFiles(root);
    if (files.empty()) {
        return result;
    }

    struct stat rootStat;
    const bool rootIsFile = ::stat(result.root.c_str(), &rootStat) == 0 && !S_ISDIR(rootStat.st_mode);
    const std::optional<std::string> realRoot = realPath(result.root);
    const EnvClassifier classifier(manifests);
    const Shell::Environment env = checkGit ? gitEnvironment() : Shell::Environment{};
    std::map<std::string, std::vector<std::string>> locations;

    for (const std::string& path : files) {
        // The root itself was named by the caller: a link there is theirs to follow.
        std::optional<std::string> text;
        if (rootIsFile) {
            if (realRoot) {
                text = readRegularFile(*realRoot);
            }
        } else {
            text = readEnvFile(path, realRoot);
        }
        if (!text || !Unicode::isValidUTF8(*text)) {
            continue;
        }
        const std::filesystem::path location(path);
        const std::string name = location.filename().string();
        const std::string folder = location.parent_path().string();

        EnvFileReport file;
        file.path = path;
        const std::vector<DotEnvEntry> entries = DotEnv::parse(*text);
        bool hasSecrets = false;
        for (const DotEnvEntry& entry : entries) {
            const EnvClass cls = classifier.classify(entry.key, entry.value);
            EnvKeyReport report;
            report.key = entry.key;
            report.classification = std::string(cls.label());
            if (const auto* platform = cls.as<EnvClass::Platform>()) {
                report.platform = platform->platform;
                report.role = platform->role;
                report.secret = platform->secret;
            } else if (const auto* secret = cls.as<EnvClass::Secret>()) {
                report.reason = secret->reason;
                report.secret = true;
            } else if (const auto* reference = cls.as<EnvClass::Reference>()) {
                report.reason = reference->reference;
            }
            if (report.secret) {
                report.preview = secretPreview(entry.value);
            } else {
                const std::vector<std::string_view> characters = EnvCharacters::split(entry.value);
                for (std::size_t i = 0; i < characters.size() && i < previewLength; ++i) {
                    report.preview.append(characters[i]);
                }
            }
            report.line = static_cast<long long>(entry.lines.first);
            if (report.secret && !entry.value.empty()) {
                report.fingerprint = Hashing::fingerprint(entry.value);
                locations[*report.fingerprint].push_back(path + ":" + entry.key);
            }
            hasSecrets = hasSecrets || report.secret;
            file.entries.push_back(std::move(report));
        }

        bool gitAnswered = false;
        if (checkGit) {
            std::vector<std::string> arguments = gitPrefix(folder);
            for (const char* argument : {"check-ignore", "-q", "--"}) {
                arguments.emplace_back(argument);
            }
            arguments.push_back(name);
            const ShellResult ignore = Shell::run(gitPath, arguments, env, std::nullopt, ignoreTimeout, true,
                                                  Shell::defaultMaxOutput);
            if (!ignore.timedOut && (ignore.exitCode == 0 || ignore.exitCode == 1)) {
                gitAnswered = true;
                file.inGitRepo = true;
                file.gitignored = ignore.exitCode == 0;
                if (ignore.exitCode == 1 && hasSecrets && !isExample(name)) {
                    file.warnings.push_back(name + " has secrets and is not in .gitignore.");
                }
            }
        }

        if (gitAnswered && hasSecrets) {
            // Each entry is searched with its own value: a key set twice may hold two
            // different secrets, and either may be the one that was committed.
            std::vector<std::size_t> searched;
            std::vector<std::string> values;
            for (std::size_t i = 0; i < file.entries.size() && searched.size() < maxHistorySearches; ++i) {
                if (!file.entries[i].secret) {
                    continue;
                }
                const std::string& value = entries[i].value;
                if (value.size() < minHistoryValueLength ||
                    EnvCharacters::split(value).size() < minHistoryValueLength) {
                    continue;
                }
                searched.push_back(i);
                values.push_back(value);
            }
            const std::vector<bool> found = searchHistory(folder, values, env);
            for (std::size_t n = 0; n < searched.size(); ++n) {
                EnvKeyReport& report = file.entries[searched[n]];
                report.inGitHistory = found[n];
                if (found[n]) {
                    file.warnings.push_back(report.key + " appears in git history. Rotate it.");
                }
            }
        }

        if (hasSecrets && isExample(name)) {
            file.warnings.push_back(name + " looks like an example file but has real-looking secrets.");
        }

        // The import keeps only one value per key, so a key set to different values is
        // pointed out rather than merged in silence.
        std::map<std::string, std::string> firstValue;
        std::set<std::string> conflicting;
        for (const DotEnvEntry& entry : entries) {
            auto [it, inserted] = firstValue.emplace(entry.key, entry.value);
            if (!inserted && it->second != entry.value && conflicting.insert(entry.key).second) {
                file.warnings.push_back(entry.key + " is set more than once with different values.");
            }
        }

        result.files.push_back(std::move(file));
    }

    for (auto& [fingerprint, places] : locations) {
        if (places.size() > 1) {
            std::sort(places.begin(), places.end());
            result.duplicates.push_back(DuplicateGroup{fingerprint, std::move(places)});
        }
    }
    return result;
}

} // namespace lirm
