/*
 * Replaces secret forms in a byte stream with a placeholder while keeping back only what may still
 * grow into one. Each feed appends to the pending buffer, asks holdPoint how far the bytes are
 * settled and drains up to there; flush drains the rest. Between drains the object carries the
 * undrained bytes and the count of those at their front that an earlier placeholder already stands
 * for.
 */
#include "LirmCore/Mask/StreamMasker.hpp"

#include <algorithm>
#include <cstring>

namespace lirm {

StreamMasker::StreamMasker(Masker masker) : masker_(std::move(masker)) {}

// Returns the earliest position whose remaining bytes are a proper prefix of some form, or the
// buffer's end. With a longest form of 10 bytes and 25 pending, only starts from 16 on can be
// incomplete.
std::size_t StreamMasker::holdPoint() const {
    const auto& tables = *masker_.tables_;
    const std::size_t n = pending_.size();
    const std::size_t from = n + 1 > tables.longest ? n + 1 - tables.longest : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
    for (std::size_t i = from; i < n; ++i) {
        const std::size_t tail = n - i;
        for (const std::string& form : tables.byFirstByte[bytes[i]]) {
            if (form.size() <= tail) {
                break; // longest first: no later form of this bucket is longer either
            }
            if (std::memcmp(form.data(), bytes + i, tail) == 0) {
                return i;
            }
        }
    }
    return n;
}

std::string StreamMasker::feed(std::string_view data) {
    if (masker_.isEmpty()) {
        return std::string(data);
    }
    pending_.append(data);
    return drain(holdPoint());
}

std::string StreamMasker::flush() {
    if (masker_.isEmpty()) {
        return {};
    }
    return drain(pending_.size());
}

std::string StreamMasker::drain(std::size_t limit) {
    const auto& tables = *masker_.tables_;
    const std::size_t n = pending_.size();
    limit = std::min(limit, n);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());

    std::string out;
    out.reserve(limit);
    std::size_t maskedUntil = covered_;
    std::size_t emitted = std::min(limit, covered_);

    // An occurrence needs at least `shortest` pending bytes from its start.
    const std::size_t shortest = tables.shortest;
    // Exclusive bound that also keeps the 4-byte filter reads inside the buffer: 20 pending bytes
    // and a shortest form of 8 give at most 13, as a start at 12 just fits.
    const std::size_t lastStart = shortest >= 4 && n >= shortest ? std::min(limit, n - shortest + 1) : 0;
    const uint64_t* prefixFilter = tables.prefixFilter.data();
    const uint64_t* windowFilter = tables.windowFilter.data();
    auto test = [bytes](const uint64_t* filter, std::size_t at, int bits) {
        uint32_t w;
        std::memcpy(&w, bytes + at, 4);
        const uint32_t slot = (w * 0x9E3779B1u) >> (32 - bits);
        return (filter[slot >> 6] >> (slot & 63)) & 1u;
    };
    const std::size_t span = shortest - 3;
    // The next start position at or after p where some form may begin.
    auto nextCandidate = [&](std::size_t p) {
        while (p < lastStart) {
            if (!test(windowFilter, p + shortest - 4, 18)) {
                p += span;
                continue;
            }
            const std::size_t stop = std::min(lastStart, p + span);
            for (; p < stop; ++p) {
                if (test(prefixFilter, p, 16)) {
                    return p;
                }
            }
        }
        return lastStart;
    };

    std::size_t p = 0;
    while ((p = nextCandidate(p)) < lastStart) {
        const std::size_t available = n - p;
        for (const std::string& form : tables.byFirstByte[bytes[p]]) {
            if (form.size() > available || std::memcmp(form.data(), bytes + p, form.size()) != 0) {
                continue;
            }
            // An occurrence starting inside a masked run adds no second placeholder and only
            // lengthens the run; one starting right at its end gets its own.
            if (p >= maskedUntil) {
                out.append(pending_, emitted, p - emitted);
                out.append(Masker::placeholder);
            }
            maskedUntil = std::max(maskedUntil, p + form.size());
            emitted = std::min(limit, maskedUntil);
            break;
        }
        ++p;
    }
    if (emitted < limit) {
        out.append(pending_, emitted, limit - emitted);
    }
    pending_.erase(0, limit);
    // A run past the limit has its placeholder out already, so its remainder is dropped next time:
    // limit 10 and a run to 14 leave 4.
    covered_ = maskedUntil > limit ? maskedUntil - limit : 0;
    return out;
}

} // namespace lirm
