/*
 * Checks the online test against real sockets on the loopback address, so no outside network is
 * needed. Small servers play a host that answers with a given status or one that stays silent, and
 * a closed port plays a host that refuses. The requests each server notes show which probes were
 * sent.
 */
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Desktop/Connectivity.hpp"
#include "App/Model/TaskTestSupport.hpp"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace lirm;
using namespace std::chrono_literals;

namespace {

// A local HTTP server that answers every request with one status line, or never
// answers at all; it notes each request line it read.
class LocalServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back. Without a status the socket
    // is left open and unanswered, so only the client's time-out can end the probe.
    explicit LocalServer(std::optional<std::string> status) : status_(std::move(status)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    requests.push_back(request.left(request.indexOf("\r\n")).toStdString());
                    if (status_) {
                        socket->write(QByteArray::fromStdString(
                            "HTTP/1.1 " + *status_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/check").arg(server_.serverPort())); }

    std::vector<std::string> requests;

private:
    std::optional<std::string> status_;
    // Declared last and so destroyed first, along with its sockets, while the fields their
    // handlers use still exist.
    QTcpServer server_;
};

// An address where nothing listens.
QUrl refusedUrl() {
    // Binding finds a port that is free at that moment; once it is closed, a connection there is
    // refused at once.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

bool online(std::vector<QUrl> probes, std::chrono::milliseconds timeout = 2000ms) {
    ProbeConnectivity connectivity(std::move(probes), timeout);
    return test::finish(connectivity.isOnline());
}

TEST(ProbeConnectivity, AnyHTTPAnswerIsOnline) {
    LocalServer failing("500 Internal Server Error");
    EXPECT_TRUE(online({refusedUrl(), failing.url()})) << "the second probe answers after the first fails";
    // The probe asks with HEAD, so no body is transferred.
    EXPECT_EQ(failing.requests, std::vector<std::string>{"HEAD /check HTTP/1.1"});

    LocalServer noContent("204 No Content");
    LocalServer second("204 No Content");
    EXPECT_TRUE(online({noContent.url(), second.url()}));
    // The first probe's answer settles the question, so the second address is never contacted.
    EXPECT_TRUE(second.requests.empty()) << "one answer is enough";

    LocalServer redirect("302 Found");
    EXPECT_TRUE(online({redirect.url()})) << "a captive portal's redirect is an answer too";
}

TEST(ProbeConnectivity, OnlyTransportFailuresAreOffline) {
    EXPECT_FALSE(online({refusedUrl(), refusedUrl()}));

    LocalServer silent(std::nullopt);
    LocalServer silentToo(std::nullopt);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(online({silent.url(), silentToo.url()}, 300ms));
    // Two probes of 300 ms each should take about 600 ms; the 5 s limit leaves room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "each probe is bounded by its time-out";
    // A time-out on the first address must not end the check: the second still gets its one
    // request.
    EXPECT_EQ(silentToo.requests.size(), 1u);
}

} // namespace
