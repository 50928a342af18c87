#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include "LirmCore/Models/FolderConfigFile.hpp"
#include "LirmCore/Models/ProtectedVariables.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderWatch.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Support/Descriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unistd.h>
#include <utility>

namespace lirm::FolderConfigLoader {

namespace {

std::string describe(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

// What identifies one version of a file without reading it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::int64_t changed = 0;  // nanoseconds

    bool operator==(const FileIdentity&) const = default;
};

struct FileRead {
    enum class State { nothing, text, failed };
    State state;
    // The file's text, or the description of the failure.
    std::string detail;
    // The file's identity while it was read; `stable` when it did not change meanwhile,
    // so that the parse of this text may be kept for that identity.
    FileIdentity identity{};
    bool stable = false;

    static FileRead nothing() { return {State::nothing, {}}; }
    static FileRead failed(std::string why) { return {State::failed, std::move(why)}; }
};

FileIdentity identityOf(const struct stat& info) {
    constexpr std::int64_t billion = 1'000'000'000;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::int64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * billion + info.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(info.st_ctim.tv_sec) * billion + info.st_ctim.tv_nsec};
}

// A `.lirm.toml` chooses accounts and variables for every command below its folder,
// so one that someone else could have put there or changed must not count. Every
// check is made on the open descriptor, so the file that was checked is the file
// that is read; O_NONBLOCK keeps a FIFO from stalling the walk, and O_NOFOLLOW keeps
// a link from pointing the walk at a file elsewhere.
FileRead readSafely(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return FileRead::nothing();
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return FileRead::nothing();
        }
        struct stat link {};
        if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return FileRead::failed("Not read: it is a symbolic link.");
        }
        return FileRead::failed(describe(error));
    }
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return FileRead::failed(describe(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return FileRead::failed("Not read: it is not a regular file.");
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return FileRead::failed("Not read: it belongs to another user.");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return FileRead::failed("Not read: group or others can write to it.");
    }
    const std::string tooLarge = "Not read: it is larger than 1 MiB.";
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxFileSize) {
        return FileRead::failed(tooLarge);
    }
    // The size can change after fstat; reading one byte past the limit tells.
    // The buffer starts at the size fstat saw and grows only for a file that grew,
    // so an ordinary small file costs no megabyte of zeroing.
    std::string text;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, maxFileSize + 1));
    std::size_t total = 0;
    while (true) {
        if (total == text.size()) {
            if (text.size() > maxFileSize) {
                break;
            }
            text.resize(std::min(text.size() * 2, maxFileSize + 1));
        }
        const ssize_t count = ::read(file.get(), text.data() + total, text.size() - total);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileRead::failed(describe(errno));
        }
        if (count == 0) {
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    if (total > maxFileSize) {
        return FileRead::failed(tooLarge);
    }
    text.resize(total);
    if (!Unicode::isValidUTF8(text)) {
        return FileRead::failed("Not read: it is not valid UTF-8 text.");
    }
    FileRead read{FileRead::State::text, std::move(text)};
    read.identity = identityOf(info);
    struct stat after {};
    read.stable = ::fstat(file.get(), &after) == 0 && identityOf(after) == read.identity;
    return read;
}

enum class Origin { binding, file };

// Variables become entries of a child's environment and the configuration may be
// stored: a key that is no variable name, or a NUL that would cut a value or a path
// short at the C interfaces (the TOML reader accepts "\u0000"), must not get that far.
// A file comes with its folder, so it may not decide how programs load or run either.
std::vector<std::string> dropUnusable(FolderConfig& config, Origin origin) {
    std::vector<std::string> warnings;
    for (auto it = config.vars.begin(); it != config.vars.end();) {
        if (origin == Origin::file && Var::isValidKey(it->first) &&
            ProtectedVariables::isProtected(it->first)) {
            warnings.push_back("Variable \"" + it->first +
                               "\" is skipped: it changes how programs load or run, so only a binding "
                               "made in the Lirm app may set it.");
            it = config.vars.erase(it);
        } else if (!Var::isValidKey(it->first)) {
            warnings.push_back("Variable \"" + printableKey(it->first) +
                               "\" is skipped: it is not a valid variable name.");
            it = config.vars.erase(it);
        } else if (it->second.find('\0') != std::string::npos) {
            warnings.push_back("Variable \"" + it->first +
                               "\" is skipped: its value contains a NUL character.");
            it = config.vars.erase(it);
        } else {
            ++it;
        }
    }
    if (config.output && config.output->file.find('\0') != std::string::npos) {
        warnings.push_back("The output setting is skipped: its file name contains a NUL character.");
        config.output.reset();
    }
    return warnings;
}

