/*
 * Writes, lists and removes the shims in Lirm's shim folder, together with the tagged lines in the
 * shells' start files. Nothing is remembered between calls: a shim is known by ShimText::marker in
 * its text, an edited start file by ShimText::tag, and readStatus works out its answer afresh from
 * the disk and PATH. install checks the start files, lets sync bring the shims up to date, then
 * edits the start files; uninstall also checks first, then removes the lines and after them the
 * shims.
 */
#include "LirmCore/Shims/ShimFiles.hpp"

#include "LirmCore/Shims/ShimError.hpp"
#include "LirmCore/Shims/ShimText.hpp"
#include "LirmCore/Shims/StartFile.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lirm::ShimFiles {

namespace {

namespace fs = std::filesystem;

// Read and execute for everyone, write for the owner alone; without an execute bit a shell could
// not run the shim from PATH.
constexpr mode_t shimMode = 0755;

// A shim's text; none when the file is missing, cannot be read, is not a
// regular file or is not UTF-8: such a file cannot be told to be ours.
std::optional<std::string> shimText(const fs::path& file) {
    // An Error from the read gives the same empty answer as a missing file, so one odd entry does
    // not end a whole listing or sync.
    try {
        std::optional<std::string> bytes = StartFile::read(file);
        if (bytes && Unicode::isValidUTF8(*bytes)) {
            return bytes;
        }
    } catch (const Error&) {
    }
    return std::nullopt;
}

// No text counts as unmarked, so an existing file that shimText gives up on is neither listed,
// overwritten nor removed.
bool marked(const std::optional<std::string>& text) {
    return text && text->find(ShimText::marker) != std::string::npos;
}

// A missing folder gives an empty list, and an error midway gives the names read so far. The names
// are gathered before the caller unlinks anything, so removal cannot disturb the iteration;
// sorting replaces the unspecified directory order.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool holdsTag(const fs::path& file) {
    try {
        const std::optional<std::string> bytes = StartFile::read(file);
        return bytes && bytes->find(ShimText::tag) != std::string::npos;
    } catch (const Error&) {
        return false;
    }
}

// The tag in .zshenv alone decides. sync therefore still calls ensureLastLine on .zshrc when that
// file has lost its line.
bool zshInstalled() {
    return holdsTag(LirmPaths::zshenv());
}

bool bashInstalled() {
    return holdsTag(LirmPaths::bashrc());
}

// Entries are compared as plain text, with no links resolved or slashes trimmed: for PATH
// "/bin:/a/s/" the folder "/a/s" is not found.
bool pathListsExactly(const std::string& folder) {
    const char* value = std::getenv("PATH");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // For the last entry colon is npos and substr takes all that remains, so that entry is
        // compared before the loop stops.
        if (rest.substr(0, colon) == folder) {
            return true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// lstat looks at the link itself, so a dangling link counts as present and sync treats its name as
// taken.
bool present(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0;
}

bool executableFound(const std::string& name) {
    std::vector<std::string> folders{"/bin", "/usr/bin", "/usr/local/bin", "/opt/homebrew/bin"};
    const char* value = std::getenv("PATH");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // A relative entry would make the answer depend on the working folder.
        if (!entry.empty() && entry.front() == '/') {
            folders.emplace_back(entry);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    // stat follows links, so a link to a program counts. The regular-file test is needed because a
    // folder can pass X_OK too.
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(candidate.c_str(), X_OK) == 0;
    });
}

// Only the names in keep matter: a marked shim with outdated text stays for sync to rewrite. With
// the empty map from uninstall, no marked shim is spared.
void removeMarkedShims(const fs::path& folder, const std::map<std::string, std::string>& keep) {
    for (const std::string& name : folderNames(folder)) {
        if (keep.contains(name)) {
            continue;
        }
        const fs::path file = folder / name;
        if (marked(shimText(file))) {
            // A shim that cannot be removed is harmless: it still runs the helper.
            ::unlink(file.c_str());
        }
    }
}

} // namespace

// A start file is evidence enough; the search for the program runs only when none is present.
Shells detectShells() {
    Shells shells;
    shells.zsh = present(LirmPaths::zshenv()) || present(LirmPaths::zshrc()) || executableFound("zsh");
    shells.bash = present(LirmPaths::bashrc()) || executableFound("bash");
    return shells;
}

ShimStatus readStatus() {
    ShimStatus status;
    const fs::path folder = LirmPaths::shimDirectory();
    status.directory = folder.string();
    for (const std::string& name : folderNames(folder)) {
        if (name == ShimText::helperShimName) {
            continue;
        }
        const std::optional<std::string> text = shimText(folder / name);
        if (!marked(text)) {
            continue;
        }
        if (std::optional<std::string> account = ShimText::accountIn(*text)) {
            status.aliases[name] = std::move(*account);
        } else {
            status.shims.push_back(name);
        }
    }
    // This tells of the running process, the next line of the start files: right after a first
    // install, installed can be true while inCurrentPATH stays false until a new shell starts.
    status.inCurrentPATH = pathListsExactly(status.directory);
    status.installed = zshInstalled() || bashInstalled();
    for (const fs::path& file : {LirmPaths::zshenv(), LirmPaths::zshrc(), LirmPaths::bashrc()}) {
        if (StartFile::isReadOnly(file)) {
            status.readOnly.push_back(ShimError::readOnlyText(file));
        }
    }
    return status;
}

