#include "LirmIPC/IPCServer.hpp"

#include "LirmIPC/SignalStack.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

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
    if (!options_.writer) {
        ownWriter_ = std::make_shared<SharedWriter>();
        options_.writer = ownWriter_;
    }
}

IPCServer::~IPCServer() {
    stop();
    std::vector<std::shared_ptr<IPCConnection>> live;
    std::list<Worker> workers;
    {
        std::lock_guard lock(lock_);
        for (Worker& worker : workers_) {
            if (worker.connection) {
                live.push_back(worker.connection);
            }
        }
        // The nodes move with the list, so the threads still running keep theirs.
        workers.swap(workers_);
    }
    for (const std::shared_ptr<IPCConnection>& connection : live) {
        connection->shutDown();
    }
    live.clear();
    join(workers);
    // Every connection's run() has ended, and with it its use of the writer.
    if (ownWriter_) {
        ownWriter_->stop();
    }
}

void IPCServer::start() {
    std::lock_guard control(controlLock_);
    std::lock_guard lock(lock_);
    if (running_) {
        return;
    }
    int fd = UnixSocket::listen(path_, backlog);
    struct stat file {};
    bound_ = ::lstat(path_.c_str(), &file) == 0;
    boundDevice_ = file.st_dev;
    boundInode_ = file.st_ino;
    // The receive time-out of a listening socket bounds each accept, which lets a
    // kept thread that has waited that long end.
    UnixSocket::setReceiveTimeout(fd, idleSeconds);
    fd_ = fd;
    running_ = true;
    // Threads still serving connections of an earlier start come back to accept on
    // this descriptor; one more waits for the first connection.
    if (accepting_ == 0 && !startWorker(nullptr)) {
        fd_ = -1;
        running_ = false;
        ::close(fd);
        removeOwnSocketFile();
        throw IPCError::system("thread: cannot start one to accept connections");
    }
}

void IPCServer::stop() {
    std::lock_guard control(controlLock_);
    std::unique_lock lock(lock_);
    const int fd = fd_;
    fd_ = -1;
    running_ = false;
    if (fd >= 0) {
        lock.unlock();
        // Closing alone would not wake the threads blocked in accept, and the number
        // could be handed out again while one of them still holds it: shut down to
        // wake them (every later accept on it fails at once), wait until none
        // accepts on it any more, and only then close.
        ::shutdown(fd, SHUT_RDWR);
        lock.lock();
        acceptorsLeft_.wait(lock, [this] { return accepting_ == 0; });
        ::close(fd);
    }
    std::list<Worker> finished = takeFinished();
    removeOwnSocketFile();
    lock.unlock();
    join(finished);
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
    std::lock_guard lock(lock_);
    return running_;
}

IPCServer::Admission IPCServer::admission(int peer) const {
    if (serving_ >= limits_.maxConnections) {
        return Admission::full;
    }
    const std::size_t free = limits_.maxConnections - serving_;
    if (free > limits_.reserve) {
        return Admission::admit;
    }
    const auto found = held_.find(peer);
    const std::size_t held = found == held_.end() ? 0 : found->second;
    if (held >= limits_.share || (held > 0 && free <= limits_.reserve / 2)) {
        return Admission::busy;
    }
    return Admission::admit;
}

void IPCServer::release(int peer) {
    --serving_;
    if (auto found = held_.find(peer); found != held_.end() && --found->second == 0) {
        held_.erase(found);
    }
}

namespace {

// The peer's process id (0 when unknown) and whether it runs as this user.
std::pair<int, bool> peerOf(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return {0, false};
    }
    return {static_cast<int>(peer.pid), peer.uid == ::geteuid()};
}

// Said without waiting: a peer that does not read it misses nothing it could use.
void refuseAsBusy(int fd) {
    const std::string line = std::string(R"({"authenticated":false,"error":{"code":)") +
                             std::to_string(IPCErrorBody::busy) + R"(,"message":")" +
                             std::string(IPCServer::busyMessage) + "\"}}\n";
    try {
        UnixSocket::writeAvailable(fd, line);
    } catch (const IPCError&) {
        // the peer has gone
    }
    ::close(fd);
}

} // namespace

