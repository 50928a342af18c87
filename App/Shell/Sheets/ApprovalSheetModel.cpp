/*
 * Copies one waiting request out of the approval center, follows it until it leaves the pending
 * list, and carries the user's answer back. A change of hub or id ends in attach(), which clears
 * the state and raises a shared generation number. loadTexts() and runApproval() note that number
 * before they suspend and drop their result when it has moved on. Both ways of approving pass
 * through canApprove(), while deny() needs only a pending request.
 */
#include "App/Shell/Sheets/ApprovalSheetModel.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Sheets/SheetText.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QCoro/QCoroTask>
#include <algorithm>

namespace lirm {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Each account is masked and escaped by itself, so the separators stay as written here: "a" and
// "b" give "a, b", and an empty list gives an empty text.
std::string joinedAccounts(const std::vector<std::string>& accounts, const Masker& masker) {
    std::string out;
    for (const std::string& account : accounts) {
        if (!out.empty()) {
            out += ", ";
        }
        out += SheetText::line(account, masker);
    }
    return out;
}

} // namespace

ApprovalSheetModel::ApprovalSheetModel(QObject* parent) : QObject(parent) {}

ApprovalSheetModel::~ApprovalSheetModel() = default;

QObject* ApprovalSheetModel::servicesObject() const { return services_.data(); }

// An object of another type casts to null, which detaches the sheet just as a null hub does.
void ApprovalSheetModel::setServicesObject(QObject* services) { setServices(qobject_cast<AppServices*>(services)); }

// The hub and the id may be set in either order, because attach() looks for a request only when
// both are there. The early return keeps a repeated write of the same hub from restarting the
// arming delay and the masking.
void ApprovalSheetModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    services_ = services;
    emit servicesChanged();
    attach();
}

void ApprovalSheetModel::setRequestId(const QString& id) {
    if (id == requestId_) {
        return;
    }
    requestId_ = id;
    emit requestIdChanged();
    attach();
}

bool ApprovalSheetModel::fromAgent() const { return request_ && request_->caller == Caller::ai; }

bool ApprovalSheetModel::biometric() const { return request_ && request_->biometric; }

// False while no request is attached, so approveFor() cannot change the center's mode from an
// empty sheet.
bool ApprovalSheetModel::offersAutoApprove() const {
    return request_ && !request_->biometric && !request_->userOnly;
}

QString ApprovalSheetModel::icon() const {
    return fromAgent() ? QStringLiteral("sparkles") : QStringLiteral("exclamationmark.shield.fill");
}

QString ApprovalSheetModel::autoMode() const {
    if (!services_) {
        return QStringLiteral("off");
    }
    switch (services_->approvals().autoApprove().kind) {
    case AutoApprove::Kind::off:
        return QStringLiteral("off");
    case AutoApprove::Kind::until:
        return QStringLiteral("until");
    case AutoApprove::Kind::session:
        return QStringLiteral("session");
    case AutoApprove::Kind::always:
        return QStringLiteral("always");
    }
    // Reached only by a value outside the four kinds, which is then shown as off.
    return QStringLiteral("off");
}

QString ApprovalSheetModel::autoText() const {
    return services_ ? qt(services_->approvals().autoText()) : QStringLiteral("off");
}

bool ApprovalSheetModel::autoActive() const { return services_ && services_->approvals().autoIsActive(); }

// An id the center no longer lists leaves the sheet empty with pending false, and answered() is
// not emitted for it. The auto-approve watch is connected even then, since the mode belongs to the
// center and not to the request.
void ApprovalSheetModel::attach() {
    // A new hub or id is a new sheet: nothing of the old request stays.
    ++*generation_;
    disconnect(pendingWatch_);
    disconnect(autoWatch_);
    arming_.reset();
    request_.reset();
    pending_ = ready_ = armed_ = authenticating_ = hasCommand_ = announcedAnswer_ = false;
    message_.clear();
    title_.clear();
    reason_.clear();
    command_.clear();
    accounts_.clear();
    folder_.clear();

    if (services_ && !requestId_.isEmpty()) {
        ApprovalCenter& center = services_->approvals();
        const std::string id = requestId_.toStdString();
        const auto& waiting = center.pending();
        const auto found =
            std::find_if(waiting.begin(), waiting.end(), [&](const ApprovalRequest& item) { return item.id == id; });
        autoWatch_ = connect(&center, &ApprovalCenter::autoApproveChanged, this, &ApprovalSheetModel::autoChanged);
        if (found != waiting.end()) {
            // A copy, because the center's entry goes away when the request is answered while the
            // sheet still reads its texts and flags.
            request_ = *found;
            pending_ = true;
            pendingWatch_ =
                connect(&center, &ApprovalCenter::pendingChanged, this, &ApprovalSheetModel::followPending);
            arming_ = center.clock().after(armingDelay, [this] {
                armed_ = true;
                emit stateChanged();
            });
            // Not awaited: the signals below report the new request even while its masking still
            // runs, and ready_ stays false until then.
            loadTexts();
        }
    }
    emit requestChanged();
    emit stateChanged();
    emit autoChanged();
}