ShimStatus sync(std::string_view helper, const std::vector<Platform>& platforms,
                const std::vector<Account>& accounts, bool plain) {
    // First, so that a refused helper path writes nothing at all.
    const std::map<std::string, std::string> wanted = ShimText::desired(helper, platforms, accounts, plain);
    const fs::path folder = LirmPaths::shimDirectory();
    SecureFS::createIfMissing(folder);
    removeMarkedShims(folder, wanted);
    for (const auto& [name, text] : wanted) {
        const fs::path file = folder / name;
        if (present(file)) {
            const std::optional<std::string> existing = shimText(file);
            // Unreadable or unmarked: not ours, so never overwritten.
            if (!marked(existing) || *existing == text) {
                continue;
            }
        }
        // Reached only for a free name or for a marked shim whose text differs; an up-to-date shim
        // is not rewritten.
        SecureFS::write(text, file, shimMode);
    }
    // Another program may have appended lines after the rc line since.
    try {
        if (zshInstalled()) {
            StartFile::ensureLastLine(ShimText::zshrcLine(), LirmPaths::zshrc());
        }
    } catch (const std::exception&) {
    }
    // Each shell has its own try, so a failure on .zshrc neither skips .bashrc nor fails a sync
    // whose shims are already written.
    try {
        if (bashInstalled()) {
            StartFile::ensureLastLine(ShimText::bashrcLine(), LirmPaths::bashrc());
        }
    } catch (const std::exception&) {
    }
    return readStatus();
}

ShimStatus install(std::string_view helper, const std::vector<Platform>& platforms,
                   const std::vector<Account>& accounts, bool plain, Shells shells) {
    const std::vector<std::pair<fs::path, std::string>> lines = pathLines(writableShells(shells));
    // All files are checked before the first write, so a refusal on the last one leaves shims and
    // start files as they were.
    for (const auto& [file, line] : lines) {
        StartFile::checkEditable(file);
    }
    sync(helper, platforms, accounts, plain);
    for (const auto& [file, line] : lines) {
        // ~/.zshenv may hold lines of its own after ours; the rc lines must come last.
        if (file == LirmPaths::zshenv()) {
            StartFile::appendOnce(line, file);
        } else {
            StartFile::ensureLastLine(line, file);
        }
    }
    return readStatus();
}

Shells writableShells(Shells shells) {
    if (!shells.zsh && !shells.bash) {
        shells.zsh = true;
    }
    // A shell whose start file the user made read-only is left out whole (half of zsh's lines
    // would be worse than none); the status says why. Only when no shell is left is it an error.
    std::optional<fs::path> leftAlone;
    auto keep = [&leftAlone](std::initializer_list<fs::path> files) {
        for (const fs::path& file : files) {
            if (StartFile::isReadOnly(file)) {
                if (!leftAlone) {
                    leftAlone = file;
                }
                return false;
            }
        }
        return true;
    };
    shells.zsh = shells.zsh && keep({LirmPaths::zshenv(), LirmPaths::zshrc()});
    shells.bash = shells.bash && keep({LirmPaths::bashrc()});
    if (!shells.zsh && !shells.bash) {
        // leftAlone is set here: at least one shell was wanted after the default above, and only a
        // read-only file makes keep drop it. With both shells refused, it names a zsh file, as
        // those are checked first.
        throw ShimError::readOnly(*leftAlone);
    }
    return shells;
}

std::vector<std::pair<fs::path, std::string>> pathLines(Shells shells) {
    std::vector<std::pair<fs::path, std::string>> lines;
    if (shells.zsh) {
        lines.emplace_back(LirmPaths::zshenv(), ShimText::zshenvLine());
        lines.emplace_back(LirmPaths::zshrc(), ShimText::zshrcLine());
    }
    if (shells.bash) {
        lines.emplace_back(LirmPaths::bashrc(), ShimText::bashrcLine());
    }
    return lines;
}

ShimStatus uninstall() {
    const std::vector<fs::path> files{LirmPaths::zshenv(), LirmPaths::zshrc(), LirmPaths::bashrc()};
    for (const fs::path& file : files) {
        // Unlike in holdsTag, a read error is passed on here, ending the call before anything has
        // changed. Files without the tag are skipped, so a read-only start file that holds no line
        // of ours does not block the removal.
        const std::optional<std::string> bytes = StartFile::read(file);
        if (!bytes || bytes->find(ShimText::tag) == std::string::npos) {
            continue;
        }
        if (!Unicode::isValidUTF8(*bytes)) {
            throw ShimError::notText(file);
        }
        if (StartFile::isReadOnly(file)) {
            throw ShimError::readOnly(file);
        }
    }
    for (const fs::path& file : files) {
        StartFile::removeTagged(file);
    }
    // Comes last, so that if removeTagged throws, the shims are still there for any lines left
    // behind.
    removeMarkedShims(LirmPaths::shimDirectory(), {});
    return readStatus();
}

} // namespace lirm::ShimFiles