std::string parentOf(const std::string& folder) {
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// What a file's content gives before trust is asked: its configuration, what was
// dropped from it and its hash, or the parse failure.
struct Parsed {
    FolderConfig config = FolderConfig::empty();
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    std::string sha256;
};

Parsed parse(const FileRead& read) {
    try {
        FolderConfig config = FolderConfig::parse(read.detail);
        std::vector<std::string> warnings = dropUnusable(config, Origin::file);
        // The bytes just parsed are the bytes hashed: same-size content written within
        // the time stamps' granularity shares every stamp with what was trusted before.
        std::string sha = FolderTrust::contentHash(read.detail);
        return Parsed{std::move(config), std::move(warnings), std::nullopt, std::move(sha)};
    } catch (const TOMLError& error) {
        return Parsed{FolderConfig::empty(), {}, error.errorDescription(), {}};
    } catch (const std::exception& error) {
        return Parsed{FolderConfig::empty(), {}, std::string(error.what()), {}};
    }
}

// Only a content the user trusted binds anything; any other gives the empty
// configuration and says what it would bind, so that the user can be asked. Asked on
// every call, also for a remembered parse, so that a decision counts at once.
FolderConfigFile gate(std::string path, const Parsed& parsed) {
    if (parsed.error) {
        return FolderConfigFile{std::move(path), FolderConfig::empty(), parsed.error, {}};
    }
    const FileTrust state = FolderTrust::shared().state(path, parsed.sha256);
    if (state == FileTrust::trusted) {
        return FolderConfigFile{std::move(path), parsed.config, std::nullopt, parsed.warnings, parsed.sha256};
    }
    const std::string file = FolderTrust::key(path);
    UntrustedFile untrusted{file, parentOf(file), parsed.sha256, state, parsed.config, parsed.warnings};
    return FolderConfigFile{std::move(path),     FolderConfig::empty(), std::nullopt, {}, parsed.sha256,
                            std::move(untrusted)};
}

FolderConfigFile entryFrom(std::string path, const FileRead& read) {
    if (read.state == FileRead::State::nothing) {
        return FolderConfigFile{std::move(path), FolderConfig::empty(), describe(ENOENT), {}};
    }
    if (read.state == FileRead::State::failed) {
        return FolderConfigFile{std::move(path), FolderConfig::empty(), read.detail, {}};
    }
    return gate(path, parse(read));
}

std::int64_t coarseNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Every shimmed command walks the folder chain, and most of its files never change:
// a file's parse is kept while lstat shows the identity (device, inode, size,
// modification and change time) it had when it was read, so an unchanged file costs
// one lstat. A chmod, chown or rewrite changes the change time, which no one can set
// back, so any edit is read again at once. Trust is not part of what is kept; the
// parse is kept with the hash of the bytes it came from, so a kept parse binds only
// under the trust of exactly that content, even if the file changed unseen.
class ParseCache {
public:
    static ParseCache& shared() {
        static ParseCache cache;
        return cache;
    }

    std::shared_ptr<const Parsed> find(const std::string& path, const FileIdentity& identity) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = entries_.find(path);
        if (it == entries_.end() || !(it->second.first == identity)) {
            return nullptr;
        }
        return it->second.second;
    }

    // A file changed within the timestamps' granularity of when it was read could
    // change again without its times showing it; such a read is not kept.
    void remember(const std::string& path, const FileRead& read, std::int64_t readStart, Parsed parsed) {
        const bool coarse = read.identity.modified % 1'000'000'000 == 0 &&
                            read.identity.changed % 1'000'000'000 == 0;
        const std::int64_t margin = coarse ? 2'000'000'000 : 20'000'000;
        if (!read.stable || read.identity.changed > readStart - margin) {
            forget(path);
            return;
        }
        auto kept = std::make_shared<const Parsed>(std::move(parsed));
        std::lock_guard<std::mutex> guard(lock_);
        if (entries_.size() >= limit) {
            entries_.clear();
        }
        entries_.insert_or_assign(path, std::make_pair(read.identity, std::move(kept)));
    }

    void forget(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.erase(path);
        absent_.erase(path);
    }

    // Whether nothing was at the path when last looked, under this generation of the
    // folder watch (FolderWatch::none never matches).
    bool absentUnder(const std::string& path, std::uint64_t generation) {
        if (generation == FolderWatch::none) {
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = absent_.find(path);
        return it != absent_.end() && it->second == generation;
    }

    // Notes that nothing was at the path, looked at after its folder was covered under
    // this generation.
    void rememberAbsent(const std::string& path, std::uint64_t generation) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.erase(path);
        if (absent_.size() >= limit) {
            absent_.clear();
        }
        absent_.insert_or_assign(path, generation);
    }

private:
    static constexpr std::size_t limit = 4096;
    std::mutex lock_;
    std::unordered_map<std::string, std::pair<FileIdentity, std::shared_ptr<const Parsed>>> entries_;
    std::unordered_map<std::string, std::uint64_t> absent_;
};

