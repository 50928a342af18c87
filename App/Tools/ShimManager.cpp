#include "App/Tools/ShimManager.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QCoro/QCoroSignal>
#include <QMetaObject>
#include <QPointer>

namespace lirm {

// Ends the holder's turn however its operation ends. The next one is woken
// from the event loop rather than from inside this destructor, so it never
// runs nested in the unwinding of the one before.
class ShimManager::Turn {
public:
    explicit Turn(ShimManager& manager) : manager_(&manager) {}
    ~Turn() {
        // The manager may have gone while the file work ran (the hub is ending).
        if (!manager_) {
            return;
        }
        ++manager_->served_;
        QMetaObject::invokeMethod(
            manager_.data(), [manager = manager_.data()] { emit manager->turnEnded(); }, Qt::QueuedConnection);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // The manager, or null once it has gone.
    ShimManager* manager() const { return manager_.data(); }

private:
    QPointer<ShimManager> manager_;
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
        ShimStatus status = co_await runInBackground(std::move(read));
        if (turn.manager()) {
            setStatus(std::move(status));
        }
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
    ShimStatus status = co_await runInBackground(std::move(work));
    if (turn.manager()) {
        setStatus(std::move(status));
    }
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
    ShimStatus status = co_await runInBackground(std::move(work));
    if (turn.manager()) {
        setStatus(std::move(status));
    }
}

QCoro::Task<std::vector<std::pair<std::string, std::string>>> ShimManager::installLines() const {
    auto work = [detect = detectShells_] {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& [file, line] : ShimFiles::pathLines(ShimFiles::writableShells(detect()))) {
            shown.emplace_back(LirmPaths::tilde(file.string()), line);
        }
        return shown;
    };
    co_return co_await runInBackground(std::move(work));
}

QCoro::Task<void> ShimManager::uninstall() {
    const std::uint64_t ticket = nextTicket_++;
    co_await waitForTurn(ticket);
    Turn turn(*this);
    auto work = [] { return ShimFiles::uninstall(); };
    ShimStatus status = co_await runInBackground(std::move(work));
    if (turn.manager()) {
        setStatus(std::move(status));
    }
}

} // namespace lirm
