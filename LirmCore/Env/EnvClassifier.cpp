/*
 * Sorts one env key and value by trying text tests in a fixed order and returning at the first
 * that applies. classify drives the static helpers: words cuts the key into the set that both the
 * public and the secret word tests look up, while hasURLCredentials, isTrivial and looksRandom
 * judge the value. Between calls nothing is kept but the compiled URL pattern and the manifest
 * list.
 */
#include "LirmCore/Env/EnvClassifier.hpp"

#include "LirmCore/Env/EnvCharacters.hpp"
#include "LirmCore/Support/Regex.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace lirm {

namespace {

constexpr std::string_view referencePrefix = "lirm://";

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool anyCodePoint(std::string_view text, bool (*test)(char32_t)) {
    for (char32_t c : Unicode::codePoints(text)) {
        if (test(c)) {
            return true;
        }
    }
    return false;
}

// Compiled on the first call and shared by later ones. When the optional is empty,
// hasURLCredentials answers false for every value.
const std::optional<Regex>& urlCredentials() {
    static const std::optional<Regex> pattern =
        Regex::compile(R"(^[a-zA-Z][a-zA-Z0-9+.-]*://[^:/@\s]+:[^@\s]+@)");
    return pattern;
}

} // namespace

EnvClass EnvClassifier::classify(std::string_view key, std::string_view value) const {
    if (value.starts_with(referencePrefix)) {
        return EnvClass::reference(std::string(value));
    }
    for (const PlatformManifest& manifest : manifests) {
        if (auto role = manifest.role(key)) {
            const bool secret = PlatformManifest::isSecretRole(*role);
            return EnvClass::platform(manifest.name, std::move(*role), secret);
        }
    }
    const std::set<std::string> keyWords = words(key);
    const bool isPublic = std::any_of(publicWords.begin(), publicWords.end(),
                                      [&](std::string_view w) { return keyWords.contains(std::string(w)); });
    for (std::string_view prefix : secretPrefixes) {
        if (value.starts_with(prefix)) {
            return EnvClass::secret("value starts with " + std::string(prefix));
        }
    }
    if (hasURLCredentials(value)) {
        return EnvClass::secret("URL contains a password");
    }
    // A public word outranks secret words and the random test, but not the two value tests above:
    // NEXT_PUBLIC_KEY is configuration, yet a secret when its value starts with "sk-".
    if (isPublic) {
        return EnvClass::config();
    }
    // The words form a set; naming the first secret word in table order keeps the reason
    // the same from run to run.
    auto secretWord = std::find_if(secretWords.begin(), secretWords.end(),
                                   [&](std::string_view w) { return keyWords.contains(std::string(w)); });
    // AUTH=true is passed over here and, being too short for looksRandom, ends as configuration.
    // An empty value is not trivial, so an empty API_KEY is still a secret.
    if (secretWord != secretWords.end() && !isTrivial(value)) {
        return EnvClass::secret("name contains " + std::string(*secretWord));
    }
    if (looksRandom(value)) {
        return EnvClass::secret("value looks random");
    }
    return EnvClass::config();
}

std::set<std::string> EnvClassifier::words(std::string_view key) {
    std::string upper;
    if (isASCII(key)) {
        upper.assign(key);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
    } else {
        upper = Unicode::uppercased(key);
    }
    std::set<std::string> out;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last word is closed by the same branch; the
    // length test comes first and keeps upper[i] in range. "A__KEY" gives A and KEY.
    for (std::size_t i = 0; i <= upper.size(); ++i) {
        if (i == upper.size() || upper[i] == '_' || upper[i] == '-' || upper[i] == '.') {
            if (i > start) {
                out.insert(upper.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return out;
}

bool EnvClassifier::isTrivial(std::string_view value) {
    // Without this return the loop below would find no character to object to and call the empty
    // value trivial.
    if (value.empty()) {
        return false;
    }
    const std::string lower = Unicode::lowercased(value);
    if (std::find(trivialValues.begin(), trivialValues.end(), lower) != trivialValues.end()) {
        return true;
    }
    // "12345" can still be trivial, "123456" cannot.
    if (EnvCharacters::split(value).size() > 5) {
        return false;
    }
    for (char32_t c : Unicode::codePoints(value)) {
        if (!Unicode::isNumber(c)) {
            return false;
        }
    }
    return true;
}

double EnvClassifier::entropy(std::string_view text) {
    const std::vector<std::string_view> chars = EnvCharacters::split(text);
    if (chars.empty()) {
        return 0;
    }
    std::map<std::string_view, std::size_t> counts;
    for (std::string_view c : chars) {
        ++counts[c];
    }
    const double total = static_cast<double>(chars.size());
    double bits = 0;
    for (const auto& [c, count] : counts) {
        // Each count is at least 1, so the logarithm never sees zero. "aabb" has two shares of 0.5
        // and gives 1 bit.
        const double p = static_cast<double>(count) / total;
        bits -= p * std::log2(p);
    }
    return bits;
}

bool EnvClassifier::looksRandom(std::string_view value) {
    // A text never has more characters than bytes, so the byte count refuses short values before
    // the costlier split.
    if (value.size() < 20 || EnvCharacters::split(value).size() < 20) {
        return false;
    }
    if (anyCodePoint(value, Unicode::isWhitespace)) {
        return false;
    }
    for (std::string_view start : {"http://", "https://", "/", "~"}) {
        if (value.starts_with(start)) {
            return false;
        }
    }
    if (!anyCodePoint(value, Unicode::isNumber) || !anyCodePoint(value, Unicode::isLetter)) {
        return false;
    }
    // Eleven different characters reach at most log2(11), about 3.46 bits, so a value needs at
    // least twelve, however long it is.
    return entropy(value) >= 3.5;
}

bool EnvClassifier::hasURLCredentials(std::string_view value) {
    const auto& pattern = urlCredentials();
    return pattern && pattern->contains(value);
}

} // namespace lirm
