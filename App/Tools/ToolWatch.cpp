#include "App/Tools/ToolWatch.hpp"

#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Tools/LatestVersions.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <memory>
#include <vector>

namespace lirm::ToolWatch {

namespace {

// True when the pause passed; false when the hub went first (a frame suspended here would
// otherwise never be resumed nor freed).
QCoro::Task<bool> pause(std::shared_ptr<ApprovalClock> clock, std::chrono::milliseconds delay,
                        QPointer<AppServices> hub) {
    if (!hub) {
        co_return false;
    }
    auto woken = std::make_shared<ApprovalOneShot<bool>>();
    const auto timer = clock->after(delay, [woken] { woken->resume(true); });
    const QMetaObject::Connection ending =
        QObject::connect(hub.data(), &QObject::destroyed, [woken] { woken->resume(false); });
    const bool passed = co_await *woken;
    QObject::disconnect(ending);
    co_return passed&& hub;
}

QCoro::Task<void> watch(QPointer<AppServices> hub, std::shared_ptr<ApprovalClock> clock) {
    if (!co_await pause(clock, firstDelay, hub)) {
        co_return;
    }
    while (hub) {
        co_await ToolCenterOperations::refreshTools(*hub);
        if (!hub) {
            break;
        }
        co_await LatestVersions::refreshLatest(*hub);
        if (!hub) {
            break;
        }
        if (hub->toolCenter().autoUpdate()) {
            const std::vector<ToolEntry> updates = hub->toolCenter().updates();
            for (const ToolEntry& tool : updates) {
                if (!hub) {
                    break;
                }
                // A new major version may change how the tool works: the user decides.
                if (hub->toolCenter().isMajorUpdate(tool)) {
                    continue;
                }
                co_await ToolCenterOperations::updateTool(*hub, tool, true, Caller::app);
            }
        }
        if (!co_await pause(clock, passInterval, hub)) {
            break;
        }
    }
}

} // namespace

void start(AppServices& hub) {
    // Runs on its own until the hub goes; nothing awaits it.
    watch(QPointer<AppServices>(&hub), hub.toolCenter().clock());
}

} // namespace lirm::ToolWatch