// The entry of the `.lirm.toml` at path, or none when nothing is there. Only absolute
// paths are kept: a relative one depends on the process's working folder.
//
// A walk of the chain passes the folder holding the path and the generation the folder
// watch settled on at its start: a path found empty under that generation is still
// empty (FolderWatch), so it costs no lstat. A file that exists is looked at as before.
std::optional<FolderConfigFile> fileEntry(std::string path, std::string_view folder = {},
                                          std::uint64_t settled = FolderWatch::none) {
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const bool keep = !path.empty() && path.front() == '/';
    ParseCache& cache = ParseCache::shared();
    if (keep) {
        if (cache.absentUnder(path, settled)) {
            return std::nullopt;
        }
        // Covered before the look, so that a change after it cannot go unseen.
        const std::uint64_t watched =
            settled == FolderWatch::none ? FolderWatch::none : FolderWatch::shared().cover(folder);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                if (watched != FolderWatch::none && errno == ENOENT) {
                    cache.rememberAbsent(path, watched);
                } else {
                    cache.forget(path);
                }
                return std::nullopt;
            }
        } else if (S_ISREG(info.st_mode)) {
            if (auto parsed = cache.find(path, identityOf(info))) {
                return gate(std::move(path), *parsed);
            }
        }
    }
    const std::int64_t readStart = coarseNow();
    const FileRead read = readSafely(path);
    if (read.state != FileRead::State::text) {
        if (keep) {
            cache.forget(path);
        }
        if (read.state == FileRead::State::nothing) {
            return std::nullopt;
        }
        return entryFrom(std::move(path), read);
    }
    Parsed parsed = parse(read);
    FolderConfigFile entry = gate(path, parsed);
    if (keep) {
        cache.remember(path, read, readStart, std::move(parsed));
    }
    return entry;
}

std::string fileIn(const std::string& folder) {
    std::string path;
    path.reserve(folder.size() + 1 + FolderConfig::fileName.size());
    path += folder;
    if (folder != "/") {
        path += '/';
    }
    path += FolderConfig::fileName;
    return path;
}

struct Link {
    FolderConfigFile entry;
    // The folder the entry belongs to (for a file, the folder holding it).
    std::string folder;
};

