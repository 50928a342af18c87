/*
 * Builds a /proc path from a pid and an entry name for each call, and reports a failed system call
 * through the returned value.
 */
#include "LirmCore/Support/ProcessFiles.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace lirm {

namespace {

std::string procPath(int pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

} // namespace

Descriptor ProcessFiles::open(int pid, const char* entry) const {
    return Descriptor(::open(procPath(pid, entry).c_str(), O_RDONLY | O_CLOEXEC));
}

std::optional<std::string> ProcessFiles::link(int pid, const char* entry) const {
    char target[4096];
    const ssize_t length = ::readlink(procPath(pid, entry).c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    // readlink writes no terminating NUL, so the returned length alone bounds the string.
    return std::string(target, static_cast<std::size_t>(length));
}

const ProcessFiles& ProcessFiles::system() {
    static const ProcessFiles files;
    return files;
}

} // namespace lirm
