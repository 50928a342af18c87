/*
 * Turns one account id into the texts, colours, pills and menu entries of an account card, and
 * carries out the clicks made on it. The id and the hub can arrive in either order; a change of
 * either, or one of the connected model signals, looks the account up anew, and the getters derive
 * their values from that lookup on demand. Until the lookup succeeds, the getters give neutral or
 * blank values and the actions do nothing. Logging in again, checking and removing are coroutines
 * that nobody awaits, so they copy what they need of the account before the first wait and hold
 * card and hub weakly.
 */
#include "App/Accounts/Page/AccountRowModel.hpp"

#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/Relogin.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Desktop/FileManager.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Terminal/LaunchOperations.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>
#include <array>
#include <exception>
#include <utility>

namespace lirm {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The catch keeps the removal question available: a status call that throws shortens the list of
// uses instead of making removeMessage() fail.
std::map<std::string, std::string> aliasShims(const AppServices& hub) {
    try {
        return hub.shims().status().aliases;
    } catch (const std::exception&) {
        // An unreadable shim folder: no alias counts as a use.
        return {};
    }
}

} // namespace

AccountRowModel::AccountRowModel(QObject* parent) : QObject(parent) {}

AccountRowModel::~AccountRowModel() = default;

// Moves the card to another hub. The lookup runs before servicesChanged, so a handler of that
// signal already reads the new hub's account.
void AccountRowModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Without this, a change in the former hub's model would go on triggering refresh() here.
    if (services_) {
        services_->model().disconnect(this);
    }
    services_ = services;
    if (services_) {
        AppModel& model = services_->model();
        // One slot serves all six signals because the card mixes their data: the pills depend on
        // the credentials, command() on the platforms, and the usage tags on bindings, folders and
        // varsets.
        for (auto signal : {&AppModel::accountsChanged, &AppModel::credentialsChanged, &AppModel::platformsChanged,
                            &AppModel::globalBindingChanged, &AppModel::foldersChanged, &AppModel::varsetsChanged}) {
            connect(&model, signal, this, &AccountRowModel::refresh);
        }
    }
    refresh();
    emit servicesChanged();
}

void AccountRowModel::setAccountId(const QString& id) {
    if (accountId_ == id) {
        return;
    }
    accountId_ = id;
    refresh();
    emit accountIdChanged();
}

// Clearing first means that a missing hub, an empty id or an account that is no longer found
// leaves no old account behind. The signal goes out even when the account itself is the same,
// since pills, command and usage tags also depend on other parts of the model.
void AccountRowModel::refresh() {
    account_.reset();
    if (services_ && !accountId_.isEmpty()) {
        account_ = services_->model().account(accountId_.toStdString());
    }
    emit changed();
}

QString AccountRowModel::name() const { return account_ ? qt(account_->name) : QString(); }
QString AccountRowModel::ref() const { return account_ ? qt(account_->ref()) : QString(); }
QString AccountRowModel::identity() const {
    return account_ && account_->identity ? qt(*account_->identity) : QString();
}
QString AccountRowModel::alias() const { return account_ && account_->alias ? qt(*account_->alias) : QString(); }

// The account stores its platform as a manifest name, which is matched here to find the binary.
// When no platform in the list has that name, the stored name itself is shown.
QString AccountRowModel::command() const {
    if (!account_ || !services_) {
        return {};
    }
    for (const Platform& platform : services_->model().platforms()) {
        if (platform.manifest.name == account_->platform) {
            return qt(platform.manifest.primaryBinary());
        }
    }
    return qt(account_->platform);
}

QString AccountRowModel::status() const {
    return account_ ? qt(std::string(toString(account_->status))) : QString();
}

QString AccountRowModel::statusColor() const {
    if (!account_) {
        return QStringLiteral("textTertiary");
    }
    // There is no default label, so a compiler can warn when a new status is not handled; the
    // return after the switch covers a value outside the enum.
    switch (account_->status) {
    case AccountStatus::verified:
        return QStringLiteral("green");
    case AccountStatus::unverified:
        return QStringLiteral("orange");
    case AccountStatus::failed:
        return QStringLiteral("red");
    }
    return QStringLiteral("textTertiary");
}