std::vector<Link> walk(std::string_view cwd, std::optional<std::string_view> stopAt) {
    std::vector<Link> links;
    std::string folder = FolderBindings::normalizedPath(cwd);
    // Once per walk: every change made before the walk began is seen.
    const std::uint64_t settled = folder.front() == '/' ? FolderWatch::shared().settle() : FolderWatch::none;
    while (true) {
        // The folder is in standard form already; each step up keeps it so.
        if (auto binding = FolderBindings::shared().getNormalized(folder)) {
            const bool inherit = binding->inherit;
            std::vector<std::string> warnings = dropUnusable(*binding, Origin::binding);
            links.push_back(
                {FolderConfigFile{folder, std::move(*binding), std::nullopt, std::move(warnings)}, folder});
            if (!inherit) {
                break;
            }
        } else {
            if (std::optional<FolderConfigFile> entry = fileEntry(fileIn(folder), folder, settled)) {
                const bool inherit = entry->config.inherit;
                links.push_back({std::move(*entry), folder});
                if (!inherit) {
                    break;
                }
            }
        }
        if (stopAt && *stopAt == folder) {
            break;
        }
        // Up one folder in place (what parentOf gives, without a new string).
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos || folder == "/") {
            break;
        }
        folder.resize(slash == 0 ? 1 : slash);
    }
    std::reverse(links.begin(), links.end());
    return links;
}

std::string fileInGiven(std::string_view folder) {
    return (std::filesystem::path(std::string(folder)) / FolderConfig::fileName).string();
}

} // namespace

FolderConfig own(std::string_view folder) {
    if (auto binding = FolderBindings::shared().get(folder)) {
        return *binding;
    }
    if (auto config = file(folder)) {
        return *config;
    }
    return FolderConfig::empty();
}

std::optional<FolderConfig> file(std::string_view folder) {
    if (std::optional<FolderConfigFile> entry = fileEntry(fileInGiven(folder))) {
        return std::move(entry->config);
    }
    return std::nullopt;
}

std::optional<FolderConfig> file(std::string_view normalizedFolder, std::uint64_t settled) {
    const std::string folder(normalizedFolder);
    if (folder.empty() || folder.front() != '/') {
        return file(normalizedFolder);
    }
    if (std::optional<FolderConfigFile> entry = fileEntry(fileIn(folder), folder, settled)) {
        return std::move(entry->config);
    }
    return std::nullopt;
}

FolderConfigFile load(std::string_view filePath) {
    std::string path(filePath);
    if (std::optional<FolderConfigFile> entry = fileEntry(path)) {
        return std::move(*entry);
    }
    return FolderConfigFile{std::move(path), FolderConfig::empty(), describe(ENOENT), {}};
}

void write(const FolderConfig& config, std::string_view folder) {
    FolderBindings::shared().set(folder, config);
}

void exportFile(const FolderConfig& config, std::string_view folder) {
    const std::string text = config.serialized();
    const std::string path = fileInGiven(folder);
    // Trusted first: a failed write leaves only a trust for a content nobody wrote.
    FolderTrust::shared().trust(path, FolderTrust::contentHash(text));
    SecureFS::write(text, path, 0644);
}

std::vector<FolderConfigFile> chain(std::string_view cwd, std::optional<std::string_view> stopAt) {
    std::vector<FolderConfigFile> entries;
    for (Link& link : walk(cwd, stopAt)) {
        entries.push_back(std::move(link.entry));
    }
    return entries;
}

FolderLayers layers(std::string_view cwd) {
    FolderLayers out;
    for (Link& link : walk(cwd, std::nullopt)) {
        if (link.entry.error || !link.entry.warnings.empty()) {
            const std::string shown = LirmPaths::tilde(link.entry.path);
            if (link.entry.error) {
                out.warnings.push_back(shown + ": " + *link.entry.error);
            }
            for (const std::string& warning : link.entry.warnings) {
                out.warnings.push_back(shown + ": " + warning);
            }
        }
        if (link.entry.untrusted) {
            out.warnings.push_back(untrustedWarning(*link.entry.untrusted));
            out.untrusted.push_back(std::move(*link.entry.untrusted));
        }
        out.layers.emplace_back(LayerKind::folder, std::move(link.entry.path), std::move(link.entry.config),
                                std::move(link.folder));
    }
    return out;
}

std::string untrustedWarning(const UntrustedFile& file) {
    const std::string shown = LirmPaths::tilde(file.path);
    if (file.state == FileTrust::refused) {
        return shown + " is skipped: you did not trust this content in Lirm. Lirm asks again when the file "
                       "changes.";
    }
    return shown + " is new or changed and not trusted yet, so it is skipped; it is waiting for your "
                   "approval in the Lirm window.";
}

} // namespace lirm::FolderConfigLoader
