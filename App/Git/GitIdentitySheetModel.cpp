/*
 * Holds the editable git name, e-mail and SSH key path of one account, together with a note line
 * and a busy flag for the actions on them. load() copies the saved fields into plain strings, the
 * setters change only those strings, and save() trims, checks and stores them through
 * AccountUpdate. Generating and testing a key save first, because both work on the stored account;
 * filling from GitHub changes only the strings. The three waiting actions run as coroutines that
 * share busy_, so one starts only when no other is running.
 */
#include "App/Git/GitIdentitySheetModel.hpp"

#include "App/Accounts/AccountUpdate.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/FollowHub.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Git/GitConfig.hpp"
#include "LirmCore/Git/GitHub.hpp"
#include "LirmCore/Git/GitIdentity.hpp"
#include "LirmCore/Git/SSHKeyFile.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>
#include <exception>
#include <fstream>
#include <system_error>
#include <utility>

namespace lirm {

namespace fs = std::filesystem;

namespace {

using AccountNaming::trimmedSpacesAndTabs;

// A missing field and an empty one both read as "", which matches setOrRemove(), where an empty
// value erases the key.
std::string fieldOf(const Account& account, std::string_view key) {
    const auto found = account.fields.find(std::string(key));
    return found == account.fields.end() ? std::string() : found->second;
}

void setOrRemove(Account& account, std::string_view key, const std::string& value) {
    if (value.empty()) {
        account.fields.erase(std::string(key));
    } else {
        account.fields[std::string(key)] = value;
    }
}

// Opening the file is the actual test of read permission; the type check before it turns away
// directories, and its error_code form answers false instead of throwing.
bool isReadableRegularFile(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream probe(path, std::ios::binary);
    return probe.good();
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

GitIdentitySheetModel::GitIdentitySheetModel(QObject* parent)
    : QObject(parent), sshKeygen_(GitIdentityOperations::sshKeygenProgram), ssh_(GitIdentityOperations::sshProgram) {}

GitIdentitySheetModel::~GitIdentitySheetModel() = default;

// Services and account id may arrive in either order: each setter calls load(), which finds an
// account only once both are there. When followHub() answers false nothing is reloaded, so typed
// text stays.
void GitIdentitySheetModel::setServices(AppServices* services) {
    // The callout and the public-key row follow the saved state.
    if (!followHub(services_, services, this, &GitIdentitySheetModel::derivedChanged,
                   {&AppModel::accountsChanged, &AppModel::foldersChanged, &AppModel::globalBindingChanged})) {
        return;
    }
    load();
    emit servicesChanged();
}

// Setting the same id again keeps unsaved text; a different id replaces it with that account's
// saved fields.
void GitIdentitySheetModel::setAccountId(const QString& id) {
    if (accountId_ == id) {
        return;
    }
    accountId_ = id;
    load();
}

// The sheet's account is the one it was opened for; later saves are read through the model.
void GitIdentitySheetModel::load() {
    // Cleared first, so an unknown id or missing services leaves all three strings blank instead
    // of showing the previous account's values.
    account_.reset();
    if (services_ && !accountId_.isEmpty()) {
        account_ = services_->model().account(accountId_.toStdString());
    }
    name_ = account_ ? q(fieldOf(*account_, GitIdentity::nameField)) : QString();
    email_ = account_ ? q(fieldOf(*account_, GitIdentity::emailField)) : QString();
    sshKey_ = account_ ? q(fieldOf(*account_, GitIdentity::sshKeyField)) : QString();
    emit accountChanged();
    emit fieldsChanged();
    emit derivedChanged();
}

QString GitIdentitySheetModel::title() const {
    return QStringLiteral("Git identity for ") + (account_ ? q(account_->ref()) : QString());
}

void GitIdentitySheetModel::setName(const QString& text) {
    if (name_ != text) {
        name_ = text;
        emit fieldsChanged();
    }
}

void GitIdentitySheetModel::setEmail(const QString& text) {
    if (email_ != text) {
        email_ = text;
        emit fieldsChanged();
    }
}

// Unlike name and e-mail, the key path also feeds showsPublicKey(), hence the second signal.
void GitIdentitySheetModel::setSshKey(const QString& text) {
    if (sshKey_ != text) {
        sshKey_ = text;
        emit fieldsChanged();
        emit derivedChanged();
    }
}

// account_ is a snapshot from load() and goes stale after a save, so the model is asked again by
// id. The snapshot answers when the model no longer has the account, and a default Account when
// none was loaded.
Account GitIdentitySheetModel::currentAccount() const {
    if (services_ && account_) {
        if (auto current = services_->model().account(account_->id)) {
            return *current;
        }
    }
    return account_.value_or(Account{});
}

std::vector<std::string> GitIdentitySheetModel::boundFolders() const {
    std::vector<std::string> folders;
    if (!services_ || !account_) {
        return folders;
    }
    for (const auto& binding : GitIdentityOperations::gitBindings(*services_)) {
        if (binding.account.id == account_->id) {
            folders.push_back(binding.folder);
        }
    }
    return folders;
}

// Reads the key file of the saved path, not of the path being typed; a new path counts here only
// after save().
std::optional<std::string> GitIdentitySheetModel::publicKeyText() const {
    if (!account_) {
        return std::nullopt;
    }
    return GitIdentityOperations::publicKey(currentAccount());
}

bool GitIdentitySheetModel::showsPublicKey() const {
    return !sshKey_.isEmpty() && publicKeyText().has_value();
}

bool GitIdentitySheetModel::used() const {
    return !boundFolders().empty();
}

QString GitIdentitySheetModel::usedText() const {
    return q(usedText(boundFolders(), account_ ? account_->ref() : std::string()));
}

QString GitIdentitySheetModel::emailPlaceholder() {
    return QStringLiteral("id+user@") + q(std::string(GitHub::noReplyDomain));
}

QString GitIdentitySheetModel::sshKeyHint() {
    return QStringLiteral("Private key file. Only this key is used for ") + q(std::string(GitHub::sshDestination)) +
           QStringLiteral(" in these folders.");
}

GitIdentitySheetModel::Values GitIdentitySheetModel::trimmed(const std::string& name, const std::string& email,
                                                             const std::string& sshKey) {
    return {trimmedSpacesAndTabs(name), trimmedSpacesAndTabs(email), trimmedSpacesAndTabs(sshKey)};
}

// Gives the first reason against saving, or none. Empty values pass, since saving them erases the
// field. The e-mail test only looks for an "@": "ann" is refused, "ann@host" passes. sshKeyAsTyped
// serves the messages alone, so they show the path in the user's form and not the expanded one.
std::optional<std::string> GitIdentitySheetModel::refusal(const Values& values, const std::string& sshKeyAsTyped) {
    if (GitConfig::hasControlCharacter(values.name, false)) {
        return "The name cannot hold line breaks or other control characters.";
    }
    if (GitConfig::hasControlCharacter(values.email, false)) {
        return "The email cannot hold line breaks or other control characters.";
    }
    if (!values.email.empty() && values.email.find('@') == std::string::npos) {
        return "That email does not look right.";
    }
    if (GitConfig::hasControlCharacter(values.sshKey, false)) {
        return "The SSH key path cannot hold line breaks or other control characters.";
    }
    if (!values.sshKey.empty()) {
        const std::string path = SSHKeyFile::expanded(values.sshKey);
        std::error_code error;
        // A lookup error also gives false here, so a path inside a folder that may not be searched
        // is reported as missing. A directory does exist and gets the second message.
        if (!fs::exists(path, error)) {
            return "No key file at " + sshKeyAsTyped + ".";
        }
        if (!isReadableRegularFile(path)) {
            return "The SSH key at " + sshKeyAsTyped + " is not a readable file.";
        }
    }
    return std::nullopt;
}

// Either half of a key pair may be picked, but the field wants the private one: with the home
// /home/ann, /home/ann/.ssh/work.pub becomes ~/.ssh/work. The length check keeps size() - 4 from
// wrapping below zero on short paths.
std::string GitIdentitySheetModel::chosenKeyPath(const std::string& path) {
    std::string key = path;
    if (key.size() >= 4 && key.compare(key.size() - 4, 4, ".pub") == 0) {
        key.resize(key.size() - 4);
    }
    return LirmPaths::tilde(key);
}

std::string GitIdentitySheetModel::usedText(const std::vector<std::string>& folders, const std::string& ref) {
    if (folders.empty()) {
        return "No project folder uses this account yet. Open a project in the sidebar and pick " + ref +
               " for GitHub.";
    }
    std::string text = "Used in: ";
    for (std::size_t index = 0; index < folders.size(); ++index) {
        text += (index ? ", " : "") + LirmPaths::tilde(folders[index]);
    }
    return text;
}

// An identity that is unset or empty falls back to the account's name, so the hint never ends in a
// blank.
std::string GitIdentitySheetModel::addOnGitHubNote(const std::optional<std::string>& identity,
                                                   const std::string& name) {
    return "Public key copied. Paste it on the page that opened (log in as " +
           (identity && !identity->empty() ? *identity : name) + ").";
}

// A running action keeps the program path it copied at its start; new paths count from the next
// run.
void GitIdentitySheetModel::setPrograms(std::string sshKeygen, std::string ssh) {
    sshKeygen_ = std::move(sshKeygen);
    ssh_ = std::move(ssh);
}

// An empty function brings back the desktop's own URL handler in addOnGitHub().
void GitIdentitySheetModel::setUrlOpener(std::function<void(const QString&)> opener) {
    urlOpener_ = std::move(opener);
}

void GitIdentitySheetModel::setNote(std::string text, bool ok) {
    note_ = q(text);
    noteOK_ = ok;
    emit noteChanged();
}

void GitIdentitySheetModel::setBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        emit busyChanged();
    }
}

// On false the reason is already in the note, so callers just stop. Success sets no note and
// leaves the typed strings as they are, outer blanks included; only the stored values are trimmed.
bool GitIdentitySheetModel::save() {
    if (!services_ || !account_) {
        setNote("Not found: account", false);
        return false;
    }
    const Values values = trimmed(name_.toStdString(), email_.toStdString(), sshKey_.toStdString());
    if (const auto why = refusal(values, values.sshKey)) {
        setNote(*why, false);
        return false;
    }
    try {
        // The lambda holds values by reference, so it has to run before save() returns. Fields
        // other than these three stay untouched.
        AccountUpdate::updateAccount(*services_, account_->id, Caller::user, [&](Account& account) {
            setOrRemove(account, GitIdentity::nameField, values.name);
            setOrRemove(account, GitIdentity::emailField, values.email);
            setOrRemove(account, GitIdentity::sshKeyField, values.sshKey);
        });
    } catch (const std::exception& error) {
        setNote(error.what(), false);
        return false;
    }
    emit derivedChanged();
    return true;
}

// Does not save first: the answer depends on the account's gh login, not on the typed fields. The
// dropped task still runs, because a QCoro task starts at once and lives on without its handle;
// busy_ is therefore set before this returns.
void GitIdentitySheetModel::fillFromGitHub() {
    if (busy_ || !services_ || !account_) {
        return;
    }
    runFill();
}

// The object may be destroyed while the coroutine waits, so what is needed later lives in locals
// and self is checked before any member is touched.
QCoro::Task<void> GitIdentitySheetModel::runFill() {
    QPointer self(this);
    QPointer hub(services_);
    setBusy(true);
    const Account account = currentAccount();
    std::optional<GitHubProfile> profile;
    std::string failure;
    try {
        auto read = GitIdentityOperations::gitHubProfile(*hub, account);
        profile = co_await std::move(read);
    } catch (const std::exception& error) {
        // Kept for later instead of shown here, because this handler can run when the object is
        // already gone.
        failure = error.what();
    }
    if (!self) {
        co_return;
    }
    if (profile) {
        // Overwrites the typed name and e-mail without storing them; that takes a save().
        name_ = q(profile->name);
        email_ = q(profile->email);
        emit fieldsChanged();
        setNote("Filled from GitHub user " + profile->login + ".", true);
    } else {
        setNote(failure, false);
    }
    setBusy(false);
}

void GitIdentitySheetModel::chooseKey() {
    // Not modal on a loop of its own: the answer comes back as a signal.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Choose an SSH key"),
                                   QString::fromStdString((LirmPaths::home() / ".ssh").string()));
    // The dialog has no parent to delete it, so it frees itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are included so that names starting with a dot can be picked.
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Use key"));
    connect(dialog, &QFileDialog::fileSelected, this, &GitIdentitySheetModel::useChosenKey);
    dialog->open();
}