QString AccountRowModel::statusText() const {
    if (!account_) {
        return {};
    }
    switch (account_->status) {
    case AccountStatus::verified:
        return QStringLiteral("Logged in");
    case AccountStatus::unverified:
        return QStringLiteral("Not checked yet");
    case AccountStatus::failed:
        return QStringLiteral("Logged out. Click Log in again.");
    }
    return {};
}

// The order of the checks is the order on the card. Unrestricted AI access gives no pill. For
// example, an enabled default account with prod set, read-only AI and a key gives "default",
// "prod", "AI read-only", "API key".
std::vector<AccountRowModel::Pill> AccountRowModel::summaryPills(const Account& account, bool hasKeys) {
    std::vector<Pill> pills;
    if (account.isDefault) {
        pills.push_back({"default", "textSecondary", ""});
    }
    if (account.policy.prod) {
        pills.push_back({"prod", "red", ""});
    }
    if (account.policy.ai == AIAccess::no) {
        pills.push_back({"no AI", "textTertiary", ""});
    } else if (account.policy.ai == AIAccess::readOnly) {
        pills.push_back({"AI read-only", "purple", ""});
    }
    if (hasKeys) {
        pills.push_back({"API key", "textSecondary", "key.fill"});
    }
    if (!account.enabled) {
        pills.push_back({"off", "textTertiary", ""});
    }
    return pills;
}

QVariantList AccountRowModel::pills() const {
    QVariantList list;
    if (!account_ || !services_) {
        return list;
    }
    for (const Pill& pill : summaryPills(*account_, !services_->model().credentials(*account_).empty())) {
        list.append(QVariantMap{{QStringLiteral("text"), qt(pill.text)},
                                {QStringLiteral("color"), qt(pill.color)},
                                {QStringLiteral("icon"), qt(pill.icon)}});
    }
    return list;
}

bool AccountRowModel::showsIdentity(const Account& account, std::optional<double> width) {
    return (!width || *width != 0) && account.identity &&
           Unicode::lowercased(*account.identity) != Unicode::lowercased(account.name);
}

// Returns -1 for the full identity, 90 for a shortened one and 0 for none. With 300 available and
// 150 fixed, an identity of 120 needs 278 and gives -1; one of 200 needs 358, but 150 + 8 + 90 =
// 248 fits, so it gives 90. With only 240 available the same identity gives 0.
double AccountRowModel::summaryIdentityWidth(double available, double fixedWidth, double identityWidth) {
    // Each variant is as wide as its parts and the 8 between them; the first that fits wins.
    constexpr double spacing = 8;
    // An identity narrower than this is shown whole or not at all: where its full width does not
    // fit, the wider cut does not fit either.
    constexpr double cut = 90;
    if (fixedWidth + spacing + identityWidth <= available) {
        return -1;
    }
    if (fixedWidth + spacing + cut <= available) {
        return cut;
    }
    return 0;
}

// The colour follows from the text alone, so a folder keeps it across refreshes and restarts. For
// "/a": 47, then 47 * 31 + 97 = 1554, and 1554 % 4 = 2 picks "purple". Reordering the colours or
// changing the arithmetic would recolour folders.
std::string AccountRowModel::folderColor(const std::string& full) {
    static constexpr std::array<const char*, 4> colors{"accent", "green", "purple", "orange"};
    std::uint32_t hash = 0;
    for (const char32_t scalar : Unicode::codePoints(full)) {
        // Reducing at each step keeps the value below 65536, so the next product and sum fit in 32
        // bits however long the text is.
        hash = (hash * 31 + static_cast<std::uint32_t>(scalar)) % 65536;
    }
    return colors[hash % 4];
}

