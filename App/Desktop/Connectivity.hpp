#pragma once
// Whether the network is up, asked before a login check's "logged out" is believed:
// a CLI that cannot reach its service must not mark an account as logged out.
//
// ProbeConnectivity, the real one, sends a HEAD request to each probe address in turn
// from a client of its own (no cookies, cache or stored credentials kept between
// calls), each bounded by the probe time-out; any HTTP response, whatever its status,
// means online, and only transport failures (no connection, time-out, TLS error) count
// as offline. Tests inject their own Connectivity instead and never touch the network.
//
// isOnline() never blocks the thread that awaits it (the requests are asynchronous on
// its event loop) and never throws; several calls may run at once.
#include <QCoro/QCoroTask>
#include <QUrl>
#include <chrono>
#include <memory>
#include <vector>

namespace lirm {

class Connectivity {
public:
    virtual ~Connectivity() = default;

    virtual QCoro::Task<bool> isOnline() = 0;

    // The application's probe, shared.
    static std::shared_ptr<Connectivity> system();
};

class ProbeConnectivity final : public Connectivity {
public:
    // A distribution's captive-portal check page, then a page that answers 204.
    static constexpr const char* captivePortalProbe = "https://connectivity-check.ubuntu.com/";
    static constexpr const char* noContentProbe = "https://www.google.com/generate_204";
    static constexpr std::chrono::milliseconds probeTimeout{5000};

    explicit ProbeConnectivity(std::vector<QUrl> probes = {QUrl(captivePortalProbe), QUrl(noContentProbe)},
                               std::chrono::milliseconds timeout = probeTimeout);

    QCoro::Task<bool> isOnline() override;

private:
    std::vector<QUrl> probes_;
    std::chrono::milliseconds timeout_;
};

} // namespace lirm
