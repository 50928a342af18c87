/*
 * Keeps three values in the user-defaults store: the switch, the start date and the token. The
 * switch is only read here, while since() and token() repair themselves: a missing or malformed
 * value is replaced, stored and returned, and later calls find it.
 */
#include "App/Shell/Usage/UsageStats.hpp"

#include "LirmCore/Support/Hashing.hpp"

#include <chrono>

namespace lirm::UsageStats {

namespace {

constexpr std::string_view onKey = "shareUsage";
constexpr std::string_view sinceKey = "shareUsageSince";
constexpr std::string_view tokenKey = "shareUsageToken";

// Capital digits do not pass, so a token edited to upper case is replaced by a fresh one.
bool isToken(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

bool on(const UserDefaults& defaults) {
    return defaults.getBool(onKey, false);
}

Date since(UserDefaults& defaults, Date now) {
    const Json stored = defaults.getJSON(sinceKey);
    if (stored.is_string()) {
        if (std::optional<Date> date = JSONCoding::tryParseDate(stored.get<std::string>())) {
            return *date;
        }
    }
    // The truncated moment is both stored and returned, so the first caller works with the same
    // start it leaves behind.
    const Date start = JSONCoding::truncatedToSeconds(now);
    defaults.setString(sinceKey, JSONCoding::formatDate(start));
    return start;
}

Date since(UserDefaults& defaults) {
    return since(defaults, std::chrono::system_clock::now());
}

std::string token(UserDefaults& defaults) {
    std::string stored = defaults.getString(tokenKey, "");
    if (isToken(stored)) {
        return stored;
    }
    std::string fresh = Hashing::randomHex(16);
    defaults.setString(tokenKey, fresh);
    return fresh;
}

} // namespace lirm::UsageStats