QVariantList AccountRowModel::usageTags() const {
    QVariantList list;
    if (!account_ || !services_) {
        return list;
    }
    for (const UsageTag& tag : AccountUsage::usageTags(*services_, *account_)) {
        QString kind, symbol, color;
        switch (tag.kind) {
        case UsageTag::Kind::global:
            kind = QStringLiteral("global"), symbol = QStringLiteral("globe"), color = QStringLiteral("textSecondary");
            break;
        case UsageTag::Kind::folder:
            // The colour comes from the full text, not the label, so two folders with the same
            // label can still differ.
            kind = QStringLiteral("folder"), symbol = QStringLiteral("folder.fill"), color = qt(folderColor(tag.full));
            break;
        case UsageTag::Kind::terminal:
            kind = QStringLiteral("terminal"), symbol = QStringLiteral("terminal"), color = QStringLiteral("orange");
            break;
        case UsageTag::Kind::varset:
            kind = QStringLiteral("varset"), symbol = QStringLiteral("list.bullet"), color = QStringLiteral("purple");
            break;
        }
        list.append(QVariantMap{{QStringLiteral("kind"), kind},
                                {QStringLiteral("label"), qt(tag.label)},
                                {QStringLiteral("full"), qt(tag.full)},
                                {QStringLiteral("symbol"), symbol},
                                {QStringLiteral("color"), color}});
    }
    return list;
}

// The Git entry appears only for GitHub accounts; the other entries do not depend on the platform.
// Removal comes last and is the only entry marked destructive.
std::vector<ActionItem> AccountRowModel::settingsItems(const Account& account, bool isGitHub) {
    std::vector<ActionItem> items;
    // The theme has no pencil or plain key; the nearest symbols stand in.
    items.push_back(
        ActionItem::make("edit", "slider.horizontal.3", "Edit…", "Name, shortcut, login folder, AI access"));
    items.push_back(ActionItem::make("apiKeys", "key.fill", "API Keys…",
                                     "Use a key instead of the browser login (CI, read-only AI)"));
    if (isGitHub) {
        items.push_back(
            ActionItem::make("git", "person.text.rectangle", "Git Identity…", "Name and email for commits"));
    }
    items.push_back(ActionItem::make("copy", "doc.on.doc", "Copy " + account.ref(), "For lirm run --account"));
    items.push_back(ActionItem::make("folder", "folder", "Show Login Folder", LirmPaths::tilde(account.configDir)));
    ActionItem remove = ActionItem::make("remove", "trash", "Remove Account…", "Deletes its login and tokens");
    remove.destructive = true;
    items.push_back(std::move(remove));
    return items;
}

QVariantList AccountRowModel::settingsItems() const {
    if (!account_ || !services_) {
        return {};
    }
    return toVariant(settingsItems(*account_, GitIdentityOperations::isGitHub(*services_, *account_)));
}

// The separator goes before each place but the first: "a" and "b" give "Used by: a, b".
std::string AccountRowModel::removeMessage(const std::vector<std::string>& places) {
    if (places.empty()) {
        return "It is not used anywhere.";
    }
    std::string text = "Used by: ";
    for (std::size_t index = 0; index < places.size(); ++index) {
        text += (index > 0 ? ", " : "") + places[index];
    }
    return text;
}

QString AccountRowModel::removeMessage() const {
    if (!account_ || !services_) {
        return {};
    }
    return qt(removeMessage(AccountUsage::usage(*services_, *account_, aliasShims(*services_))));
}

// No value means there is nothing to report, and runVerify() then leaves the current banner alone.
// The other outcomes quote at most the last 160 code points of the check's output.
std::optional<std::string> AccountRowModel::verifyBanner(const std::string& ref, const VerifyResult& result) {
    constexpr std::size_t tail = 160;
    switch (result.outcome) {
    case CheckOutcome::loggedIn:
        return std::nullopt;
    case CheckOutcome::loggedOut:
        return ref + ": logged out. " + Unicode::lastScalars(result.output, tail);
    case CheckOutcome::inconclusive:
        return ref + ": could not check the login; status not changed. " + Unicode::lastScalars(result.output, tail);
    }
    return std::nullopt;
}

// Shared by both switches. The text is compared by content, and anything other than "enabled"
// changes the default flag.
void AccountRowModel::update(const char* what, bool on) {
    if (!services_ || !account_) {
        return;
    }
    failures_.begin(*services_);
    const bool enabledSwitch = std::string_view(what) == "enabled";
    try {
        // The lambda edits the account it is handed, not the card's own; account_ is replaced only
        // in refresh().
        AccountUpdate::updateAccount(*services_, account_->id, Caller::user, [&](Account& account) {
            (enabledSwitch ? account.enabled : account.isDefault) = on;
        });
    } catch (const std::exception& error) {
        failures_.fail(*services_, error.what());
        // The switch shows the stored value again.
        emit changed();
    }
}

