#pragma once
// The hub's usage upload: the report of the activity log's counted runs since
// sharing began (UsageReport), handed to the uploader. Every failure is silent:
// sharing off, nothing to count, an unreadable activity log, no site, no token or
// a network error each end the operation without a message, a log line or a banner.
//
// Main thread only.
#include "App/Shell/Usage/UsageUploader.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <QCoro/QCoroTask>

namespace lirm {
class AppServices;
}

namespace lirm::UsageSharing {

// How many activity entries are read at most.
inline constexpr long long auditLimit = 5000;

// The application's uploader, for the build's site.
UsageUploader& uploader();

// The "macos" member: the major version of the running kernel, "0" when unknown.
std::string systemMajorVersion();

// With sharing on: reads the activity log (in the background), builds the report
// for now and sends it. Never throws. The hub may go while it waits; nothing is
// sent then.
QCoro::Task<> sendUsage(AppServices& hub, UsageUploader& uploader, Date now);
QCoro::Task<> sendUsage(AppServices& hub);

// Once per run: a first upload a minute after launch, then one a day while the
// application runs. The timer holds the hub weakly.
void schedule(AppServices& hub);

} // namespace lirm::UsageSharing
