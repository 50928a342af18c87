/*
 * Gives tests a private folder, environment changes that undo themselves and whole-file reading
 * and writing. Cleanup hangs on destructors: ScopedEnv records the old value before each change
 * and puts it back at scope end, and IsolatedHome combines it with a TempDir.
 */
#include "TestSupport/TestEnvironment.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lirm::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lirm-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Resolve /tmp links so paths compare equal to what the code computes.
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's rights, which would stop the removal. The error code
    // keeps failures from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so the oldest value wins: after A goes from 1 to 2 to 3, undoing gives 2, then
    // 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // nullopt records a variable that was not set, as opposed to one set to an empty text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

// env_ is declared after dir_ and so destroyed first: the variables are restored before the folder
// they point into is removed.
IsolatedHome::IsolatedHome() {
    env_.set("HOME", dir_.path().string());
    env_.set("XDG_DATA_HOME", (dir_.path() / ".local/share").string());
    env_.set("XDG_STATE_HOME", (dir_.path() / ".local/state").string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / ".config").string());
    env_.unset("LIRM_HOME");
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace lirm::test
