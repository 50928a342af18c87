#pragma once
// Posts one usage report to the maker's site: POST <site>/api/usage with the JSON
// body {"days", "macos", "token", "version"} (compact), Content-Type
// application/json, 20 s at most. The answer, an error status and a failure of the
// network are all ignored: nothing is logged and nothing is retried.
//
// The site is the build's (BuildInfo::siteURL), empty unless set when the
// application was configured (-DLIRM_SITE_URL=https://…), so a build without one
// sends nothing. Only an https address is ever used: the report must not travel
// in the clear.
//
// Main thread only; the exchange is awaited without blocking it.
#include "LirmCore/Store/UsageReport.hpp"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class UsageUploader {
public:
    // The build's site.
    UsageUploader();
    explicit UsageUploader(std::string siteURL);

    // The address reports go to: the site with the path component "api/usage"
    // appended. None unless the site is an absolute https address with a host and
    // no query, fragment or user information.
    static std::optional<QUrl> endpoint(std::string_view siteURL);

    // The request body, compact JSON with the keys sorted.
    static std::string body(const UsageReport& report, const std::string& token);

    // Sends the report; returns at once without a site or a token (empty). Never throws.
    QCoro::Task<> send(UsageReport report, std::string token);

    const std::string& siteURL() const { return siteURL_; }

private:
    std::string siteURL_;
};

} // namespace lirm
