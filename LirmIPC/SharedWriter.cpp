#include "LirmIPC/SharedWriter.hpp"

#include "LirmIPC/IPCConnection.hpp"
#include "LirmIPC/SignalStack.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace lirm {

using Clock = std::chrono::steady_clock;

struct SharedWriter::Core {
    std::mutex lock;
    std::vector<std::shared_ptr<IPCConnection>> incoming; // under lock
    bool stopping = false;                                // under lock
    // A byte in this pipe wakes the thread's poll for new connections or for stop().
    int wake[2] = {-1, -1};

    Core() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake[0] = wake[1] = -1;
        }
    }
    ~Core() {
        for (int fd : wake) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void signal() const {
        const char byte = 1;
        // A full pipe already holds a wake-up the thread has not read yet.
        (void)::write(wake[1], &byte, 1);
    }
};

SharedWriter::~SharedWriter() {
    stop();
}

bool SharedWriter::take(std::shared_ptr<IPCConnection> connection) {
    std::lock_guard lock(lock_);
    if (stopped_) {
        return false;
    }
    if (!core_) {
        auto core = std::make_shared<Core>();
        if (core->wake[0] < 0) {
            return false;
        }
        try {
            thread_ = std::thread([core] { loop(core); });
        } catch (const std::system_error&) {
            return false;
        }
        core_ = std::move(core);
    }
    {
        std::lock_guard coreLock(core_->lock);
        core_->incoming.push_back(std::move(connection));
    }
    core_->signal();
    return true;
}

void SharedWriter::stop() {
    std::shared_ptr<Core> core;
    std::thread thread;
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
        core = core_;
        thread.swap(thread_);
    }
    if (core) {
        {
            std::lock_guard coreLock(core->lock);
            core->stopping = true;
        }
        core->signal();
    }
    if (thread.joinable()) {
        // The thread itself lets the last reference to this writer go when the last
        // connection it wrote for was the writer's owner: it ends on its own, holding
        // the core it still reads.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void SharedWriter::loop(const std::shared_ptr<Core>& core) {
    SignalStack spare;
    ::pthread_setname_np(::pthread_self(), "lirm.ipc.write");
    struct Entry {
        std::shared_ptr<IPCConnection> connection;
        Clock::time_point moved; // when its output last went out, or was handed over
        Clock::duration limit;
    };
    std::vector<Entry> entries;
    std::vector<Entry> kept;
    std::vector<pollfd> watch;
    for (;;) {
        bool stopping = false;
        {
            std::lock_guard lock(core->lock);
            const Clock::time_point now = Clock::now();
            for (std::shared_ptr<IPCConnection>& connection : core->incoming) {
                const auto limit = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(connection->options_.sendTimeout));
                entries.push_back(Entry{std::move(connection), now, limit});
            }
            core->incoming.clear();
            stopping = core->stopping;
        }
        if (stopping) {
            for (Entry& entry : entries) {
                entry.connection->cutOff();
                bool moved = false;
                entry.connection->flushPending(moved);
            }
            return;
        }

        watch.clear();
        watch.push_back(pollfd{core->wake[0], POLLIN, 0});
        Clock::time_point now = Clock::now();
        int timeout = -1;
        for (const Entry& entry : entries) {
            watch.push_back(pollfd{entry.connection->fd_, POLLOUT, 0});
            const auto left =
                std::chrono::duration<double, std::milli>(entry.moved + entry.limit - now).count();
            const int wait = left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left), 3'600'000.0));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        if (::poll(watch.data(), watch.size(), timeout) < 0 && errno != EINTR) {
            // Nothing here can make poll fail for good; do not spin if it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (watch[0].revents != 0) {
            char drain[64];
            while (::read(core->wake[0], drain, sizeof drain) > 0) {
            }
        }

        now = Clock::now();
        kept.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry& entry = entries[i];
            bool finished = false;
            bool moved = false;
            if (watch[i + 1].revents != 0) {
                finished = entry.connection->flushPending(moved) != IPCConnection::Flush::more;
                if (moved) {
                    entry.moved = now;
                }
            }
            if (!finished && now - entry.moved >= entry.limit) {
                // The peer has read nothing for the whole send time-out.
                entry.connection->cutOff();
                entry.connection->flushPending(moved);
                finished = true;
            }
            if (!finished) {
                kept.push_back(std::move(entry));
            }
        }
        // Connections let go here may end with it; none is touched afterwards.
        entries.swap(kept);
        kept.clear();
    }
}

} // namespace lirm
