#include "LirmIPC/IPCServer.hpp"

#include "LirmIPC/UnixSocket.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lirm {

IPCServer::IPCServer(std::string path, std::string token, IPCHandler handler, IPCConnectionOptions options)
    : path_(std::move(path)), token_(std::move(token)), handler_(std::move(handler)), options_(options) {}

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
    fd_ = fd;
    running_ = true;
    acceptThread_ = std::thread([this, fd] {
        ::pthread_setname_np(::pthread_self(), "lirm.ipc.accept");
        acceptLoop(fd);
    });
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
    ::unlink(path_.c_str());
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
    reapFinished();
    auto connection = std::make_shared<IPCConnection>(fd, token_, handler_, options_);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([connection, finished] {
        ::pthread_setname_np(::pthread_self(), "lirm.ipc.conn");
        connection->run();
        finished->store(true);
    });
    std::lock_guard lock(servedLock_);
    served_.push_back(Served{std::move(connection), std::move(finished), std::move(thread)});
}

void IPCServer::reapFinished() {
    std::vector<Served> done;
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
    }
    for (Served& s : done) {
        s.thread.join();
    }
}

} // namespace lirm
