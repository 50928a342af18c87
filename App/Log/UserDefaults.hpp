#pragma once
// The user-defaults store: the application's settings as one JSON object in a
// file (LirmPaths::defaultsFile(), mode 0600), replaced atomically at every
// change. Values keep their JSON type: a Boolean stays a Boolean, and a getter
// answers its fallback when the key is missing or holds another type (an int
// getter takes whole numbers only; the double getter takes any number).
//
// A file that exists but cannot be read or is not a JSON object is never taken
// for an empty store: it is left untouched (the getters answer their
// fallbacks, a WARN line says why) until a setting changes; then it is first
// moved to "<file>.damaged" and the new file holds the settings set since.
// A change that cannot be saved is kept for this run and logged at WARN.
//
// Main thread only.
#include "LirmCore/Support/JSONCoding.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class UserDefaults {
public:
    // Reads the file now; a missing file is an empty store.
    explicit UserDefaults(std::filesystem::path file);

    // The application's store at LirmPaths::defaultsFile(), read on first use.
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }
    // True when the file existed but could not be read or parsed.
    bool damaged() const { return damaged_; }

    bool contains(std::string_view key) const;

    bool getBool(std::string_view key, bool fallback) const;
    long long getInt(std::string_view key, long long fallback) const;
    double getDouble(std::string_view key, double fallback) const;
    std::string getString(std::string_view key, std::string_view fallback) const;
    std::vector<std::string> getStringList(std::string_view key,
                                           const std::vector<std::string>& fallback) const;
    // Any JSON value; the fallback (null unless given) when the key is missing.
    Json getJSON(std::string_view key, const Json& fallback = nullptr) const;

    void setBool(std::string_view key, bool value);
    void setInt(std::string_view key, long long value);
    void setDouble(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setStringList(std::string_view key, const std::vector<std::string>& value);
    // Stores any JSON value; null removes the key.
    void setJSON(std::string_view key, const Json& value);
    void remove(std::string_view key);

private:
    const Json* find(std::string_view key) const;
    void store(std::string_view key, Json value);
    void save();

    std::filesystem::path file_;
    Json values_ = Json::object();
    bool damaged_ = false;
};

} // namespace lirm
