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
#include <cstdint>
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
        : values_(std::move(values)), found_(values_.size(), false), starts_(1 << 16, false) {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const std::string& value = values_[i];
            longest_ = std::max(longest_, value.size());
            if (value.size() >= 2) {
                starts_[pairAt(value, 0)] = true;
                byStart_.emplace_back(pairAt(value, 0), i);
            } else {
                short_.push_back(i);
            }
        }
        std::sort(byStart_.begin(), byStart_.end());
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
        // Only a match that ends in the new bytes is new. The stretch that may hold one is
        // read once for all values: a position is compared only with the values that begin
        // with its two bytes.
        const std::size_t from = before + 1 > longest_ ? before + 1 - longest_ : 0;
        for (std::size_t at = from; at + 1 < side.size(); ++at) {
            const std::uint16_t pair = pairAt(side, at);
            if (!starts_[pair]) {
                continue;
            }
            auto it = std::lower_bound(byStart_.begin(), byStart_.end(), std::pair{pair, std::size_t{0}});
            for (; it != byStart_.end() && it->first == pair; ++it) {
                const std::string& value = values_[it->second];
                if (!found_[it->second] && side.compare(at, value.size(), value) == 0) {
                    found_[it->second] = true;
                    --remaining_;
                }
            }
        }
        for (std::size_t i : short_) {
            const std::string& value = values_[i];
            const std::size_t start = before + 1 > value.size() ? before + 1 - value.size() : 0;
            if (!found_[i] && side.find(value, start) != std::string::npos) {
                found_[i] = true;
                --remaining_;
            }
        }
        if (side.size() > 4 * longest_ + 65536) {
            side.erase(0, side.size() - longest_);
        }
    }

    static std::uint16_t pairAt(std::string_view text, std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(text[at]) << 8 |
                                          static_cast<unsigned char>(text[at + 1]));
    }

    std::vector<std::string> values_;
    std::vector<bool> found_;
    // Which two bytes some value begins with, and the values by those bytes; values shorter
    // than two bytes are searched on their own.
    std::vector<bool> starts_;
    std::vector<std::pair<std::uint16_t, std::size_t>> byStart_;
    std::vector<std::size_t> short_;
    std::size_t remaining_ = values_.size();
    std::size_t longest_ = 0;
    std::string pending_;
    std::string oldSide_;
    std::string newSide_;
    bool inHunk_ = false;
};

using Clock = std::chrono::steady_clock;

