#pragma once
// The application's end of the socket protocol: listens on the socket file, accepts
// on a thread of its own ("lirm.ipc.accept") and serves every connection on a
// thread of its own ("lirm.ipc.conn", see IPCConnection).
//
// stop() ends listening and removes the socket file; connections accepted before
// keep being served until their peers go. Destroying the server also ends those
// connections (their sockets are shut down, their threads joined).
#include "LirmIPC/IPCConnection.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lirm {

class IPCServer {
public:
    static constexpr int backlog = 32;

    IPCServer(std::string path, std::string token, IPCHandler handler, IPCConnectionOptions options = {});
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Opens the socket (replacing any file at the path) and starts accepting; returns
    // at once. Fails with the IPCError of UnixSocket::listen. A running server is
    // left as it is.
    void start();

    // Stops accepting, closes the listening socket and removes the socket file (also
    // when the server never ran). Never fails.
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
    void reapFinished();

    std::string path_;
    std::string token_;
    IPCHandler handler_;
    IPCConnectionOptions options_;

    mutable std::mutex stateLock_;
    int fd_ = -1;
    bool running_ = false;
    std::thread acceptThread_;

    std::mutex servedLock_;
    std::vector<Served> served_;
};

} // namespace lirm
