/*
 * Finds out over HTTP which version of each installed tool is the newest and hands the answers to
 * the tool center. refreshLatest starts one fetchLatest task per tool, so the requests overlap,
 * then awaits them in order and writes the results together at the end. Two scope guards clean up
 * however a coroutine ends: Checking closes the check it opened, Releasing gives up a reply. Both
 * hold QPointers, because the center or a reply may be destroyed while a coroutine is suspended.
 */
#include "App/Tools/LatestVersions.hpp"

#include "App/Approvals/ApprovalClock.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "LirmCore/Tools/SemVer.hpp"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lirm::LatestVersions {

namespace {

class Checking {
public:
    explicit Checking(ToolCenter& center) : center_(&center), clock_(center.clock()) { center.beginCheck(); }
    ~Checking() {
        if (center_) {
            center_->endCheck(clock_->now());
        }
    }
    Checking(const Checking&) = delete;
    Checking& operator=(const Checking&) = delete;

private:
    QPointer<ToolCenter> center_;
    // Shared ownership keeps the clock usable for the end time.
    std::shared_ptr<ApprovalClock> clock_;
};

// Uses deleteLater rather than delete, because the coroutine may be resumed from inside a signal
// of this very reply.
struct Releasing {
    QPointer<QNetworkReply> reply;
    ~Releasing() {
        if (reply) {
            reply->deleteLater();
        }
    }
};

} // namespace

QCoro::Task<std::optional<std::string>> fetchLatest(QNetworkAccessManager& network, LatestSource source,
                                                    LatestBases bases, std::chrono::milliseconds timeout) {
    const QUrl url(QString::fromStdString(source.address(bases)), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        co_return std::nullopt;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    // The client owns its replies and may go first (with the hub); this task lets go of its
    // reply whichever way it ends.
    const QPointer<QNetworkReply> reply(network.get(request));
    const Releasing release(reply);
    // The whole request, not only a silence between two packets: a source that trickles its
    // answer must not hold the check up past its limit either.
    QTimer::singleShot(timeout, reply.data(), [reply] {
        if (reply) {
            // Aborting finishes the reply with an error, so the wait below ends and the function
            // returns none.
            reply->abort();
        }
    });
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply || reply->error() != QNetworkReply::NoError) {
        co_return std::nullopt;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() != 200) {
        co_return std::nullopt;
    }
    const QByteArray body = reply->readAll();
    co_return source.read(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QCoro::Task<void> refreshLatest(AppServices& hub) {
    ToolCenter& center = hub.toolCenter();
    Checking checking(center);
    QPointer<ToolCenter> alive(&center);

    std::vector<std::string> ids;
    // ids[i] belongs to lookups[i]: both grow together and only after the skips, so one index
    // pairs an answer with its tool.
    std::vector<QCoro::Task<std::optional<std::string>>> lookups;
    for (const ToolEntry& tool : center.catalog()) {
        if (!center.installed().contains(tool.id)) {
            continue;
        }
        const auto origin = center.origins().find(tool.id);
        const std::optional<LatestSource> source =
            LatestSource::of(tool, origin == center.origins().end() ? InstallOrigin::other : origin->second);
        if (!source) {
            continue;
        }
        ids.push_back(tool.id);
        // Started here, all of them; each runs on its own until awaited below.
        lookups.push_back(fetchLatest(center.network(), *source, center.options().latestBases,
                                      center.options().requestTimeout));
    }
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        // Awaiting in order costs about as long as the slowest request, not the sum, since all are
        // already running.
        if (std::optional<std::string> version = co_await lookups[i]) {
            found[ids[i]] = std::move(*version);
        }
    }
    // Nothing suspends after this test, so checking once covers the whole loop of writes.
    if (!alive) {
        co_return;
    }
    for (const auto& [id, version] : found) {
        center.setLatest(id, SemVer::clean(version));
    }
}

} // namespace lirm::LatestVersions
