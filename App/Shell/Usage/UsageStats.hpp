#pragma once
// The switch and the start date of usage sharing, in the user-defaults store.
//
// Sharing is off until the user turns it on on the settings page: nothing about
// the user's work leaves the computer without their word.
//
// Main thread only.
#include "App/Log/UserDefaults.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <string>

namespace lirm::UsageStats {

// "shareUsage": true only when the key holds the Boolean true.
bool on(const UserDefaults& defaults = UserDefaults::standard());

// "shareUsageSince": the moment from which activity may be counted. When the key
// holds no date, now (whole seconds) is stored there first.
Date since(UserDefaults& defaults, Date now);
Date since(UserDefaults& defaults);

// "shareUsageToken": the installation's anonymous token, 32 random hexadecimal
// digits, made and stored at the first call. It names no user, account or computer;
// it only lets the site tell one installation's reports from another's.
std::string token(UserDefaults& defaults);

} // namespace lirm::UsageStats
