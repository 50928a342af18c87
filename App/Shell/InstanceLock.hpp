#pragma once
// One application per support folder. The process that takes the exclusive lock
// on <support>/lirm.lock runs; any other start finds it held and must leave the
// socket, the token file and running.pid alone, because they are the holder's.
//
// The lock lives on an open descriptor: close-on-exec, so no program the
// application starts keeps it, and released by the kernel however the process
// ends. The holder writes its process id into the file, so that a second start
// can ask it to show its window.
#include "LirmCore/Support/Error.hpp"

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace lirm {

// "Cannot use the support folder <path>: <reason>".
class InstanceLockError : public Error {
public:
    InstanceLockError(const std::filesystem::path& support, const std::string& reason);
};

class InstanceLock {
public:
    // Makes the support folder (0700) when it is missing, checks that it can be
    // written, opens lirm.lock (0600 when new) and tries the lock without
    // waiting. Throws InstanceLockError when any of this fails for another
    // reason than a holder.
    explicit InstanceLock(const std::filesystem::path& support);
    // Closing the descriptor releases a lock this process holds.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // This process holds the lock.
    bool held() const { return held_; }
    const std::filesystem::path& file() const { return file_; }

    // When another process holds the lock: its process id as it wrote it; none
    // when the file names none.
    std::optional<pid_t> holder() const;

    // Sends the signal to the holder named in the file, through a process
    // descriptor taken before the file is read again, so a process that merely
    // inherited a dead holder's id is never hit. False when nobody was signalled.
    bool signalHolder(int signal) const;

private:
    std::filesystem::path file_;
    int fd_ = -1;
    bool held_ = false;
};

} // namespace lirm
