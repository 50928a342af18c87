#pragma once
// What inspections of helpers' process trees learned of the processes above the helpers,
// so that the next inspection below the same shells, terminals and agents reads less of
// them (see AgentProcess::inspect, which decides when what is kept still holds).
//
// For each process it keeps a descriptor of its environment, opened once. Linux ties an
// open /proc/<pid>/environ to the process's memory of that moment: it reads the
// environment as the process holds it now for as long as that program runs in that
// process, and nothing once the process has exec'd another program or exited. Beside it
// a descriptor of its command line, which reads the words the process shows now (a
// program may rename itself at any time) for as long as that very process lives, and so
// tells it from a later process under the same pid, and the executable it was running,
// with the words it showed then. With them goes the
// process's parent as last read and, when the walk had it, the parent's own descriptors,
// which tell whether that parent is still there.
//
// Holds at most `capacity` processes (and so at most four times as many descriptors: a
// parent's may outlive its own entry), and forgets them all when full. Thread-safe.
#include "LirmCore/Support/Descriptor.hpp"
#include "LirmCore/Support/ProcessFiles.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lirm::AgentProcess {

class KnownAncestors {
public:
    struct Environ {
        Descriptor file;
        Descriptor cmdline;
        std::optional<std::string> exe; // where /proc/<pid>/exe pointed; none when unreadable
        std::string words;              // what cmdline read when exe was read, never empty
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
