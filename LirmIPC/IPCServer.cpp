#include "LirmIPC/IPCServer.hpp"

#include "LirmIPC/SignalStack.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {

IPCServer::IPCServer(std::string path, std::string token, IPCHandler handler, IPCConnectionOptions options,
                     IPCServerLimits limits)
    : path_(std::move(path)), token_(std::move(token)), handler_(std::move(handler)),
      options_(std::move(options)), limits_(limits) {
    if (!options_.lineBudget) {
        options_.lineBudget = std::make_shared<LineBudget>(limits_.lineBudget);
    }
}

IPCServer::~IPCServer() {
    stop();
    std::vector<Served> served;
    {
        std::lock_guard lock(servedLock_);
        served.swap(served_);
    }
    for (Served& s : served) {
        s.connection->shutDown();
    }
    for (Served& s : served) {
        s.thread.join();
    }
}

void IPCServer::start() {
    std::lock_guard lock(stateLock_);
    if (running_) {
        return;
    }
    int fd = UnixSocket::listen(path_, backlog);
    struct stat file {};
    bound_ = ::lstat(path_.c_str(), &file) == 0;
    boundDevice_ = file.st_dev;
    boundInode_ = file.st_ino;
    try {
        acceptThread_ = std::thread([this, fd] {
            ::pthread_setname_np(::pthread_self(), "lirm.ipc.accept");
            acceptLoop(fd);
        });
    } catch (const std::system_error& error) {
        ::close(fd);
        removeOwnSocketFile();
        throw IPCError::system(std::string("thread: ") + error.what());
    }
    fd_ = fd;
    running_ = true;
}

void IPCServer::stop() {
    int fd;
    std::thread acceptThread;
    {
        std::lock_guard lock(stateLock_);
        fd = fd_;
        fd_ = -1;
        running_ = false;
        acceptThread.swap(acceptThread_);
    }
    if (fd >= 0) {
        // Closing alone would not wake a thread blocked in accept, and the number
        // could be handed out again while that thread still holds it: shut down to
        // wake it, join it, and only then close.
        ::shutdown(fd, SHUT_RDWR);
        if (acceptThread.joinable()) {
            acceptThread.join();
        }
        ::close(fd);
    }
    std::lock_guard lock(stateLock_);
    removeOwnSocketFile();
}

void IPCServer::removeOwnSocketFile() {
    if (!bound_) {
        return;
    }
    bound_ = false;
    struct stat file {};
    if (::lstat(path_.c_str(), &file) == 0 && file.st_dev == boundDevice_ && file.st_ino == boundInode_) {
        ::unlink(path_.c_str());
    }
}

bool IPCServer::isRunning() const {
    std::lock_guard lock(stateLock_);
    return running_;
}

void IPCServer::acceptLoop(int listeningFd) {
    for (;;) {
        int fd = UnixSocket::accept(listeningFd);
        if (fd >= 0) {
            serve(fd);
            continue;
        }
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (!isRunning() || error == EBADF || error == EINVAL) {
            return;
        }
        // Out of descriptors or memory, for instance: wait a little rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void IPCServer::serve(int fd) {
    if (reapFinished() >= limits_.maxConnections) {
        ::close(fd);
        return;
    }
    auto connection = std::make_shared<IPCConnection>(fd, token_, handler_, options_);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([connection, finished] {
            SignalStack spare;
            ::pthread_setname_np(::pthread_self(), "lirm.ipc.conn");
            connection->run();
            finished->store(true);
        });
    } catch (const std::system_error&) {
        // Out of threads for now: this peer is refused (the connection closes its
        // descriptor as it goes), the server goes on.
        return;
    }
    std::lock_guard lock(servedLock_);
    served_.push_back(Served{std::move(connection), std::move(finished), std::move(thread)});
}

std::size_t IPCServer::reapFinished() {
    std::vector<Served> done;
    std::size_t live = 0;
    {
        std::lock_guard lock(servedLock_);
        for (auto it = served_.begin(); it != served_.end();) {
            if (it->finished->load()) {
                done.push_back(std::move(*it));
                it = served_.erase(it);
            } else {
                ++it;
            }
        }
        live = served_.size();
    }
    for (Served& s : done) {
        s.thread.join();
    }
    return live;
}

} // namespace lirm
