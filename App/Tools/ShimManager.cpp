#include "App/Tools/ShimManager.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QCoro/QCoroSignal>
#include <QMetaObject>

namespace lirm {

// Ends the holder's turn however its operation ends. The next one is woken
// from the event loop rather than from inside this destructor, so it never
// runs nested in the unwinding of the one before.
class ShimManager::Turn {
public:
    explicit Turn(ShimManager& manager) : manager_(manager) {}
    ~Turn() {
        ++manager_.served_;
        QMetaObject::invokeMethod(
            &manager_, [manager = &manager_] { emit manager->turnEnded(); }, Qt::QueuedConnection);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    ShimManager& manager_;
};

ShimManager::ShimManager(UserDefaults& defaults, ShellDetector detectShells, QObject* parent)
    : QObject(parent), defaults_(defaults), detectShells_(std::move(detectShells)) {
    status_.directory = LirmPaths::shimDirectory().string();
}

bool ShimManager::routePlainCommands() const {
    return defaults_.getBool(plainSetting, false);
}

QCoro::Task<void> ShimManager::waitForTurn(std::uint64_t ticket) {
    while (served_ != ticket) {
        co_await qCoro(this, &ShimManager::turnEnded);
    }
}

void ShimManager::setStatus(ShimStatus status) {
    if (status == status_) {
        return;
    }
    status_ = std::move(status);
    emit statusChanged();
}

QCoro::Task<void> ShimManager::refreshStatus() {
    const std::uint64_t ticket = nextTicket_++;
    co_await waitForTurn(ticket);
    Turn turn(*this);
    auto read = [] { return ShimFiles::readStatus(); };
    try {
        setStatus(co_await runInBackground(std::move(read)));
    } catch (const std::exception&) {
        // Only a worker pool that refused the work gets here; the old status stands.
    }
}

QCoro::Task<void> ShimManager::sync(std::string helper, std::vector<Platform> platforms,
                                    std::vector<Account> accounts) {
    const std::uint64_t ticket = nextTicket_++;
    const bool plain = routePlainCommands();
    co_await waitForTurn(ticket);
    Turn turn(*this);
    auto work = [helper = std::move(helper), platforms = std::move(platforms), accounts = std::move(accounts),
                 plain] { return ShimFiles::sync(helper, platforms, accounts, plain); };
    setStatus(co_await runInBackground(std::move(work)));
}

QCoro::Task<void> ShimManager::install(std::string helper, std::vector<Platform> platforms,
                                       std::vector<Account> accounts) {
    const std::uint64_t ticket = nextTicket_++;
    const bool plain = routePlainCommands();
    co_await waitForTurn(ticket);
    Turn turn(*this);
    auto work = [helper = std::move(helper), platforms = std::move(platforms), accounts = std::move(accounts),
                 plain, detect = detectShells_] {
        return ShimFiles::install(helper, platforms, accounts, plain, detect());
    };
    setStatus(co_await runInBackground(std::move(work)));
}

QCoro::Task<void> ShimManager::uninstall() {
    const std::uint64_t ticket = nextTicket_++;
    co_await waitForTurn(ticket);
    Turn turn(*this);
    auto work = [] { return ShimFiles::uninstall(); };
    setStatus(co_await runInBackground(std::move(work)));
}

} // namespace lirm
