/*
 * Turns an account into editable text, and the edited text back into the smallest set of changes.
 * load() takes one snapshot into original_ once both the hub and the id are set, in either order,
 * and texts() makes the fields from it; the field setters touch only texts_. save() runs texts()
 * on the same snapshot again, so draft() compares like with like, and Draft::apply() puts the
 * differences on the account inside the update.
 */
#include "App/Accounts/Sheets/AccountEditSheetModel.hpp"

#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Desktop/FolderChooser.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Text.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QVariantMap>
#include <algorithm>
#include <exception>
#include <utility>

namespace lirm {

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string s(const QString& text) {
    return text.toStdString();
}

QVariantMap option(std::string_view value, const char* label) {
    return QVariantMap{{QStringLiteral("value"), q(value)}, {QStringLiteral("label"), QString::fromUtf8(label)}};
}

// Not tied to the sheet: the check goes on after it closed, and ends quietly when the hub
// went away first.
QCoro::Task<void> checkMovedLogin(QPointer<AppServices> hub, std::string accountId) {
    // The pointer is tested before the first use of the hub; the parameters are held by value
    // because the coroutine can go on after save() has returned.
    if (!hub) {
        co_return;
    }
    try {
        auto check = AccountVerification::verify(*hub, std::move(accountId), Caller::user);
        co_await std::move(check);
    } catch (const std::exception&) {
        // The verify operation records its outcome on the account; a failure to check
        // changes nothing the sheet could show.
    }
}

} // namespace

// Runs on the account that the update hands in, not on the sheet's snapshot, so a field left
// absent here keeps whatever value that account has by then.
void AccountEditSheetModel::Draft::apply(Account& account) const {
    if (name) {
        account.name = *name;
    }
    if (alias) {
        account.alias = *alias;
    }
    if (nicknames) {
        account.nicknames = *nicknames;
    }
    if (approve) {
        account.policy.approve = *approve;
    }
    if (ai) {
        account.policy.ai = *ai;
    }
    if (prod) {
        account.policy.prod = *prod;
    }
    if (risky) {
        account.policy.risky = *risky;
    }
    // Two levels: an absent outer value leaves the folders alone, while a present outer value
    // holding nothing clears the list, which opens the policy to any folder.
    if (aiFolders) {
        account.policy.aiFolders = *aiFolders;
    }
    if (configDir) {
        account.configDir = *configDir;
    }
}

AccountEditSheetModel::AccountEditSheetModel(QObject* parent) : QObject(parent) {}

AccountEditSheetModel::~AccountEditSheetModel() = default;

void AccountEditSheetModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    services_ = services;
    emit servicesChanged();
    load();
}

void AccountEditSheetModel::setAccountId(const QString& id) {
    if (accountId_ == id) {
        return;
    }
    accountId_ = id;
    emit accountIdChanged();
    load();
}

// Called by both setters, so it returns quietly until the second one has run. After a failed
// lookup original_ stays empty, and a later change of hub or id tries again.
void AccountEditSheetModel::load() {
    // Read once: later changes made elsewhere are not shown, and not overwritten either.
    if (original_ || !services_ || accountId_.isEmpty()) {
        return;
    }
    original_ = services_->model().account(s(accountId_));
    if (!original_) {
        setError(QStringLiteral("Not found: account"));
        return;
    }
    texts_ = texts(*original_);
    emit loaded();
    emit fieldsChanged();
}

void AccountEditSheetModel::setError(const QString& text) {
    if (error_ != text) {
        error_ = text;
        emit errorChanged();
    }
}

QString AccountEditSheetModel::title() const {
    return original_ ? q("Edit " + original_->ref()) : QStringLiteral("Edit account");
}

QString AccountEditSheetModel::subtitle() const {
    return original_ && original_->identity ? q(*original_->identity) : QString();
}

QString AccountEditSheetModel::name() const {
    return q(texts_.name);
}

