#include "App/Tools/ShimManager.hpp"

#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QMetaObject>
#include <QPointer>
#include <utility>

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
            manager_.data(), [manager = manager_.data()] { manager->wakeWaiting(true); }, Qt::QueuedConnection);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // The manager, or null once it has gone.
    ShimManager* manager() const { return manager_.data(); }

private:
    QPointer<ShimManager> manager_;
};

// One operation's wait for its turn: true when a turn has ended (it may be this
// one's), false when the manager ends.
class ShimManager::Wake : public ApprovalOneShot<bool> {};

ShimManager::Ended::Ended() : Error("Lirm is quitting; the shims were left as they were.") {}

ShimManager::ShimManager(UserDefaults& defaults, ShellDetector detectShells, QObject* parent)
    : QObject(parent), defaults_(defaults), detectShells_(std::move(detectShells)) {
    status_.directory = LirmPaths::shimDirectory().string();
}

ShimManager::~ShimManager() {
    // A wait nobody ends would keep the operation's coroutine frames for ever.
    wakeWaiting(false);
}

void ShimManager::wakeWaiting(bool turnMayHaveCome) {
    // Taken out first: a woken operation whose turn has not come waits again.
    for (const std::shared_ptr<Wake>& wake : std::exchange(waiting_, {})) {
        wake->resume(turnMayHaveCome);
    }
    if (turnMayHaveCome) {
        emit turnEnded();
    }
}

bool ShimManager::routePlainCommands() const {
    return defaults_.getBool(plainSetting, false);
}

QCoro::Task<bool> ShimManager::waitForTurn(std::uint64_t ticket) {
    while (served_ != ticket) {
        auto wake = std::make_shared<Wake>();
        waiting_.push_back(wake);
        // Resumed on this thread by wakeWaiting; when false, this object is not touched after.
        if (!co_await *wake) {
            co_return false;
        }
    }
    co_return true;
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
    if (!co_await waitForTurn(ticket)) {
        co_return;
    }
    Turn turn(*this);
    auto read = [] { return ShimFiles::readStatus(); };
    try {
        ShimStatus status = co_await runBlocking(std::move(read));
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
    if (!co_await waitForTurn(ticket)) {
        throw Ended();
    }
    Turn turn(*this);
    auto work = [helper = std::move(helper), platforms = std::move(platforms), accounts = std::move(accounts),
                 plain] { return ShimFiles::sync(helper, platforms, accounts, plain); };
    ShimStatus status = co_await runBlocking(std::move(work));
    if (turn.manager()) {
        setStatus(std::move(status));
    }
}

QCoro::Task<void> ShimManager::install(std::string helper, std::vector<Platform> platforms,
                                       std::vector<Account> accounts) {
    const std::uint64_t ticket = nextTicket_++;
    const bool plain = routePlainCommands();
    if (!co_await waitForTurn(ticket)) {
        throw Ended();
    }
    Turn turn(*this);
    auto work = [helper = std::move(helper), platforms = std::move(platforms), accounts = std::move(accounts),
                 plain, detect = detectShells_] {
        return ShimFiles::install(helper, platforms, accounts, plain, detect());
    };
    ShimStatus status = co_await runBlocking(std::move(work));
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
    co_return co_await runBlocking(std::move(work));
}

QCoro::Task<void> ShimManager::uninstall() {
    const std::uint64_t ticket = nextTicket_++;
    if (!co_await waitForTurn(ticket)) {
        throw Ended();
    }
    Turn turn(*this);
    auto work = [] { return ShimFiles::uninstall(); };
    ShimStatus status = co_await runBlocking(std::move(work));
    if (turn.manager()) {
        setStatus(std::move(status));
    }
}

} // namespace lirm
