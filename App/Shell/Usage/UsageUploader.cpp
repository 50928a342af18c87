/*
 * Turns a site address and a usage report into a single HTTPS POST. send() checks the address
 * through endpoint(), builds the JSON through body(), and awaits the reply without looking at its
 * outcome, so callers cannot tell success from failure.
 */
#include "App/Shell/Usage/UsageUploader.hpp"

#include "BuildInfo.hpp"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace lirm {

namespace {

constexpr int timeoutMilliseconds = 20'000;

} // namespace

UsageUploader::UsageUploader() : siteURL_(BuildInfo::siteURL) {}

UsageUploader::UsageUploader(std::string siteURL) : siteURL_(std::move(siteURL)) {}

std::optional<QUrl> UsageUploader::endpoint(std::string_view siteURL) {
    if (siteURL.empty()) {
        return std::nullopt;
    }
    // Strict parsing makes a malformed address invalid instead of having QUrl correct it silently.
    QUrl url(QString::fromUtf8(siteURL.data(), static_cast<qsizetype>(siteURL.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    QString path = url.path();
    // Keeps the site's own path whole: "/app" becomes "/app/" and then "/app/api/usage", while an
    // empty path gives "/api/usage".
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + QStringLiteral("api/usage"));
    return url;
}

std::string UsageUploader::body(const UsageReport& report, const std::string& token) {
    Json object = report.toJSON();
    object["token"] = token;
    return object.dump();
}

QCoro::Task<> UsageUploader::send(UsageReport report, std::string token) {
    // siteURL_ is read before any wait; from here on the coroutine uses only its own copies.
    const std::optional<QUrl> url = endpoint(siteURL_);
    if (!url || token.empty()) {
        co_return;
    }
    std::string text;
    try {
        text = body(report, token);
    } catch (const std::exception&) {
        co_return;
    }
    // A client of its own: it keeps no cookie or cache between two reports, and the
    // uploader may go while the request is in flight.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Without a limit, a server that never answers would keep the coroutine and its manager alive.
    request.setTransferTimeout(timeoutMilliseconds);
    // The report goes to the site named, never elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply =
        manager->post(request, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // A reply also finishes on a network error or timeout, so the wait ends in those cases too.
    // The manager is its parent and lives until the coroutine ends, hence the weak pointer for the
    // cleanup.
    co_await reply.get();
    if (reply) {
        reply->deleteLater();
    }
}

} // namespace lirm
