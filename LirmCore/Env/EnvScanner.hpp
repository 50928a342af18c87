#pragma once
// Walks a folder tree, finds its env files and reports every entry of every file: its class,
// a preview that never shows a secret, where else each secret occurs, whether git ignores the
// file and whether a secret was ever committed. A scan only reads; it blocks on the file
// system and on git, so it never runs on the main thread. Nothing in it fails as a whole.
//
// Only regular files are read (never a FIFO or a device), at most maxFileSize bytes each; a
// file that is larger, unreadable or not UTF-8 is left out. Symbolically linked folders are
// never entered, and a linked env file is read only when its target lies inside the root.
//
// git (/usr/bin/git) runs without a shell and with the repository's own commands switched off
// (fsmonitor, hooks, textconv and external diff drivers, signature checks), so scanning a
// repository runs nothing it configures. Secret values never appear in git's arguments: the
// history is streamed out of git once per repository and searched here.
#include "LirmCore/Env/EnvScanResult.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

class EnvScanner {
public:
    // Platforms whose env roles and env file names are known.
    std::vector<PlatformManifest> manifests;
    // Folders at this depth or deeper are not entered (depth 1 = directly inside the root).
    int maxDepth = 6;
    // The walk stops once this many env files are found.
    int maxFiles = 500;
    // Ask git about ignore status and history.
    bool checkGit = true;
    // Seconds all of one scan's questions to git may take together. A file git has not
    // answered for by then is reported as git giving no answer (not in a repository, no
    // ignore status, no history search); a value the history search did not reach, as not
    // in the history.
    double gitTimeout = 120;

    static constexpr std::size_t maxFileSize = 1 << 20;
    static constexpr std::array<std::string_view, 19> skipDirectories{
        ".git",   "node_modules", ".build", "DerivedData", "Pods",      "vendor",      "dist",
        "build",  ".next",        ".nuxt",  ".venv",       "venv",      "__pycache__", ".turbo",
        ".cache", ".wrangler",    "target", ".gradle",     ".terraform"};

    EnvScanner(std::vector<PlatformManifest> manifests, int maxDepth, int maxFiles, bool checkGit)
        : manifests(std::move(manifests)), maxDepth(maxDepth), maxFiles(maxFiles), checkGit(checkGit) {}

    // The env files below root, sorted by path (byte order). A root that is a file is the
    // only result, whatever its name; a missing root gives none.
    std::vector<std::string> findFiles(const std::string& root) const;
    EnvScanResult scan(const std::string& root) const;

    // The last path components of every manifest's env files.
    std::vector<std::string> extraNames() const;

    // ".env", ".dev.vars", ".envrc", a name beginning ".env." or ".dev.vars.", or one of extra.
    static bool isEnvFile(std::string_view name, const std::vector<std::string>& extra);
    // "(empty)"; else "<first 3 characters when 24 or more>…(<n> chars)".
    static std::string secretPreview(std::string_view value);
    // Lower-cased, ends in ".example", ".sample", ".template" or ".dist".
    static bool isExample(std::string_view name);
};

} // namespace lirm
