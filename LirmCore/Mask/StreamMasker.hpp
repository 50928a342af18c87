#pragma once
// Masks a byte stream as it flows: feed() returns the bytes that are final and
// holds back at most longest-1 bytes that later data could complete into a
// secret. However the stream is cut, the concatenated output of every feed()
// and the final flush() equals one feed() of the whole stream and flush().
// One stream, one thread at a time; no lock.
#include "LirmCore/Mask/Masker.hpp"

#include <string>
#include <string_view>

namespace lirm {

class StreamMasker {
public:
    explicit StreamMasker(Masker masker);

    std::string feed(std::string_view data);
    // Everything still held back, masked. Call once at the end of the stream.
    std::string flush();
    // Emits the first upTo pending bytes, masked; bytes after upTo still count
    // for occurrences that start before it.
    std::string drain(std::size_t upTo);

    const Masker& masker() const { return masker_; }
    std::size_t pendingSize() const { return pending_.size(); }

private:
    std::size_t holdPoint() const;

    Masker masker_;
    std::string pending_;
    std::size_t covered_ = 0;
};

} // namespace lirm