QCoro::Task<void> ApprovalSheetModel::loadTexts() {
    QPointer self(this);
    const std::shared_ptr<int> generation = generation_;
    const int mine = *generation;
    const Masker masker = co_await SheetText::knownSecrets(services_->model());
    // The object may be gone after the wait, so self is tested before any member is read; the
    // counter is shared and outlives it. If masking began at generation 2 and another id raised it
    // to 3, this run stops here and the old texts never appear under the new request.
    if (!self || *generation != mine || !request_) {
        co_return;
    }
    const ApprovalRequest& request = *request_;
    title_ = qt(SheetText::line(request.title, masker));
    reason_ = qt(SheetText::lines(request.reason, masker));
    hasCommand_ = request.command.has_value();
    command_ = hasCommand_ ? qt(SheetText::line(*request.command, masker)) : QString();
    accounts_ = qt(joinedAccounts(request.accounts, masker));
    folder_ = request.cwd ? qt(SheetText::line(LirmPaths::tilde(*request.cwd), masker)) : QString();
    // Set after all texts are filled, since canApprove() takes it to mean that the user can read
    // what is being approved.
    ready_ = true;
    emit requestChanged();
    emit stateChanged();
}

// Runs on each change of the center's list, including changes that concern other requests, so it
// looks for its own id. Once pending_ is false, later calls return at the top until the next
// attach().
void ApprovalSheetModel::followPending() {
    if (!pending_ || !services_ || !request_) {
        return;
    }
    const auto& waiting = services_->approvals().pending();
    const bool still = std::any_of(waiting.begin(), waiting.end(),
                                   [&](const ApprovalRequest& item) { return item.id == request_->id; });
    if (still) {
        return;
    }
    pending_ = false;
    arming_.reset();
    emit stateChanged();
    if (!announcedAnswer_) {
        announcedAnswer_ = true;
        emit answered();
    }
}

// Needs neither the arming delay nor the masked texts, so a request can be refused at once.
void ApprovalSheetModel::deny() {
    if (!pending_ || !services_ || !request_) {
        return;
    }
    // The answer may end this sheet (and this object) before resolve returns.
    const std::string id = request_->id;
    services_->approvals().resolve(id, false);
}

void ApprovalSheetModel::approve() {
    if (!canApprove() || !services_) {
        return;
    }
    runApproval();
}

void ApprovalSheetModel::approveFor(const QString& choice) {
    if (!canApprove() || !services_ || !offersAutoApprove()) {
        return;
    }
    ApprovalCenter& center = services_->approvals();
    const Date now = center.clock().now();
    // Stays empty for a choice not listed here, and then neither the mode nor the request is
    // touched. The end time comes from the center's clock: "1 hour" chosen at 10:00 lasts until
    // 11:00.
    std::optional<AutoApprove> mode;
    if (choice == QStringLiteral("15 minutes")) {
        mode = AutoApprove::until(now + std::chrono::seconds(900));
    } else if (choice == QStringLiteral("1 hour")) {
        mode = AutoApprove::until(now + std::chrono::seconds(3600));
    } else if (choice == QStringLiteral("Until Lirm quits")) {
        mode = AutoApprove::session();
    } else if (choice == QStringLiteral("Always")) {
        mode = AutoApprove::always();
    }
    if (!mode) {
        return;
    }
    QPointer self(this);
    // An active mode answers this request too; the approval after it then finds
    // nothing to answer.
    center.setAutoApprove(*mode);
    // Changing the mode can end this sheet, hence the test of self, or have followPending() clear
    // pending_, which makes a second answer needless.
    if (self && self->pending_) {
        self->runApproval();
    }
}

// Callers have checked that the hub and the request are set. authenticating_ goes up before the
// wait, which makes canApprove() false, so a second press cannot start another authentication.
QCoro::Task<void> ApprovalSheetModel::runApproval() {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    const std::shared_ptr<int> generation = generation_;
    const int mine = *generation;
    authenticating_ = true;
    message_.clear();
    emit stateChanged();
    const OwnerAuthResult result = co_await hub->approvals().approve(*request_);
    if (!self || *generation != mine) {
        co_return;
    }
    authenticating_ = false;
    // A request that left the list during the authentication gets no message. One still pending
    // stays armed, so the user can try again at once.
    if (!result.authenticated && pending_) {
        message_ = result.message.empty() ? QStringLiteral("Your password was not confirmed.") : qt(result.message);
    }
    emit stateChanged();
}

} // namespace lirm
