#pragma once
// The files of one exec plan, for the helper and the application's own runner alike.
// write() puts them in place before the command starts; every file written whose keep is false is deleted by removeTemporary(),
// at the latest when the object goes, so a failure or a signal leaves no file
// with credentials behind.
//
// A new file is created exclusively (never through a symbolic link) with mode
// 0600. An existing file is replaced only when it is a regular file whose first
// bytes, read on the descriptor that then writes it, are the generated-file
// marker; any other file is refused and left as it was.
#include "LirmIPC/IPCRecords.hpp"

#include <vector>

namespace lirm {

class GeneratedFiles {
public:
    explicit GeneratedFiles(std::vector<ExecPlan::File> files);
    ~GeneratedFiles();
    GeneratedFiles(const GeneratedFiles&) = delete;
    GeneratedFiles& operator=(const GeneratedFiles&) = delete;

    // Writes the files in order; throws Error at the first one refused ("<path>
    // exists and was not made by lirm; not overwriting it.") or not writable.
    void write();

    // Writes one file by the rules above, keeping no record of it; throws like write().
    static void writeFile(const ExecPlan::File& file);

    // Deletes the written files that are not kept; a failure is reported on
    // standard error. Safe to call more than once.
    void removeTemporary();

private:
    void writeOne(const ExecPlan::File& file);

    std::vector<ExecPlan::File> files_;
    std::vector<std::string> temporary_; // written, not kept, not deleted yet
};

} // namespace lirm