Clock::time_point after(Clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsLeft(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Which of the values occur in the patches of the repository's whole history. git prints
// every commit's patch and the search happens here, so no value is ever put on a command
// line, where every local user could read it. A value git could not be asked about, or did
// not get to before the deadline, counts as not found.
std::vector<bool> searchHistory(const std::string& folder, const std::vector<std::string>& values,
                                const Shell::Environment& env, Clock::time_point deadline) {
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
    // program that the repository names. Nor patches cut down to the folder git runs in,
    // which the repository's diff.relative would ask for: a secret committed anywhere in the
    // repository counts, and the one stream serves every folder of it.
    for (const char* argument :
         {"log", "--all", "--patch", "--root", "--format=", "--no-color", "--no-ext-diff", "--no-textconv",
          "--no-show-signature", "--no-relative", "--"}) {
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

// --- the git phase ----------------------------------------------------------------------

// One env file on its way into the result: its report so far, and what git is asked about.
struct ScannedFile {
    EnvFileReport report;
    std::string name;
    std::string folder;
    std::vector<DotEnvEntry> entries;
    bool hasSecrets = false;
};

// The entries whose values the history is searched for: secret, at least 8 characters long,
// at most 20 of one file. Each entry is searched with its own value: a key set twice may hold
// two different secrets, and either may be the one that was committed.
std::vector<std::size_t> searchedEntries(const ScannedFile& file) {
    std::vector<std::size_t> searched;
    for (std::size_t i = 0; i < file.report.entries.size() && searched.size() < maxHistorySearches; ++i) {
        if (!file.report.entries[i].secret) {
            continue;
        }
        const std::string& value = file.entries[i].value;
        if (value.size() < minHistoryValueLength ||
            EnvCharacters::split(value).size() < minHistoryValueLength) {
            continue;
        }
        searched.push_back(i);
    }
    return searched;
}

// The repository a folder belongs to, as git names its own folder; none when git cannot say.
std::optional<std::string> repositoryOf(const std::string& folder, const Shell::Environment& env,
                                        Clock::time_point deadline) {
    const double left = secondsLeft(deadline);
    if (left <= 0) {
        return std::nullopt;
    }
    std::vector<std::string> arguments = gitPrefix(folder);
    arguments.emplace_back("rev-parse");
    arguments.emplace_back("--absolute-git-dir");
    const ShellResult answer =
        Shell::run(gitPath, arguments, env, std::nullopt, std::min(ignoreTimeout, left), false, 65536);
    std::string dir = answer.output;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) {
        dir.pop_back();
    }
    if (!answer.ok() || dir.empty() || dir.front() != '/' || dir.find('\n') != std::string::npos) {
        return std::nullopt;
    }
    return dir;
}

// Asks git about every file before `deadline`: first whether it ignores each file, then, for
// the files with secrets, whether their values were ever committed. The history is streamed
// once per repository for all of its files' values, not once per file; its patches do not
// depend on the folder git runs in. A file git has not answered for by the deadline is
// reported as git giving no answer, and a value the stream did not reach as not found, as a
// time-out of its own check would have it.
void askGit(std::vector<ScannedFile>& files, Clock::time_point deadline) {
    const Shell::Environment env = gitEnvironment();
    for (ScannedFile& file : files) {
        const double left = secondsLeft(deadline);
        if (left <= 0) {
            break;
        }
        std::vector<std::string> arguments = gitPrefix(file.folder);
        for (const char* argument : {"check-ignore", "-q", "--"}) {
            arguments.emplace_back(argument);
        }
        arguments.push_back(file.name);
        const ShellResult ignore = Shell::run(gitPath, arguments, env, std::nullopt,
                                              std::min(ignoreTimeout, left), true, Shell::defaultMaxOutput);
        if (!ignore.timedOut && (ignore.exitCode == 0 || ignore.exitCode == 1)) {
            file.report.inGitRepo = true;
            file.report.gitignored = ignore.exitCode == 0;
        }
    }

    struct Wanted {
        ScannedFile* file;
        std::size_t entry;
        std::size_t value;
    };
    struct Repository {
        std::string folder;
        std::vector<std::string> values;
        std::map<std::string, std::size_t, std::less<>> slots;
        std::vector<Wanted> wanted;
    };
    std::vector<std::pair<ScannedFile*, std::vector<std::size_t>>> candidates;
    std::set<std::string> folders;
    for (ScannedFile& file : files) {
        if (file.report.inGitRepo && file.hasSecrets) {
            std::vector<std::size_t> searched = searchedEntries(file);
            if (!searched.empty()) {
                folders.insert(file.folder);
                candidates.emplace_back(&file, std::move(searched));
            }
        }
    }
    // Files of one folder share its repository without asking; a folder git cannot place
    // keeps a stream of its own.
    std::map<std::string, std::string> keyOfFolder;
    for (const std::string& folder : folders) {
        std::optional<std::string> repository;
        if (folders.size() > 1) {
            repository = repositoryOf(folder, env, deadline);
        }
        keyOfFolder[folder] = repository ? "repository " + *repository : "folder " + folder;
    }
    std::vector<Repository> repositories;
    std::map<std::string, std::size_t> indexOfKey;
    for (auto& [file, searched] : candidates) {
        const auto [it, added] = indexOfKey.emplace(keyOfFolder[file->folder], repositories.size());
        if (added) {
            repositories.push_back(Repository{file->folder, {}, {}, {}});
        }
        Repository& repository = repositories[it->second];
        for (std::size_t entry : searched) {
            const std::string& value = file->entries[entry].value;
            const auto [slot, fresh] = repository.slots.emplace(value, repository.values.size());
            if (fresh) {
                repository.values.push_back(value);
            }
            repository.wanted.push_back(Wanted{file, entry, slot->second});
        }
    }

    for (Repository& repository : repositories) {
        std::vector<bool> found(repository.values.size(), false);
        if (secondsLeft(deadline) > 0) {
            const Clock::time_point own =
                after(Clock::now(), historyTimeoutPerValue * static_cast<double>(repository.values.size()));
            found = searchHistory(repository.folder, repository.values, env, std::min(own, deadline));
        }
        for (const Wanted& wanted : repository.wanted) {
            wanted.file->report.entries[wanted.entry].inGitHistory = found[wanted.value];
        }
    }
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
    const std::vector<std::string> paths = findFiles(root);
    if (paths.empty()) {
        return result;
    }

    struct stat rootStat;
    const bool rootIsFile = ::stat(result.root.c_str(), &rootStat) == 0 && !S_ISDIR(rootStat.st_mode);
    const std::optional<std::string> realRoot = realPath(result.root);
    const EnvClassifier classifier(manifests);
    std::map<std::string, std::vector<std::string>> locations;
    std::vector<ScannedFile> files;

    for (const std::string& path : paths) {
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
        ScannedFile& file = files.emplace_back();
        file.name = location.filename().string();
        file.folder = location.parent_path().string();
        file.report.path = path;
        std::vector<DotEnvUnreadable> unreadable;
        file.entries = DotEnv::parse(*text, &unreadable);
        for (const DotEnvUnreadable& entry : unreadable) {
            file.report.warnings.push_back(file.name + ": " + entry.description());
        }
        for (const DotEnvEntry& entry : file.entries) {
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
            file.hasSecrets = file.hasSecrets || report.secret;
            file.report.entries.push_back(std::move(report));
        }
    }

    if (checkGit) {
        askGit(files, after(Clock::now(), gitTimeout));
    }

    for (ScannedFile& file : files) {
        EnvFileReport& report = file.report;
        if (report.gitignored == false && file.hasSecrets && !isExample(file.name)) {
            report.warnings.push_back(file.name + " has secrets and is not in .gitignore.");
        }
        for (const EnvKeyReport& entry : report.entries) {
            if (entry.inGitHistory == true) {
                report.warnings.push_back(entry.key + " appears in git history. Rotate it.");
            }
        }
        if (file.hasSecrets && isExample(file.name)) {
            report.warnings.push_back(file.name +
                                      " looks like an example file but has real-looking secrets.");
        }
        // The import keeps only one value per key, so a key set to different values is
        // pointed out rather than merged in silence.
        std::map<std::string, std::string> firstValue;
        std::set<std::string> conflicting;
        for (const DotEnvEntry& entry : file.entries) {
            auto [it, inserted] = firstValue.emplace(entry.key, entry.value);
            if (!inserted && it->second != entry.value && conflicting.insert(entry.key).second) {
                report.warnings.push_back(entry.key + " is set more than once with different values.");
            }
        }
        result.files.push_back(std::move(report));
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
