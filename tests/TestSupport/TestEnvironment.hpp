#pragma once
// Test scaffolding: a temporary folder removed at the end, and environment
// variables set for one test and restored afterwards, so no test touches the
// machine's real HOME, XDG folders or support folder.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A TempDir with HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME pointed
// inside it and LIRM_HOME unset.
class IsolatedHome {
public:
    IsolatedHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    ScopedEnv& env() { return env_; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

} // namespace lirm::test