void GitIdentitySheetModel::useChosenKey(const QString& path) {
    if (!path.isEmpty()) {
        setSshKey(q(chosenKeyPath(path.toStdString())));
    }
}

// busy_ is tested before save(), so nothing is stored while another action runs. The save comes
// first because the key's comment is taken from the stored e-mail.
void GitIdentitySheetModel::generate() {
    if (busy_ || !save()) {
        return;
    }
    runGenerate();
}

QCoro::Task<void> GitIdentitySheetModel::runGenerate() {
    QPointer self(this);
    QPointer hub(services_);
    setBusy(true);
    const Account account = currentAccount();
    const std::string keygen = sshKeygen_;
    std::optional<std::string> path;
    std::string failure;
    try {
        auto making = GitIdentityOperations::generateSSHKey(*hub, account, keygen);
        path = co_await std::move(making);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) {
        co_return;
    }
    if (path) {
        const std::string shown = LirmPaths::tilde(*path);
        // The stored field holds the absolute path, the sheet shows the "~" form, and a later
        // save() stores that form.
        setSshKey(q(shown));
        setNote("Made " + shown + ". Click Add on GitHub to finish.", true);
        // setSshKey() stays silent when the text is unchanged, yet the public key on disk is new,
        // so the signal is sent regardless.
        emit derivedChanged();
    } else {
        setNote(failure, false);
    }
    setBusy(false);
}

