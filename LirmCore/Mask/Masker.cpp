#include "LirmCore/Mask/Masker.hpp"

#include "LirmCore/Mask/StreamMasker.hpp"
#include "LirmCore/Support/Base64.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace lirm {

namespace {

constexpr uint32_t prefixFilterBits = 1u << 16;
constexpr uint32_t windowFilterBits = 1u << 18;

uint32_t slotOf(const char* p, int bits) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return (w * 0x9E3779B1u) >> (32 - bits);
}

void setBit(std::vector<uint64_t>& filter, uint32_t slot) { filter[slot >> 6] |= uint64_t(1) << (slot & 63); }

// hex: the sixteen digits to write, upper or lower case (URL encoders differ).
std::string percentEncoded(std::string_view secret, const char* hex) {
    std::string out;
    for (char32_t c : Unicode::codePoints(secret)) {
        if (Unicode::isLetter(c) || Unicode::isMark(c) || Unicode::isNumber(c)) {
            Unicode::appendUTF8(out, c);
            continue;
        }
        std::string bytes;
        Unicode::appendUTF8(bytes, c);
        for (unsigned char b : bytes) {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

// A secret inside a longer Base64 text (the Basic-auth "user:token") shares its first and
// last 3-byte groups with its neighbours, so each of the three offsets modulo 3 gives its
// own encoding. Only the characters whose six bits all come from the secret are fixed by
// it: that middle run is one form per offset. When the secret ends the encoded text, the
// rest of its last group is the encoder's zero bits and "=" padding, fixed as well: that
// longer run is a second form (at offset 0 it is the plain Base64 form).
void addBase64Alignments(std::set<std::string>& forms, std::string_view secret) {
    for (std::size_t lead = 0; lead < 3; ++lead) {
        std::string framed(lead, '\0');
        framed.append(secret);
        const std::string encoded = Base64::encode(framed);
        const std::size_t first = (8 * lead + 5) / 6;
        const std::size_t end = 8 * framed.size() / 6;
        if (end > first) {
            forms.insert(encoded.substr(first, end - first));
            forms.insert(encoded.substr(first));
        }
    }
}

std::string escapedLineFeeds(std::string_view secret) {
    std::string out;
    for (char c : secret) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

Masker::Masker() : tables_(std::make_shared<Tables>()) {}

Masker::Masker(const std::vector<std::string>& secrets) {
    auto tables = std::make_shared<Tables>();

    std::set<std::string> needleSet;
    for (const std::string& secret : secrets) {
        if (Unicode::characterCount(secret) < minimumLength) {
            continue;
        }
        needleSet.insert(secret);
        needleSet.insert(percentEncoded(secret, "0123456789ABCDEF"));
        needleSet.insert(percentEncoded(secret, "0123456789abcdef"));
        needleSet.insert(Base64::encode(secret));
        addBase64Alignments(needleSet, secret);
        if (secret.find('\n') != std::string::npos) {
            needleSet.insert(escapedLineFeeds(secret));
        }
    }

    std::vector<std::pair<std::size_t, std::string>> counted;
    counted.reserve(needleSet.size());
    for (const std::string& needle : needleSet) {
        counted.emplace_back(Unicode::characterCount(needle), needle);
    }
    std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (auto& [count, needle] : counted) {
        tables->needles.push_back(std::move(needle));
    }

    std::set<std::string> formSet;
    for (const std::string& needle : tables->needles) {
        if (needle.size() < 4) {
            continue;
        }
        formSet.insert(needle);
        formSet.insert(Unicode::nfc(needle));
        formSet.insert(Unicode::nfd(needle));
    }
    std::vector<std::string> forms(formSet.begin(), formSet.end());
    std::stable_sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });

    tables->prefixFilter.assign(prefixFilterBits / 64, 0);
    tables->windowFilter.assign(windowFilterBits / 64, 0);
    tables->shortest = forms.empty() ? 0 : forms.back().size();
    for (std::string& form : forms) {
        // Every form has at least four bytes (four characters of at least one byte).
        tables->longest = std::max(tables->longest, form.size());
        setBit(tables->prefixFilter, slotOf(form.data(), 16));
        for (std::size_t offset = 0; offset + 4 <= tables->shortest; ++offset) {
            setBit(tables->windowFilter, slotOf(form.data() + offset, 18));
        }
        tables->byFirstByte[static_cast<unsigned char>(form[0])].push_back(std::move(form));
    }
    tables_ = std::move(tables);
}

std::string Masker::mask(std::string_view text) const {
    if (isEmpty() || text.empty()) {
        return std::string(text);
    }
    StreamMasker stream(*this);
    std::string out = stream.feed(text);
    out += stream.flush();
    if (Unicode::isValidUTF8(out)) {
        return out;
    }
    return Unicode::fromCodePoints(Unicode::codePoints(out));
}

} // namespace lirm
