#include "LirmCore/Support/Hashing.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>
#include <vector>

namespace lirm::Hashing {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

std::string toHex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(hexDigits[bytes[i] >> 4]);
        text.push_back(hexDigits[bytes[i] & 0x0f]);
    }
    return text;
}

// The kernel may hand back fewer bytes than asked (large requests, signals), so keep asking
// until the buffer is full. There is deliberately no fallback: a predictable token is worse
// than no token.
void fillRandom(unsigned char* buffer, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(buffer + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RandomSourceError(std::string("The system's random source failed: ") +
                                    std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    fillRandom(buffer.data(), buffer.size());
    std::string text = toHex(buffer.data(), buffer.size());
    // The raw bytes are as secret as the token made from them.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return text;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile unsigned char accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        accumulator = accumulator | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return accumulator == 0;
}

std::string fingerprint(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != SHA256_DIGEST_LENGTH) {
        // Only a broken libcrypto gets here; a wrong fingerprint would silently mismatch.
        throw Error("SHA-256 is unavailable");
    }
    return toHex(digest.data(), 8);
}

std::string uuid() {
    std::array<unsigned char, 16> bytes{};
    fillRandom(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // variant 10xx
    const std::string hex = toHex(bytes.data(), bytes.size());
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
           '-' + hex.substr(20);
}

} // namespace lirm::Hashing
