#pragma once
// What inspections of helpers' process trees learned of the processes above the helpers,
// so that the next inspection below the same shells, terminals and agents reads less of
// them (see AgentProcess::inspect, which decides when what is kept still holds).
//
// For each process it keeps a descriptor of its environment, opened once. Linux ties an
// open /proc/<pid>/environ to the process's memory of that moment: it reads the
// environment as the process holds it now for as long as that program runs in that
// process, and nothing once the process has exec'd another program or exited. With it
// goes the process's parent as last read and, when the walk had it, the parent's own
// environment descriptor, which tells whether that parent is still there.
//
// Holds at most `capacity` processes (and so at most twice as many descriptors: a
// parent's may outlive its own entry), and forgets them all when full. Thread-safe.
#include "LirmCore/Support/Descriptor.hpp"
#include "LirmCore/Support/ProcessFiles.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <unordered_map>

namespace lirm::AgentProcess {

class KnownAncestors {
public:
    struct Environ {
        Descriptor file;
        ino_t inode = 0; // of /proc/<pid>/environ when it was opened
    };
    struct Known {
        std::shared_ptr<const Environ> environ; // never of an empty environment
        int parent = 0;
        std::shared_ptr<const Environ> parentEnviron; // none when the walk held none
    };

    explicit KnownAncestors(const ProcessFiles& files = ProcessFiles::system(), std::size_t capacity = 64);
    KnownAncestors(const KnownAncestors&) = delete;
    KnownAncestors& operator=(const KnownAncestors&) = delete;

    const ProcessFiles& files() const { return files_; }

    std::optional<Known> recall(int pid) const;
    void remember(int pid, Known known);
    // Only if what is kept for the pid is still `known` (another thread may have
    // replaced it meanwhile).
    void forget(int pid, const Known& known);
    std::size_t size() const;

private:
    const ProcessFiles& files_;
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::unordered_map<int, Known> known_;
};

} // namespace lirm::AgentProcess