bool IPCServer::startWorker(std::shared_ptr<IPCConnection> connection, int peer) {
    // Threads that ended since the last start are joined here, so the list stays as
    // short as the pool; they have left the server already and join at once.
    std::list<Worker> finished = takeFinished();
    join(finished);
    const bool accepting = connection == nullptr;
    Worker& worker = workers_.emplace_back();
    // Known to the destructor from here on, before the thread runs.
    worker.connection = std::move(connection);
    worker.peer = peer;
    try {
        worker.thread = std::thread([this, &worker] { work(worker); });
    } catch (const std::system_error&) {
        workers_.pop_back();
        return false;
    }
    if (accepting) {
        ++accepting_;
    }
    return true;
}

std::list<IPCServer::Worker> IPCServer::takeFinished() {
    std::list<Worker> finished;
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->finished) {
            finished.splice(finished.end(), workers_, it);
        }
        it = next;
    }
    return finished;
}

void IPCServer::join(std::list<Worker>& workers) {
    for (Worker& worker : workers) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
}

void IPCServer::work(Worker& self) {
    SignalStack spare;
    ::pthread_setname_np(::pthread_self(), "lirm.ipc.conn");
    std::unique_lock lock(lock_);
    // A thread without a connection to serve first was counted by whoever started it.
    bool accepting = self.connection == nullptr;
    for (;;) {
        if (self.connection) {
            std::shared_ptr<IPCConnection> connection = self.connection;
            lock.unlock();
            connection->run();
            connection.reset();
            lock.lock();
            self.connection.reset();
            release(self.peer);
            if (!running_) {
                break;
            }
            accepting = true;
            ++accepting_;
        }
        if (!running_) {
            break;
        }
        const int listening = fd_;
        lock.unlock();
        const int accepted = UnixSocket::accept(listening);
        const int error = errno;
        lock.lock();
        if (accepted < 0) {
            if (error == EINTR) {
                continue;
            }
            if (!running_ || error == EBADF || error == EINVAL) {
                break;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // Idle for the whole time-out: one thread always stays to accept.
                if (accepting_ > 1) {
                    break;
                }
                continue;
            }
            // Out of descriptors or memory, for instance: wait a little rather than spin.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lock.lock();
            continue;
        }
        if (!running_) {
            ::close(accepted);
            continue;
        }
        // Asked before the lock is taken again would let the count move meanwhile; the
        // call itself never waits.
        const auto [peer, ownUser] = peerOf(accepted);
        const Admission admitted = ownUser ? admission(peer) : Admission::full;
        if (admitted != Admission::admit) {
            if (admitted == Admission::busy) {
                refuseAsBusy(accepted);
            } else {
                ::close(accepted);
            }
            continue;
        }
        ++serving_;
        ++held_[peer];
        // Made under the lock, so that the destructor finds every connection it has
        // to shut down.
        auto connection = std::make_shared<IPCConnection>(accepted, token_, handler_, options_);
        if (accepting_ > 1) {
            // Another thread waits for the next connection: this one serves, with no
            // other thread to wake.
            --accepting_;
            accepting = false;
            self.connection = std::move(connection);
            self.peer = peer;
            continue;
        }
        // The last thread waiting stays at accept, as more peers may be right behind
        // this one (a parallel build starts many at once), and a new thread serves
        // this connection. When none can be started (out of threads for now) this
        // peer is refused (the connection closes its descriptor as it goes) and the
        // server goes on.
        if (!startWorker(std::move(connection), peer)) {
            release(peer);
        }
    }
    if (accepting) {
        --accepting_;
    }
    self.finished = true;
    acceptorsLeft_.notify_all();
}

} // namespace lirm
