/*
 * Maps and installs an alternate signal stack for the calling thread, then restores the earlier
 * setting before unmapping; construction and destruction must happen on the same thread.
 */
#include "LirmIPC/SignalStack.hpp"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace lirm {

SignalStack::SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    long minimum = ::sysconf(_SC_SIGSTKSZ);
    // sysconf may give -1, which must not turn into a huge size_t.
    std::size_t bytes = std::max<std::size_t>(size, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t spare{};
    spare.ss_sp = memory;
    spare.ss_size = bytes;
    if (::sigaltstack(&spare, &previous_) != 0) {
        ::munmap(memory, bytes);
        return;
    }
    // Set only after success; a null memory_ tells the destructor to undo nothing.
    memory_ = memory;
    size_ = bytes;
}

SignalStack::~SignalStack() {
    if (memory_ == nullptr) {
        return;
    }
    // The memory may go only once the thread no longer names it as its spare stack.
    if (::sigaltstack(&previous_, nullptr) == 0) {
        ::munmap(memory_, size_);
    }
}

} // namespace lirm
