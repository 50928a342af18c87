#pragma once
// The files of /proc/<pid>/ that tell what a process is, behind one small interface so
// that tests can count what a walk of processes reads, or give a pid to another
// process. This one reads the system's /proc; it never throws and keeps no state, so
// any number of threads may share it.
#include "LirmCore/Support/Descriptor.hpp"

#include <optional>
#include <string>

namespace lirm {

class ProcessFiles {
public:
    virtual ~ProcessFiles() = default;

    // /proc/<pid>/<entry> opened to read (close-on-exec); not open when it cannot be.
    virtual Descriptor open(int pid, const char* entry) const;
    // Where the link /proc/<pid>/<entry> points; none when it cannot be read.
    virtual std::optional<std::string> link(int pid, const char* entry) const;

    // The one the application reads, shared.
    static const ProcessFiles& system();
};

} // namespace lirm