void AccountRowModel::setEnabled(bool on) { update("enabled", on); }
void AccountRowModel::setDefault(bool on) { update("default", on); }

// The test here is the one runRelogin() relies on, since that reads the account without checking
// it again.
void AccountRowModel::relogin() {
    if (services_ && account_) {
        failures_.begin(*services_);
        runRelogin();
    }
}

QCoro::Task<void> AccountRowModel::runRelogin() {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    // A model signal during the wait can run refresh() and replace account_, so the id is kept in
    // the coroutine's own frame.
    const std::string id = account_->id;
    try {
        co_await Relogin::relogin(*hub, id);
    } catch (const std::exception& error) {
        // failures_ is a member of the card and must not be touched once the card is gone.
        if (self && hub) {
            failures_.fail(*hub, error.what());
        }
    }
}

// A disabled account is ignored here and in openTerminal(), whatever the view offers.
void AccountRowModel::start() {
    if (services_ && account_ && account_->enabled) {
        LaunchOperations::startCLI(*services_, *account_);
    }
}

void AccountRowModel::openTerminal() {
    if (services_ && account_ && account_->enabled) {
        LaunchOperations::openShell(*services_, *account_);
    }
}

// A QCoro task runs at once up to its first suspension, so verifying_ is already set when this
// returns after a wait began, and a second click is dropped.
void AccountRowModel::verify() {
    if (!services_ || !account_ || verifying_) {
        return;
    }
    failures_.begin(*services_);
    runVerify();
}

QCoro::Task<void> AccountRowModel::runVerify() {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    const std::string id = account_->id;
    const std::string ref = account_->ref();
    verifying_ = true;
    emit verifyingChanged();
    std::optional<std::string> banner;
    // The catch turns an error into a banner and lets control reach the reset below; otherwise
    // verifying_ would stay set and later checks on this card would be ignored.
    try {
        const VerifyResult result = co_await AccountVerification::verify(*hub, id, Caller::user);
        banner = verifyBanner(ref, result);
    } catch (const std::exception& error) {
        banner = error.what();
    }
    // The hub reports even when the card went while the check ran.
    if (hub && banner) {
        hub->model().setBanner(banner);
    }
    if (self) {
        verifying_ = false;
        emit verifyingChanged();
    }
}

void AccountRowModel::copyRef() {
    if (account_) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(qt(account_->ref()));
    }
}

void AccountRowModel::showLoginFolder() {
    if (account_) {
        FileManager::show(qt(account_->configDir));
    }
}

void AccountRowModel::remove() {
    if (!services_ || !account_ || removing_) {
        return;
    }
    failures_.begin(*services_);
    runRemove();
}

// Removes the account, after the owner's confirmation if it is marked prod. For other accounts
// nothing is awaited, so the removal is finished when remove() returns.
QCoro::Task<void> AccountRowModel::runRemove() {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    const std::string id = account_->id;
    const std::string ref = account_->ref();
    const bool prod = account_->policy.prod;
    removing_ = true;
    emit removingChanged();
    bool allowed = true;
    if (prod) {
        const OwnerAuthResult auth = co_await hub->approvals().ownerAuth().authenticate("remove " + ref);
        allowed = auth.authenticated;
        // A refusal ends here with a banner: the authentication's own message, or the fallback
        // that names the account when that is empty. The account stays stored.
        if (!allowed && hub) {
            hub->model().setBanner(auth.message.empty() ? "Your password was not confirmed. " + ref + " was kept."
                                                        : auth.message);
        }
    }
    // The hub is tested again because it may have gone while the password prompt was open.
    if (allowed && hub) {
        try {
            AccountUpdate::removeAccount(*hub, id, Caller::user);
        } catch (const std::exception& error) {
            // With the card gone its failures_ is gone too, so the error is reported through the
            // hub instead of being lost.
            if (self) {
                failures_.fail(*hub, error.what());
            } else {
                hub->reportFailure(error.what());
            }
        }
    }
    // Tested afresh, as the card may have been destroyed during the wait or by what the removal
    // set off.
    if (self) {
        removing_ = false;
        emit removingChanged();
    }
}

} // namespace lirm
