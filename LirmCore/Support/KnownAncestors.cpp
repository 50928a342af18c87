/*
 * A map from pid to what was learned of that process, behind one mutex. recall hands out a copy
 * whose shared pointers keep the descriptors open even if another thread drops the entry
 * meanwhile.
 */
#include "LirmCore/Support/KnownAncestors.hpp"

#include <utility>

namespace lirm::AgentProcess {

// Only a reference to files is kept, so it must outlive this object.
KnownAncestors::KnownAncestors(const ProcessFiles& files, std::size_t capacity)
    : files_(files), capacity_(capacity == 0 ? 1 : capacity) {}

std::optional<KnownAncestors::Known> KnownAncestors::recall(int pid) const {
    std::lock_guard guard(lock_);
    if (auto found = known_.find(pid); found != known_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void KnownAncestors::remember(int pid, Known known) {
    // Descriptors close outside the lock: a full cache lets go of all of them at once.
    std::unordered_map<int, Known> dropped;
    {
        std::lock_guard guard(lock_);
        // Replacing a pid already kept does not grow the map. With a capacity of 64, a 65th
        // distinct pid empties it and is then the only entry.
        if (known_.size() >= capacity_ && known_.find(pid) == known_.end()) {
            dropped.swap(known_);
        }
        known_.insert_or_assign(pid, std::move(known));
    }
}

void KnownAncestors::forget(int pid, const Known& known) {
    std::optional<Known> dropped;
    {
        std::lock_guard guard(lock_);
        // Compares the pointers, not the contents: an entry remembered again with a new Environ
        // stays.
        if (auto found = known_.find(pid); found != known_.end() && found->second.environ == known.environ) {
            dropped = std::move(found->second);
            known_.erase(found);
        }
    }
}

std::size_t KnownAncestors::size() const {
    std::lock_guard guard(lock_);
    return known_.size();
}

} // namespace lirm::AgentProcess