// Like the other field setters, it emits only on a real change, which keeps a two-way binding from
// going round in circles. The fields share one signal, so a change to one makes a bound view read
// them all again.
void AccountEditSheetModel::setName(const QString& text) {
    if (s(text) != texts_.name) {
        texts_.name = s(text);
        emit fieldsChanged();
    }
}

QString AccountEditSheetModel::alias() const {
    return q(texts_.alias);
}

void AccountEditSheetModel::setAlias(const QString& text) {
    if (s(text) != texts_.alias) {
        texts_.alias = s(text);
        emit fieldsChanged();
    }
}

QString AccountEditSheetModel::nicknames() const {
    return q(texts_.nicknames);
}

void AccountEditSheetModel::setNicknames(const QString& text) {
    if (s(text) != texts_.nicknames) {
        texts_.nicknames = s(text);
        emit fieldsChanged();
    }
}

QString AccountEditSheetModel::configDir() const {
    return q(texts_.configDir);
}

void AccountEditSheetModel::setConfigDir(const QString& text) {
    if (s(text) != texts_.configDir) {
        texts_.configDir = s(text);
        emit fieldsChanged();
    }
}

QString AccountEditSheetModel::ai() const {
    return q(toString(texts_.ai));
}

// An unknown string is ignored and the current choice stays. The shared signal also updates
// showsFolders, which follows texts_.ai.
void AccountEditSheetModel::setAi(const QString& raw) {
    const auto access = aiAccessFromString(s(raw));
    if (access && *access != texts_.ai) {
        texts_.ai = *access;
        emit fieldsChanged();
    }
}

QString AccountEditSheetModel::approve() const {
    return q(toString(texts_.approve));
}

void AccountEditSheetModel::setApprove(const QString& raw) {
    const auto mode = approveModeFromString(s(raw));
    if (mode && *mode != texts_.approve) {
        texts_.approve = *mode;
        emit fieldsChanged();
    }
}

void AccountEditSheetModel::setProd(bool on) {
    if (on != texts_.prod) {
        texts_.prod = on;
        emit fieldsChanged();
    }
}

QString AccountEditSheetModel::risky() const {
    return q(texts_.risky);
}

void AccountEditSheetModel::setRisky(const QString& text) {
    if (s(text) != texts_.risky) {
        texts_.risky = s(text);
        emit fieldsChanged();
    }
}

QStringList AccountEditSheetModel::aiFolders() const {
    QStringList list;
    for (const std::string& folder : texts_.aiFolders) {
        list.append(q(folder));
    }
    return list;
}

void AccountEditSheetModel::setAiFolders(const QStringList& folders) {
    std::vector<std::string> list;
    for (const QString& folder : folders) {
        list.push_back(s(folder));
    }
    if (list != texts_.aiFolders) {
        texts_.aiFolders = std::move(list);
        emit fieldsChanged();
    }
}

// Each value is the string form that ai() also returns, so a view can find the current choice by
// comparing values.
QVariantList AccountEditSheetModel::aiOptions() {
    return {option(toString(AIAccess::yes), "Yes"), option(toString(AIAccess::readOnly), "Read-only key"),
            option(toString(AIAccess::no), "No")};
}

QVariantList AccountEditSheetModel::approveOptions() {
    return {option(toString(ApproveMode::never), "Never"), option(toString(ApproveMode::risky), "Risky only"),
            option(toString(ApproveMode::always), "Always")};
}

// Needs the loaded account for its platform and id. It only changes the field; the folder takes
// effect with the next save.
void AccountEditSheetModel::resetConfigDir() {
    if (!original_) {
        return;
    }
    const auto own = LirmPaths::support() / "accounts" / original_->platform / original_->id;
    setConfigDir(q(LirmPaths::tilde(own.string())));
}

void AccountEditSheetModel::chooseFolder() {
    FolderChooser::open(this, {QStringLiteral("Choose a login folder"), {}, q(chooserStart(texts_.configDir))},
                        [this](const QString& path) { useChosenFolder(path); });
}