// Saving first makes the test use the path on screen. An empty path passes save(), and testSSH()
// then answers "No SSH key set."
void GitIdentitySheetModel::test() {
    if (busy_ || !save()) {
        return;
    }
    runTest();
}

// Has no try block because testSSH() promises not to throw; an exception here would skip
// setBusy(false) and block every later action.
QCoro::Task<void> GitIdentitySheetModel::runTest() {
    QPointer self(this);
    setBusy(true);
    const Account account = currentAccount();
    const std::string ssh = ssh_;
    auto probing = GitIdentityOperations::testSSH(account, ssh);
    const SSHTestResult result = co_await std::move(probing);
    if (!self) {
        co_return;
    }
    setNote(result.message, result.ok);
    setBusy(false);
}

void GitIdentitySheetModel::copyText(const std::string& text) {
    QGuiApplication::clipboard()->setText(q(text), QClipboard::Clipboard);
}

// Without a readable public key the clipboard and the note stay as they were.
void GitIdentitySheetModel::copyPublicKey() {
    const auto key = publicKeyText();
    if (!key) {
        return;
    }
    copyText(*key);
    setNote("Public key copied. Paste it on GitHub.", true);
}

void GitIdentitySheetModel::addOnGitHub() {
    const auto key = publicKeyText();
    if (!key) {
        return;
    }
    // Copied before the page opens, so the key is ready to paste once the browser takes the focus.
    copyText(*key);
    const QString page = q(std::string(GitHub::gitDashboardSSH));
    if (urlOpener_) {
        urlOpener_(page);
    } else {
        QDesktopServices::openUrl(QUrl(page));
    }
    const Account current = currentAccount();
    setNote(addOnGitHubNote(current.identity, account_ ? account_->name : current.name), true);
}

} // namespace lirm
