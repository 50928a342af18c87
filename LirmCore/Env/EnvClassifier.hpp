#pragma once
// Decides what one env key and value are (EnvClass), from the text alone: no network, files
// or store. The first rule that applies wins:
//   1. a value beginning with "lirm://" is a reference;
//   2. a key that a manifest maps to a role (the first manifest in list order) is a platform
//      entry, whatever the value;
//   3. a value beginning with a well-known secret prefix is a secret ("value starts with <p>");
//   4. a URL with a user and a password is a secret ("URL contains a password");
//   5. a key with a public word (PUBLIC, PUBLISHABLE, ANON) is configuration;
//   6. a key with a secret word is a secret ("name contains <WORD>") unless the value is
//      trivial (then rule 7 decides);
//   7. a random-looking value is a secret ("value looks random");
//   8. anything else is configuration.
#include "LirmCore/Env/EnvClass.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

class EnvClassifier {
public:
    // The platforms whose env roles are recognised, in the order that decides ties.
    std::vector<PlatformManifest> manifests;

    explicit EnvClassifier(std::vector<PlatformManifest> manifests = {}) : manifests(std::move(manifests)) {}

    EnvClass classify(std::string_view key, std::string_view value) const;

    // Name words that mark a secret, and ones that mark a value meant to be public.
    static constexpr std::array<std::string_view, 18> secretWords{
        "KEY",  "TOKEN",     "SECRET",     "PASSWORD",    "PASS",    "PASSWD",
        "PWD",  "PRIVATE",   "CREDENTIAL", "CREDENTIALS", "AUTH",    "APIKEY",
        "SALT", "SIGNATURE", "DSN",        "COOKIE",      "SESSION", "JWT"};
    static constexpr std::array<std::string_view, 3> publicWords{"PUBLIC", "PUBLISHABLE", "ANON"};
    // Values that say nothing, compared after lower-casing.
    static constexpr std::array<std::string_view, 8> trivialValues{"true", "false", "yes", "no",
                                                                   "on",   "off",   "0",   "1"};
    // Leading parts of issued secrets, tested in this order (case-sensitive).
    static constexpr std::array<std::string_view, 23> secretPrefixes{
        "sk-",         "sk_live_", "sk_test_", "rk_live_", "ghp_",   "gho_",    "ghu_",      "ghs_",
        "github_pat_", "glpat-",   "xoxb-",    "xoxp-",    "xapp-",  "AKIA",    "ASIA",      "eyJ",
        "npm_",        "pypi-",    "shpat_",   "SG.",      "whsec_", "dop_v1_", "-----BEGIN"};

    // The key upper-cased and split at "_", "-" and ".", empty pieces dropped.
    static std::set<std::string> words(std::string_view key);
    // One of trivialValues (ignoring case), or at most 5 characters that are all numbers.
    // The empty value is not trivial.
    static bool isTrivial(std::string_view value);
    // Shannon entropy in bits per user-perceived character; 0 for the empty text.
    static double entropy(std::string_view text);
    // At least 20 characters, no whitespace, not a web address or path ("http://",
    // "https://", "/", "~"), at least one letter and one number, entropy at least 3.5.
    static bool looksRandom(std::string_view value);
    // Begins "<scheme>://<user>:<password>@".
    static bool hasURLCredentials(std::string_view value);
};

} // namespace lirm
