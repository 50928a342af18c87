// A stand-in application for bench/helper-start.sh: an IPCServer on the support
// folder given after --serve that answers every "exec.prepare" at once with a plan
// that runs the request's argv and nothing else, and "exec.finished" with {}. It
// serves until SIGTERM or SIGINT. Without --serve (as scripts/run-bench starts
// every bench program) it ends at once.
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/IPCRecords.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <signal.h>

int main(int argc, char** argv) {
    using namespace lirm;
    if (argc != 3 || std::string_view(argv[1]) != "--serve") {
        return 0;
    }
    const std::filesystem::path support = argv[2];
    sigset_t stop;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTERM);
    ::sigaddset(&stop, SIGINT);
    // Blocked before any thread starts, so every thread leaves them to sigwait.
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        SecureFS::makeDirectory(support, 0700);
        const std::string token = Hashing::randomHex(32);
        SecureFS::writePrivate(token + "\n", support / "ipc-token", 0600);
        IPCServer server((support / "lirm.sock").string(), token, [](IPCRequest request, IPCReply reply) {
            if (request.method == IPCMethod::execPrepare) {
                ExecPlan plan;
                plan.argv = request.params.decode<ExecRequest>().argv;
                plan.auditId = "bench";
                reply(IPCResponse::success(request.id, JSONValue::from(plan)));
            } else {
                reply(IPCResponse::success(request.id, JSONValue::object({})));
            }
        });
        server.start();
        int received = 0;
        ::sigwait(&stop, &received);
        server.stop();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "CannedPlanServer: %s\n", failure.what());
        return 1;
    }
    return 0;
}
