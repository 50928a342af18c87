/*
 * schedule() starts a timer on the hub whose timeouts call sendUsage(), which checks the switch,
 * reads the activity log in the background, builds a report and hands it to the uploader. The hub
 * is watched through a weak pointer across the read, and the switch is checked again afterwards.
 * Each step that yields nothing ends the coroutine.
 */
#include "App/Shell/Usage/UsageSharing.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Shell/Usage/UsageStats.hpp"
#include "BuildInfo.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <sys/utsname.h>

namespace lirm::UsageSharing {

namespace {

constexpr auto firstDelay = std::chrono::minutes(1);
constexpr auto interval = std::chrono::hours(24);

struct Read {
    std::vector<AuditEntry> entries;
    std::vector<PlatformManifest> manifests;
};

} // namespace

UsageUploader& uploader() {
    static UsageUploader shared;
    return shared;
}

std::string systemMajorVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return "0";
    }
    const std::string release = names.release;
    // "24.5.0" stops at index 2 and gives "24"; a release of digits alone finds no stop and is
    // taken whole; one that starts with a letter gives an empty text and so "0". The result is
    // therefore digits only, as std::stoi in sendUsage() needs.
    const size_t digits = release.find_first_not_of("0123456789");
    const std::string major = release.substr(0, digits);
    return major.empty() ? "0" : major;
}

// The uploader is used after the wait, so the caller must keep it alive until then; the shared one
// is static and is.
QCoro::Task<> sendUsage(AppServices& hub, UsageUploader& uploader, Date now) {
    if (!UsageStats::on(hub.defaults())) {
        co_return;
    }
    // Asked for before the read, so the start date gets stored even when the log cannot be read
    // this time.
    const Date since = UsageStats::since(hub.defaults(), now);
    const std::string version = *BuildInfo::version ? BuildInfo::version : "0";
    const int major = std::stoi(systemMajorVersion());
    QPointer<AppServices> weak(&hub);
    std::optional<Read> read;
    try {
        auto load = [store = hub.model().sharedStore()] {
            return Read{store->audit(auditLimit), ManifestCatalog::builtin()};
        };
        read = co_await runBlocking(std::move(load));
    } catch (const std::exception&) {
        co_return;
    }
    // The user may have turned sharing off, or the hub may have gone, while the log was read.
    if (!weak || !UsageStats::on(weak->defaults())) {
        co_return;
    }
    std::optional<UsageReport> report =
        UsageReport::build(read->entries, since, version, major, read->manifests, now);
    if (!report) {
        co_return;
    }
    std::string token = UsageStats::token(weak->defaults());
    co_await uploader.send(std::move(*report), std::move(token));
}

QCoro::Task<> sendUsage(AppServices& hub) {
    co_await sendUsage(hub, uploader(), std::chrono::system_clock::now());
}

void schedule(AppServices& hub) {
    // Never reset, so a second hub in the same process gets no timer.
    static bool scheduled = false;
    if (scheduled) {
        return;
    }
    scheduled = true;
    // The timer belongs to the hub, so it goes with it.
    auto* timer = new QTimer(&hub);
    timer->setSingleShot(false);
    timer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(firstDelay));
    QObject::connect(timer, &QTimer::timeout, &hub, [timer, weak = QPointer<AppServices>(&hub)] {
        // The first timeout comes after one minute; setting the interval here makes the following
        // ones a day apart.
        timer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
        if (weak) {
            sendUsage(*weak);
        }
    });
    timer->start();
}

} // namespace lirm::UsageSharing
