#pragma once
// The newest published version of each installed catalog tool, asked of the package source it
// came from (LatestSource) and kept in ToolCenter::latest.
//
// fetchLatest sends one GET with the User-Agent "Lirm" through the tool center's HTTP client,
// on the main thread without blocking it, bounded by ToolCenterOptions::requestTimeout. It
// never fails: an invalid address, a transport error, the time-out, a status other than 200
// or an answer without the version field gives none.
//
// refreshLatest asks for every installed tool with a source at once, waits for all answers,
// then writes the versions found (SemVer::clean) to `latest`; an entry is only added or
// replaced, never removed. `checking` is true while it runs (counted with overlapping ones)
// and lastChecked is stamped at its end, also when nothing was asked or answered. Never fails.
// Main thread only.
#include "LirmCore/Tools/LatestSource.hpp"

#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace lirm {

class AppServices;

namespace LatestVersions {

inline constexpr const char* userAgent = "Lirm";

QCoro::Task<std::optional<std::string>> fetchLatest(QNetworkAccessManager& network, LatestSource source,
                                                    LatestBases bases, std::chrono::milliseconds timeout);

QCoro::Task<void> refreshLatest(AppServices& hub);

} // namespace LatestVersions

} // namespace lirm
