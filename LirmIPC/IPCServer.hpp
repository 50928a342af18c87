#pragma once
// The application's end of the socket protocol: listens on the socket file and serves
// every connection on a thread of its own ("lirm.ipc.conn", see IPCConnection). The
// threads are kept: one that has served a connection goes back to accepting the next,
// and while another thread still waits at accept, the thread that accepts a
// connection serves it, so the connection costs neither a new thread nor a hand-over
// to another one. Only the last thread waiting hands its connection to a new thread
// and goes on accepting. A thread beyond the last one ends after `idleSeconds`
// without a connection. So at most `maxConnections` + 1 threads serve and accept,
// and answers that must wait for their peer share one writer thread (SharedWriter).
//
// At most `maxConnections` connections are served at once, and their pending lines
// share one buffer budget: a peer beyond the cap, or one the server cannot give a
// thread, is refused (closed without a line). Every shimmed command needs one of
// them, so no single program may take the last ones: once no more than `reserve` are
// free, a peer process that holds `share` or more already is refused at once with
// the line {"authenticated":false,"error":{"code":429,"message":busyMessage}} (before
// any token; it tells nothing), and the last half of the reserve goes only to
// processes that hold none. While connections are plentiful nobody is limited.
//
// stop() ends listening, ends the threads that were waiting for a connection and
// removes the socket file it bound; connections accepted before keep being served
// until their peers go. Destroying the server also ends those connections (their
// sockets are shut down, their threads joined).
#include "LirmIPC/IPCConnection.hpp"
#include "LirmIPC/LineBudget.hpp"

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

namespace lirm {

struct IPCServerLimits {
    // Connections served at once; helpers are short-lived, a few agents stay, and a
    // parallel build may start many shims at the same moment (one thread each).
    static constexpr std::size_t defaultMaxConnections = 128;
    // Room for four lines at the line cap waiting together; ordinary requests fit in
    // each reader's own allowance and never touch it.
    static constexpr std::size_t defaultLineBudget = 128 * 1024 * 1024;

    std::size_t maxConnections = defaultMaxConnections;
    std::size_t lineBudget = defaultLineBudget;
    // Free connections below which each peer process is held to its share.
    std::size_t reserve = 16;
    // The connections one peer process may hold once the reserve is reached.
    std::size_t share = 4;
};

class IPCServer {
public:
    static constexpr int backlog = 32;
    // How long a kept thread waits for a connection before it ends, while another
    // one still waits.
    static constexpr double idleSeconds = 30;
    // What a peer that holds more than its share is told.
    static constexpr std::string_view busyMessage = "Too many requests waiting from this program";

    IPCServer(std::string path, std::string token, IPCHandler handler, IPCConnectionOptions options = {},
              IPCServerLimits limits = {});
    ~IPCServer();
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Opens the socket (replacing any file at the path) and starts accepting; returns
    // at once. Fails with the IPCError of UnixSocket::listen. A running server is
    // left as it is.
    void start();

    // Stops accepting, ends the threads waiting for a connection, closes the listening
    // socket and removes the socket file when it is still the one this server bound
    // (another application may have replaced it since, and a server that never ran
    // removes nothing). Never fails.
    void stop();

    bool isRunning() const;
    const std::string& path() const { return path_; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<IPCConnection> connection; // the one it serves, or is about to
        int peer = 0;                              // its peer's process (0: unknown)
        bool finished = false;                     // the thread has left the server
    };

    // Serves the worker's connection first when it has one, then accepts and serves.
    void work(Worker& self);
    // Under lock_; with a connection for the new thread to serve, or none to accept.
    bool startWorker(std::shared_ptr<IPCConnection> connection, int peer = 0);
    enum class Admission { admit, full, busy };
    Admission admission(int peer) const; // under lock_
    void release(int peer);              // under lock_
    std::list<Worker> takeFinished();    // under lock_
    static void join(std::list<Worker>& workers);
    void removeOwnSocketFile(); // under lock_

    std::string path_;
    std::string token_;
    IPCHandler handler_;
    IPCConnectionOptions options_;
    IPCServerLimits limits_;
    std::shared_ptr<SharedWriter> ownWriter_; // the writer this server made for its connections

    // start() and stop() one at a time, so that stop() waits only for the threads
    // accepting on the descriptor it takes.
    std::mutex controlLock_;

    mutable std::mutex lock_; // guards the fields below
    std::condition_variable acceptorsLeft_;
    int fd_ = -1;
    bool running_ = false;
    std::size_t accepting_ = 0;       // threads that wait for a connection, or are about to
    std::size_t serving_ = 0;         // connections being served
    std::map<int, std::size_t> held_; // connections being served, by peer process
    std::list<Worker> workers_;       // every thread not yet joined
    // The socket file this server bound, to tell it from one put in its place.
    bool bound_ = false;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
};

} // namespace lirm
