#pragma once
// Random tokens, comparison of secrets and short fingerprints. Stateless; safe from any thread.
// Random bytes come only from the kernel's cryptographic source (getrandom); when it fails the
// call throws RandomSourceError rather than settling for anything weaker.
#include "LirmCore/Support/Error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace lirm {

class RandomSourceError : public Error {
public:
    using Error::Error;
};

namespace Hashing {

// 2 × bytes lower-case hexadecimal digits of fresh random bytes; the empty text for 0.
std::string randomHex(std::size_t bytes);

// True when the UTF-8 bytes are identical. Differing lengths answer at once; equal lengths
// visit every byte, so the time does not reveal where the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The first 8 bytes of the SHA-256 of the text's bytes as 16 lower-case hexadecimal digits.
std::string fingerprint(std::string_view text);

// A fresh random (version 4, RFC 9562 variant) UUID in lower case,
// e.g. "3f2b8c1e-9d4a-4f6b-8a2e-1c5d7e9f0a3b": the identifier of every new record.
std::string uuid();

} // namespace Hashing
} // namespace lirm
