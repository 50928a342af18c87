#include "App/Desktop/Connectivity.hpp"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace lirm {

std::shared_ptr<Connectivity> Connectivity::system() {
    static const auto probe = std::make_shared<ProbeConnectivity>();
    return probe;
}

ProbeConnectivity::ProbeConnectivity(std::vector<QUrl> probes, std::chrono::milliseconds timeout)
    : probes_(std::move(probes)), timeout_(timeout) {}

QCoro::Task<bool> ProbeConnectivity::isOnline() {
    // Copied first: the object may go while a probe is in flight.
    const std::vector<QUrl> probes = probes_;
    const auto timeout = timeout_;
    // A client per call (no disk cache, an in-memory cookie jar) keeps nothing from one call
    // to the next.
    auto manager = std::make_unique<QNetworkAccessManager>();
    // A redirect is an answer too (a captive portal sends one), so it is not followed.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setTransferTimeout(static_cast<int>(timeout.count()));

    bool online = false;
    for (const QUrl& url : probes) {
        QNetworkRequest request(url);
        request.setTransferTimeout(static_cast<int>(timeout.count()));
        QPointer<QNetworkReply> reply = manager->head(request);
        co_await reply.get();
        if (!reply) {
            continue;
        }
        // An HTTP status means the server answered, whether with 204 or 500.
        online = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        reply->deleteLater();
        if (online) {
            break;
        }
    }
    co_return online;
}

} // namespace lirm
