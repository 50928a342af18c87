#pragma once
// One thread ("lirm.ipc.write") that writes, for many connections, the answers their
// sockets could not take at once: it waits until a socket takes more, writes what fits
// without waiting, and cuts off a peer whose output has not moved for the connection's
// send time-out. So a peer that stops reading costs no thread of its own, and an
// answering thread never waits for a peer.
//
// The thread starts the first time a connection hands over output. Safe from any
// thread; stop() (or the destructor) cuts off the peers still waiting and joins it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lirm {

class IPCConnection;

class SharedWriter {
public:
    SharedWriter() = default;
    ~SharedWriter();
    SharedWriter(const SharedWriter&) = delete;
    SharedWriter& operator=(const SharedWriter&) = delete;

    // Takes over the connection's pending output until it has all been written or the
    // peer is cut off; either way the connection is told through flushPending(). False
    // when the writer has stopped or its thread could not be started.
    bool take(std::shared_ptr<IPCConnection> connection);

    // Cuts off every peer whose output still waits and ends the thread. Later calls to
    // take() fail.
    void stop();

private:
    struct Core;
    static void loop(const std::shared_ptr<Core>& core);

    std::mutex lock_;
    std::shared_ptr<Core> core_; // with the thread
    std::thread thread_;
    bool stopped_ = false;
};

} // namespace lirm
