/*
 * Keeps settings in memory as one JSON object and rewrites the whole file after each change. The
 * constructor reads the file once, and from then on the getters go through find() to values_
 * without touching the disk. Setters pass through store(), which changes values_ and then calls
 * save(). The flag damaged_ links the two ends: the constructor raises it when existing content
 * could not be used, and save() must move that content aside before it may write.
 */
#include "App/Log/UserDefaults.hpp"

#include "App/Log/AppLog.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace lirm {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) {
    return LirmPaths::tilde(path.string());
}

// The file's bytes; an empty optional with errorNumber set when it cannot be read.
std::optional<std::string> readBytes(const fs::path& file, int& errorNumber) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is copied out at once in both failure paths, because a later call such as close() may
    // change it.
    if (fd < 0) {
        errorNumber = errno;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        // Reads until a zero count marks the end of the file. A directory can be opened read-only,
        // but read() then fails with EISDIR, so it is reported as an error and not as an empty
        // file.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            errorNumber = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
    int errorNumber = 0;
    std::optional<std::string> bytes = readBytes(file_, errorNumber);
    std::string problem;
    if (!bytes) {
        // Only a file that does not exist counts as a fresh store. Other errors, such as EACCES,
        // go on to the damaged path, so that existing settings are not overwritten unseen.
        if (errorNumber == ENOENT) {
            return;
        }
        problem = std::system_category().message(errorNumber);
    } else {
        try {
            Json parsed = JSONCoding::parse(*bytes);
            // Valid JSON of another kind, such as [1, 2], is rejected too, since the lookups by
            // key need an object. values_ then stays the empty object it was initialised with.
            if (parsed.is_object()) {
                values_ = std::move(parsed);
                return;
            }
            problem = "it does not hold a JSON object";
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    damaged_ = true;
    AppLog::write("WARN", "The settings file " + shown(file_) + " could not be read (" + problem +
                              "); it is left as it is until a setting changes.");
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(LirmPaths::defaultsFile());
    return defaults;
}

// The pointer leads into values_, so it must not be kept across a setter or remove().
const Json* UserDefaults::find(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

bool UserDefaults::contains(std::string_view key) const {
    return find(key) != nullptr;
}

bool UserDefaults::getBool(std::string_view key, bool fallback) const {
    const Json* value = find(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

long long UserDefaults::getInt(std::string_view key, long long fallback) const {
    const Json* value = find(key);
    if (!value) {
        return fallback;
    }
    if (value->is_number_integer()) {
        // A value above 2^63 - 1 does not fit a long long and would come out changed, so the
        // fallback is given instead.
        if (value->is_number_unsigned() && value->get<unsigned long long>() > 9223372036854775807ULL) {
            return fallback;
        }
        return value->get<long long>();
    }
    if (value->is_number_float()) {
        // A whole number written as a float is accepted: 3.0 gives 3, while 3.5 gives the
        // fallback.
        double number = value->get<double>();
        // Whole numbers within the range only; 2^63 itself is out of it.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<long long>(number);
        }
    }
    return fallback;
}

double UserDefaults::getDouble(std::string_view key, double fallback) const {
    const Json* value = find(key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

std::string UserDefaults::getString(std::string_view key, std::string_view fallback) const {
    const Json* value = find(key);
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

std::vector<std::string> UserDefaults::getStringList(std::string_view key,
                                                     const std::vector<std::string>& fallback) const {
    const Json* value = find(key);
    // An empty array is a valid value and gives an empty list, not the fallback.
    if (!value || !value->is_array()) {
        return fallback;
    }
    std::vector<std::string> list;
    for (const Json& item : *value) {
        // One item of another type discards the whole list: ["a", 1] gives the fallback, not
        // ["a"].
        if (!item.is_string()) {
            return fallback;
        }
        list.push_back(item.get<std::string>());
    }
    return list;
}

Json UserDefaults::getJSON(std::string_view key, const Json& fallback) const {
    const Json* value = find(key);
    // A null already present in the file is returned as it is, because the key exists.
    return value ? *value : fallback;
}

void UserDefaults::setBool(std::string_view key, bool value) {
    store(key, Json(value));
}

void UserDefaults::setInt(std::string_view key, long long value) {
    store(key, Json(value));
}

void UserDefaults::setDouble(std::string_view key, double value) {
    store(key, Json(value));
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    store(key, Json(std::string(value)));
}

void UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& value) {
    store(key, Json(value));
}

void UserDefaults::setJSON(std::string_view key, const Json& value) {
    if (value.is_null()) {
        remove(key);
    } else {
        store(key, value);
    }
}

void UserDefaults::remove(std::string_view key) {
    auto it = values_.find(key);
    // Removing an absent key writes nothing. After a failed load values_ is empty, so a removal at
    // that point leaves the damaged file alone.
    if (it == values_.end()) {
        return;
    }
    values_.erase(it);
    save();
}

void UserDefaults::store(std::string_view key, Json value) {
    values_[std::string(key)] = std::move(value);
    save();
}

void UserDefaults::save() {
    std::string text;
    try {
        // Encoding comes first, so a failure here leaves both the old file and damaged_ as they
        // were.
        text = JSONCoding::encodeString(values_, true) + "\n";
    } catch (const std::exception& error) {
        AppLog::write("WARN", "Could not save the settings to " + shown(file_) + ": " + error.what());
        return;
    }
    if (damaged_) {
        fs::path backup = file_;
        backup += ".damaged";
        int failure = ::rename(file_.c_str(), backup.c_str()) == 0 ? 0 : errno;
        // Any failure except ENOENT ends the save before the write below could replace the
        // unreadable file. damaged_ stays true, so the next change tries the move again.
        if (failure != 0 && failure != ENOENT) {
            AppLog::write("WARN", "Could not save the settings: the unreadable file " + shown(file_) +
                                      " could not be moved aside (" +
                                      std::system_category().message(failure) + ").");
            return;
        }
        damaged_ = false;
        AppLog::write("INFO", "The unreadable settings file was kept as " + shown(backup) + ".");
    }
    try {
        fs::path folder = file_.parent_path();
        // parent_path() is empty for a bare file name, which needs no folder made.
        if (!folder.empty() && !SecureFS::exists(folder)) {
            SecureFS::makeDirectory(folder, 0700);
        }
        SecureFS::write(text, file_, 0600);
    } catch (const std::exception& error) {
        // values_ still holds the change, and the next successful save writes it along with the
        // rest.
        AppLog::write("WARN", "Could not save the settings to " + shown(file_) + ": " + error.what());
    }
}

} // namespace lirm
