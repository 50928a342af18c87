#pragma once
// The shims and PATH lines as the hub and the window see them: `status`, the
// state last read from the shim folder and the start files, and the operations
// that change them (ShimFiles has the rules). Assigning a status equal to the
// current one emits nothing.
//
// The file work runs through runBlocking, one operation at a time and in
// the order the operations were called, so a sync that was asked for before an
// uninstall can never run after it. The manager, its status and the settings
// are touched on the main thread only.
//
// sync, install and uninstall throw to the awaiting caller: ShimError for a
// refused start file, helper path or shim folder, the file system's error
// (std::filesystem::filesystem_error) for a failed write or folder, and
// ShimManager::Ended when the manager ended before the operation's turn came
// (it then did nothing). A failed operation leaves `status` as it was;
// refreshStatus never throws.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Shims/ShimFiles.hpp"
#include "LirmCore/Shims/ShimStatus.hpp"
#include "LirmCore/Shims/ShimText.hpp"
#include "LirmCore/Support/Error.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

class UserDefaults;

class ShimManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString directory READ qmlDirectory NOTIFY statusChanged)
    Q_PROPERTY(bool installed READ qmlInstalled NOTIFY statusChanged)
    Q_PROPERTY(bool inCurrentPATH READ qmlInCurrentPATH NOTIFY statusChanged)

public:
    // Which shells install writes lines for; called off the main thread.
    using ShellDetector = std::function<ShimFiles::Shells()>;

    static constexpr std::string_view marker = ShimText::marker;
    static constexpr std::string_view zshenvTag = ShimText::tag;
    // Yes/no in the user-defaults store: shims for each platform's own commands too.
    static constexpr std::string_view plainSetting = "shims.plain";

    // The status starts as the shim folder's path with nothing installed or
    // listed; nothing is read until refreshStatus. `defaults` must outlive the
    // manager.
    explicit ShimManager(UserDefaults& defaults, ShellDetector detectShells = ShimFiles::detectShells,
                         QObject* parent = nullptr);
    // The operations still waiting for their turn end, having done nothing.
    ~ShimManager() override;

    // "Lirm is quitting; the shims were left as they were."
    class Ended : public Error {
    public:
        Ended();
    };

    const ShimStatus& status() const { return status_; }
    // The "shims.plain" setting; false when missing or not a yes/no.
    bool routePlainCommands() const;

    // Reads the shim folder and the start files into status.
    QCoro::Task<void> refreshStatus();
    // Brings the shim folder in line with the platforms and accounts (plain
    // shims when routePlainCommands, read at the call); start files are only
    // touched to move an installed rc line back to the end.
    QCoro::Task<void> sync(std::string helper, std::vector<Platform> platforms,
                           std::vector<Account> accounts);
    // sync, then the PATH lines for each shell the user has.
    QCoro::Task<void> install(std::string helper, std::vector<Platform> platforms,
                              std::vector<Account> accounts);
    // Cuts the PATH lines and removes every marked shim.
    QCoro::Task<void> uninstall();

    // What install would add now: each start file (shown with ~) and its line, in the order
    // written. Throws ShimError when install would be refused for its lines or read-only files.
    QCoro::Task<std::vector<std::pair<std::string, std::string>>> installLines() const;

    static bool isValidName(std::string_view name) { return ShimText::isValidName(name); }
    // The PATH lines; throw ShimError for a shim folder PATH cannot hold.
    static std::string zshenvLine() { return ShimText::zshenvLine(); }
    static std::string zshrcLine() { return ShimText::zshrcLine(); }
    static std::string bashrcLine() { return ShimText::bashrcLine(); }

signals:
    void statusChanged();
    // An operation has ended; the next one in line may begin.
    void turnEnded();

private:
    class Turn;
    class Wake;

    // True once it is this ticket's turn; false when the manager ends first.
    QCoro::Task<bool> waitForTurn(std::uint64_t ticket);
    void wakeWaiting(bool turnMayHaveCome);
    void setStatus(ShimStatus status);

    QString qmlDirectory() const { return QString::fromStdString(status_.directory); }
    bool qmlInstalled() const { return status_.installed; }
    bool qmlInCurrentPATH() const { return status_.inCurrentPATH; }

    UserDefaults& defaults_;
    ShellDetector detectShells_;
    ShimStatus status_;
    // Tickets in call order; `served_` is the one whose turn it is.
    std::uint64_t nextTicket_ = 0;
    std::uint64_t served_ = 0;
    // The operations waiting for their turn, in call order.
    std::vector<std::shared_ptr<Wake>> waiting_;
};

} // namespace lirm
