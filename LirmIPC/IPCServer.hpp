#pragma once
// The application's end of the socket protocol: listens on the socket file, accepts
// on a thread of its own ("lirm.ipc.accept") and serves every connection on a
// thread of its own ("lirm.ipc.conn", see IPCConnection).
//
// At most `maxConnections` connections are served at once, and their pending lines
// share one buffer budget: a peer beyond the cap, or one the server cannot give a
// thread, is refused (closed without a line).
//
// stop() ends listening and removes the socket file it bound; connections accepted
// before keep being served until their peers go. Destroying the server also ends
// those connections (their sockets are shut down, their threads joined).
#include "LirmIPC/IPCConnection.hpp"
#include "LirmIPC/LineBudget.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace lirm {

struct IPCServerLimits {
    // Connections served at once; helpers are short-lived, a few agents stay, and a
    // parallel build may start many shims at the same moment (two threads each).
    static constexpr std::size_t defaultMaxConnections = 128;
    // Room for four lines at the line cap waiting together; ordinary requests fit in
    // each reader's own allowance and never touch it.
    static constexpr std::size_t defaultLineBudget = 128 * 1024 * 1024;

    std::size_t maxConnections = defaultMaxConnections;
    std::size_t lineBudget = defaultLineBudget;
};

class IPCServer {
public:
    static constexpr int backlog = 32;

    IPCServer(std::string path, std::string token, IPCHandler handler, IPCConnectionOptions options = {},
              IPCServerLimits limits = {});
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Opens the socket (replacing any file at the path) and starts accepting; returns
    // at once. Fails with the IPCError of UnixSocket::listen. A running server is
    // left as it is.
    void start();

    // Stops accepting, closes the listening socket and removes the socket file when it
    // is still the one this server bound (another application may have replaced it
    // since, and a server that never ran removes nothing). Never fails.
    void stop();

    bool isRunning() const;
    const std::string& path() const { return path_; }

private:
    struct Served {
        std::shared_ptr<IPCConnection> connection;
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };

    void acceptLoop(int listeningFd);
    void serve(int fd);
    std::size_t reapFinished();
    void removeOwnSocketFile(); // under stateLock_

    std::string path_;
    std::string token_;
    IPCHandler handler_;
    IPCConnectionOptions options_;
    IPCServerLimits limits_;

    mutable std::mutex stateLock_;
    int fd_ = -1;
    bool running_ = false;
    std::thread acceptThread_;
    // The socket file this server bound, to tell it from one put in its place.
    bool bound_ = false;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;

    std::mutex servedLock_;
    std::vector<Served> served_;
};

} // namespace lirm