// An empty path leaves the field as it is. The "~" form is the one texts() produces too, so
// choosing the folder already stored can be recognised as no change.
void AccountEditSheetModel::useChosenFolder(const QString& path) {
    if (!path.isEmpty()) {
        setConfigDir(q(LirmPaths::tilde(s(path))));
    }
}

bool AccountEditSheetModel::save() {
    // Clearing first makes a repeated refusal with the same text emit errorChanged again, since
    // setError() stays silent when nothing changes.
    setError({});
    if (!services_ || !original_) {
        setError(QStringLiteral("Not found: account"));
        return false;
    }
    const Draft changes = draft(*original_, texts_);
    Account saved = *original_;
    try {
        // The lambda borrows changes, so the update has to run it before save() returns. An empty
        // draft is not skipped: saving without edits still goes through the update.
        saved = AccountUpdate::updateAccount(*services_, original_->id, Caller::user,
                                             [&changes](Account& account) { changes.apply(account); });
    } catch (const std::exception& failure) {
        setError(q(failure.what()));
        return false;
    }
    if (changes.moved()) {
        checkMovedLogin(services_, saved.id);
    }
    emit done();
    return true;
}

// A missing alias and an empty one look the same here, and so do a missing folder list and an
// empty one. Both sides of the comparison in draft() start from this function, so such a pair does
// not show up as an edit.
AccountEditSheetModel::Texts AccountEditSheetModel::texts(const Account& account) {
    Texts texts;
    texts.name = account.name;
    texts.alias = account.alias.value_or("");
    texts.nicknames = Text::joined(account.nicknames, ", ");
    texts.risky = Text::joined(account.policy.risky, ", ");
    texts.configDir = LirmPaths::tilde(account.configDir);
    texts.approve = account.policy.approve;
    texts.ai = account.policy.ai;
    texts.prod = account.policy.prod;
    texts.aiFolders = account.policy.aiFolders.value_or(std::vector<std::string>{});
    return texts;
}

AccountEditSheetModel::Draft AccountEditSheetModel::draft(const Account& original, const Texts& edited) {
    const Texts before = texts(original);
    Draft draft;
    if (edited.name != before.name) {
        draft.name = edited.name;
    }
    if (edited.alias != before.alias) {
        draft.alias = edited.alias;
    }
    // The comparison is on text, not on the parsed list: nicknames a and b are shown as "a, b", so
    // typing "a,b" counts as a change and stores the same two names again.
    if (edited.nicknames != before.nicknames) {
        draft.nicknames = parsedList(edited.nicknames);
    }
    if (edited.approve != before.approve) {
        draft.approve = edited.approve;
    }
    if (edited.ai != before.ai) {
        draft.ai = edited.ai;
    }
    if (edited.prod != before.prod) {
        draft.prod = edited.prod;
    }
    if (edited.risky != before.risky) {
        draft.risky = parsedList(edited.risky);
    }
    if (edited.aiFolders != before.aiFolders) {
        // An empty list means any folder, which the policy keeps as no list at all.
        draft.aiFolders = edited.aiFolders.empty() ? std::nullopt
                                                   : std::optional<std::vector<std::string>>(edited.aiFolders);
    }
    // Three results: blank text gives a present empty string, a path that resolves to the stored
    // folder gives nothing, and another path gives its absolute form. Adding a space after the
    // stored path, for example, changes the text but leaves the draft without a folder, so no
    // login check starts.
    if (edited.configDir != before.configDir) {
        const std::string trimmed = Unicode::trimmedWhitespace(edited.configDir);
        if (trimmed.empty()) {
            draft.configDir = std::string();
        } else {
            std::string absolute = LirmPaths::absolute(trimmed, LirmPaths::home().string());
            if (absolute != original.configDir) {
                draft.configDir = std::move(absolute);
            }
        }
    }
    return draft;
}

std::vector<std::string> AccountEditSheetModel::parsedList(std::string_view text) {
    return AccountNaming::commaList(text);
}

std::string AccountEditSheetModel::chooserStart(std::string_view typed) {
    return LirmPaths::absolute(typed, LirmPaths::home().string());
}

} // namespace lirm
