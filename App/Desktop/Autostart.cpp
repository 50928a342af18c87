/*
 * Stores the open-at-login wish and brings one desktop file in the autostart folder into line with
 * it. set() resolves the running executable and hands it to setFor(), which saves the wish, looks
 * at what stands at the entry's path, and then asks whyNotFor() whether this executable may have
 * an entry. Only after that, and after ruling out a file that lacks the generated mark, does it
 * write the text from entryText() or remove the file. The file itself is the only record of the
 * current state, so it is looked at anew on each call.
 */
#include "App/Desktop/Autostart.hpp"

#include "App/Log/AppLog.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <cstdlib>
#include <system_error>

namespace lirm::LoginItem {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view openAtLoginKey = "openAtLogin";
// Written by entryText() and searched for by setFor(): entries that carry a different mark would
// count as the user's own and no longer be updated or removed.
constexpr std::string_view generatedMark = "X-Lirm-Generated=true";

fs::path configHome() {
    const char* value = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored, as desktops do.
    if (value != nullptr && *value == '/') {
        return fs::path(value).lexically_normal();
    }
    return LirmPaths::home() / ".config";
}

// The program as one argument of an Exec line: always quoted, the characters the
// quoting gives a meaning escaped, then the escapes of any string value (a
// backslash doubled) and of the field codes (a percent sign doubled).
std::string execArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // The second pass also doubles the backslashes the first one added: a dollar sign ends up
    // behind two backslashes, and one backslash in the path becomes four.
    std::string line;
    for (char c : quoted) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '%') {
            line += "%%";
        } else {
            line += c;
        }
    }
    return line;
}

std::string self() {
    std::error_code failed;
    fs::path exe = fs::read_symlink("/proc/self/exe", failed);
    // A failed read gives an empty path, which is not absolute, so whyNotFor() turns it down.
    return failed ? std::string() : exe.string();
}

void report(const LogSink& log, std::string_view level, const std::string& message) {
    if (log) {
        log(level, message);
    } else {
        AppLog::write(level, message);
    }
}

} // namespace

bool wanted(const UserDefaults& defaults) {
    return defaults.getBool(openAtLoginKey, true);
}

fs::path entryFile() {
    return configHome() / "autostart" / (std::string(LirmPaths::bundleIdentifier()) + ".desktop");
}

std::optional<std::string> whyNotFor(const fs::path& executable) {
    if (LirmPaths::isolated()) {
        return "LIRM_HOME is set";
    }
    const std::string notInstalled =
        LirmPaths::tilde(executable.string()) + " is not an installed application";
    if (!executable.is_absolute() || executable.parent_path().filename() != "bin") {
        return notInstalled;
    }
    // A build tree mirrors the installed layout but reads its data from the source
    // tree, and its CMake cache sits where a prefix has none.
    const fs::path prefix = executable.parent_path().parent_path();
    std::error_code error;
    // For /usr/bin/lirm-app the prefix is /usr and /usr/share/lirm must be a folder. The
    // error_code overload answers false on failure instead of throwing, so a folder that cannot be
    // examined counts as not installed.
    if (!fs::is_directory(prefix / "share" / "lirm", error) || fs::exists(prefix / "CMakeCache.txt", error)) {
        return notInstalled;
    }
    return std::nullopt;
}

std::optional<std::string> entryText(const fs::path& executable) {
    const std::string path = executable.string();
    // Unsigned, so that the bytes of UTF-8 letters (0x80 and up) are not negative and mistaken for
    // control characters.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lirm\n"
           "Comment=Keeps serving the lirm command and AI agents\n"
           "Exec=" +
           execArgument(path) +
           " --background\n"
           "Icon=dev.lirm.Lirm\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n" +
           std::string(generatedMark) + "\n";
}

void setFor(bool on, const fs::path& executable, UserDefaults& defaults, const LogSink& log) {
    defaults.setBool(openAtLoginKey, on);
    const fs::path file = entryFile();
    std::optional<std::string> present = SecureFS::readText(file, 1 << 20);
    std::error_code ignored;
    // A file whose text could not be read still counts as existing. The symlink test comes in
    // addition because exists() follows links and says false for a dangling one.
    const bool exists = present || fs::is_symlink(file, ignored) || fs::exists(file, ignored);
    const std::string status = exists ? " (status 1)" : " (status 0)";
    if (std::optional<std::string> why = whyNotFor(executable)) {
        // Said only where it would have changed something.
        if (on != exists) {
            report(log, "INFO", "login item: left as it is: " + *why + status);
        }
        return;
    }
    // From here an existing file is the application's own only if its text was read and holds the
    // mark.
    if (exists && (!present || present->find(generatedMark) == std::string::npos)) {
        // Stays silent in one case: the entry is wanted and the user's own file already names this
        // executable, in the quoted form execArgument() gives.
        if (!on || !present || present->find(execArgument(executable.string())) == std::string::npos) {
            report(log, "WARN",
                   "login item: " + LirmPaths::tilde(file.string()) + " was not written by Lirm" + status);
        }
        return;
    }
    try {
        if (on) {
            std::optional<std::string> text = entryText(executable);
            if (!text) {
                report(log, "WARN", "login item: the program's path cannot stand in a desktop file" + status);
                return;
            }
            // An absent file leaves present empty, which never equals a text, so only an identical
            // entry stops here; one naming an earlier path is rewritten.
            if (present == text) {
                return;
            }
            SecureFS::createIfMissing(file.parent_path());
            SecureFS::write(*text, file, 0644);
            report(log, "INFO", "login item: on");
        } else {
            if (!exists) {
                return;
            }
            fs::remove(file);
            report(log, "INFO", "login item: off");
        }
    } catch (const fs::filesystem_error& error) {
        // The status worked out above dates from before the attempt, so the file is looked up
        // again to report what the failure left behind.
        const bool after = fs::exists(file, ignored);
        report(log, "WARN",
               "login item: " + error.code().message() + (after ? " (status 1)" : " (status 0)"));
    } catch (const Error& error) {
        const bool after = fs::exists(file, ignored);
        report(log, "WARN",
               "login item: " + std::string(error.what()) + (after ? " (status 1)" : " (status 0)"));
    }
}

void set(bool on, UserDefaults& defaults, const LogSink& log) {
    setFor(on, self(), defaults, log);
}

} // namespace lirm::LoginItem
