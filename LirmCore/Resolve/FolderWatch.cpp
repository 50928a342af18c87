#include "LirmCore/Resolve/FolderWatch.hpp"

#include "LirmCore/Models/FolderConfig.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace lirm {

namespace {

// Past this many folders the watches start again, which costs one look per folder; the
// same bound keeps the list of refused folders small.
constexpr std::size_t watchLimit = 1024;

// Neither IN_MODIFY nor IN_CLOSE_WRITE: a file that exists is looked at on every walk
// anyway, and the writes to every other file of a busy folder (the home folder) would
// only fill the queue.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

constexpr long zfsMagic = 0x2FC12FC1;

// Filesystems on which every change goes through this kernel, and so shows as an event.
bool changesOnlyHere(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) {
        return false;
    }
    switch (static_cast<long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case zfsMagic:
        return true;
    default:
        return false;
    }
}

} // namespace

FolderWatch::FolderWatch() {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the mount table a folder mounted over would go unnoticed.
    if (inotify_ < 0 || mounts_ < 0) {
        if (inotify_ >= 0) {
            ::close(inotify_);
        }
        if (mounts_ >= 0) {
            ::close(mounts_);
        }
        inotify_ = mounts_ = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
    if (mounts_ >= 0) {
        ::close(mounts_);
    }
}

FolderWatch& FolderWatch::shared() {
    static FolderWatch instance;
    return instance;
}

std::uint64_t FolderWatch::settle() {
    std::lock_guard<std::mutex> guard(lock_);
    if (inotify_ < 0) {
        return none;
    }
    drain();
    return inotify_ < 0 ? none : generation_;
}

std::uint64_t FolderWatch::cover(std::string_view folder) {
    std::lock_guard<std::mutex> guard(lock_);
    if (inotify_ < 0) {
        return none;
    }
    if (byPath_.size() >= watchLimit || refused_.size() >= watchLimit) {
        restart();
        if (inotify_ < 0) {
            return none;
        }
    }
    return coverLocked(std::string(folder));
}

// Closing the descriptor drops every watch at once, and the events still queued with it.
void FolderWatch::restart() {
    ::close(inotify_);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    byPath_.clear();
    watched_.clear();
    refused_.clear();
    ++generation_;
    if (inotify_ < 0) {
        ::close(mounts_);
        mounts_ = -1;
    }
}

void FolderWatch::drain() {
    std::array<pollfd, 2> ready{{{inotify_, POLLIN, 0}, {mounts_, POLLPRI, 0}}};
    int count = 0;
    do {
        count = ::poll(ready.data(), ready.size(), 0);
    } while (count < 0 && errno == EINTR);
    // The mount table answers POLLERR | POLLPRI once per change; an error of either
    // descriptor leaves nothing known.
    constexpr short broken = POLLERR | POLLNVAL | POLLHUP;
    if (count < 0 || (ready[0].revents & broken) != 0 || (ready[1].revents & (broken | POLLPRI)) != 0) {
        restart();
        return;
    }
    if ((ready[0].revents & POLLIN) == 0) {
        return;
    }
    alignas(inotify_event) std::array<char, 16384> buffer;
    while (true) {
        const ssize_t size = ::read(inotify_, buffer.data(), buffer.size());
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0 && errno == EAGAIN) {
            return;
        }
        if (size <= 0) {
            restart();
            return;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += sizeof(inotify_event) + event->len;
            if (matters(*event)) {
                restart();
                return;
            }
        }
    }
}

// Every folder up to the root is watched, so a change anywhere along the path shows as
// an event of the folder itself (moved, deleted, unmounted, its attributes), which
// carries no name; an entry of a folder matters only when it is the file.
bool FolderWatch::matters(const inotify_event& event) const {
    if (event.wd < 0 || (event.mask & IN_Q_OVERFLOW) != 0 || !watched_.contains(event.wd)) {
        return true;
    }
    return event.len == 0 || event.name[0] == '\0' || std::string_view(event.name) == FolderConfig::fileName;
}

std::uint64_t FolderWatch::coverLocked(const std::string& folder) {
    if (byPath_.contains(folder)) {
        return generation_;
    }
    if (folder.empty() || folder.front() != '/' || refused_.contains(folder)) {
        return none;
    }
    if (folder != "/") {
        const auto slash = folder.rfind('/');
        const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
        // The folders above first, each checked to be no link: the path to this folder
        // then goes through watched folders only, and whatever replaces one of them
        // later shows as an event of the one replaced.
        if (coverLocked(parent) == none) {
            refused_.insert(folder);
            return none;
        }
    }
    if (!changesOnlyHere(folder)) {
        refused_.insert(folder);
        return none;
    }
    const int watch = ::inotify_add_watch(inotify_, folder.c_str(), folderEvents);
    if (watch < 0) {
        refused_.insert(folder);
        return none;
    }
    // The same folder may be reached along two paths (a bind mount): one watch for both.
    watched_.insert(watch);
    byPath_.emplace(folder, watch);
    return generation_;
}

} // namespace lirm
