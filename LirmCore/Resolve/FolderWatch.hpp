#pragma once
// Lets the folder chain know that a folder it looked at still holds no `.lirm.toml`,
// without a system call per folder: every shimmed command walks the whole chain, and
// nearly every folder on it never has a file.
//
// Each folder covered, and every folder above it, is watched through inotify for what
// could make a `.lirm.toml` appear there or make the path lead to another folder: an
// entry named `.lirm.toml` created, deleted, renamed or changed in its attributes; the
// folder's own attributes (a folder made unreadable answers differently); the folder
// moved, deleted or unmounted (which also tells of every folder below it). A change of
// the mount table (a folder mounted over) is read from /proc/self/mountinfo. Any of
// these, and an overflow of the event queue, drops every watch and starts a new
// generation, so every answer kept under the old one is looked at again.
//
// Why that is enough: inotify queues an event inside the system call that makes the
// change, before that call returns, and the mount table's change counter moves the same
// way. settle() reads everything queued, so every change completed before settle() is
// seen. A caller keeps an answer under the generation that cover() gave before it
// looked: the watches were in place before the look, so a change after it is queued,
// and whichever settle() reads it moves the generation past the one kept.
//
// Not watched, so looked at every time as before: folders reached through a symbolic
// link (where it leads depends on folders outside the chain), folders on a filesystem
// that can change without this kernel's knowledge (network, FUSE, overlay; only ext2-4,
// XFS, Btrfs, tmpfs, F2FS and ZFS count), and everything once inotify or the watch
// limit refuses. Answers about files that exist are not kept here at all.
//
// Thread-safe: one lock, held while events are read or watches added.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

struct inotify_event;

namespace lirm {

class FolderWatch {
public:
    // A generation no answer is ever kept under.
    static constexpr std::uint64_t none = 0;

    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The one instance the folder chain uses.
    static FolderWatch& shared();

    // Reads every change queued so far (one poll when there is none) and answers the
    // current generation; `none` when nothing can be watched.
    std::uint64_t settle();

    // Watches the folder (absolute, in standard form) and every folder above it. Answers
    // the generation under which an answer about the folder's `.lirm.toml`, looked up
    // after this call, may be kept; `none` when the folder cannot be watched.
    std::uint64_t cover(std::string_view folder);

private:
    void restart();
    void drain();
    bool matters(const inotify_event& event) const;
    std::uint64_t coverLocked(const std::string& folder);

    std::mutex lock_;
    int inotify_ = -1;
    int mounts_ = -1;
    std::uint64_t generation_ = 1;
    std::unordered_map<std::string, int> byPath_;
    std::unordered_set<int> watched_;
    // Folders that could not be watched in this generation, so that they are not tried
    // on every walk.
    std::unordered_set<std::string> refused_;
};

} // namespace lirm
