/*
 * Edits the binding of one folder or the global one and rebuilds five list models to show it.
 * load() reads the binding once; after that an edit builds a new FolderConfig from config_ and
 * hands it to change(), which stores it through save() and calls refresh(). config_ is what the
 * page shows and stored_ what was last loaded or saved, and their difference decides whether a
 * save is needed. Variables of the own set are added and deleted in the store directly. Secret
 * values arrive through reveal(), a coroutine guarded by a number per key.
 */
#include "App/Folders/BindingEditorModel.hpp"

#include "App/Desktop/FileManager.hpp"
#include "App/Folders/FolderBindingInputs.hpp"
#include "App/Folders/FolderPageLogic.hpp"
#include "App/Folders/FolderVariables.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/FollowHub.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "App/Terminal/LaunchOperations.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantList>
#include <QVariantMap>
#include <exception>
#include <utility>

namespace lirm {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

using AccountNaming::trimmedSpacesAndTabs;

// refresh() and copyFrom() both read a source here, so the summary shown for it and the binding
// copied from it come from the same place: the model for the global key, FolderConfigLoader for a
// folder.
FolderConfig bindingOf(const AppModel& model, const std::string& key) {
    return key == FolderPageLogic::global ? model.globalBinding() : FolderConfigLoader::own(key);
}

} // namespace

BindingEditorModel::BindingEditorModel(QObject* parent)
    : QObject(parent),
      accountRows_(new KeyedListModel({"platform", "name", "selection", "options", "quiet"}, this)),
      ownVars_(new KeyedListModel({"varKey", "kind", "value", "note", "revealed"}, this)),
      inlineVars_(new KeyedListModel({"varKey", "value"}, this)),
      sharedSets_(new KeyedListModel({"name", "selected"}, this)),
      copySources_(new KeyedListModel({"key", "symbol", "title", "detail", "tooltip"}, this)) {}

BindingEditorModel::~BindingEditorModel() = default;

QObject* BindingEditorModel::servicesObject() const {
    return services_;
}

void BindingEditorModel::setServicesObject(QObject* services) {
    setServices(qobject_cast<AppServices*>(services));
}

void BindingEditorModel::setServices(AppServices* services) {
    // refresh() is handed over before anything may be loaded; it returns at once until load() has
    // set loaded_.
    if (!followHub(services_, services, this, &BindingEditorModel::refresh, folderBindingInputs)) {
        return;
    }
    emit servicesChanged();
    load();
}

void BindingEditorModel::setFolder(const QString& folder) {
    const std::string text = folder.toStdString();
    // folder_ starts empty, so folderSet_ is what tells "never set" from a folder set to an empty
    // text.
    if (folderSet_ && text == folder_) {
        return;
    }
    folder_ = text;
    folderSet_ = true;
    emit folderChanged();
    // The hub and the folder can be set in either order: both setters call load(), and the one
    // that comes second gets past its checks.
    load();
}

bool BindingEditorModel::isGlobal() const {
    return folder_ == FolderPageLogic::global;
}

QString BindingEditorModel::title() const {
    return qt(FolderPageLogic::title(folder_));
}

QString BindingEditorModel::subtitle() const {
    return isGlobal() ? QStringLiteral("Defaults for every folder. A project's own choices win.")
                      : qt(LirmPaths::tilde(folder_));
}

QString BindingEditorModel::copiedFrom() const {
    return beforeCopy_ ? qt(FolderPageLogic::title(beforeCopy_->second)) : QString();
}

QObject* BindingEditorModel::accountRows() const {
    return accountRows_;
}
QObject* BindingEditorModel::ownVars() const {
    return ownVars_;
}
QObject* BindingEditorModel::inlineVars() const {
    return inlineVars_;
}
QObject* BindingEditorModel::sharedSets() const {
    return sharedSets_;
}
QObject* BindingEditorModel::copySources() const {
    return copySources_;
}

void BindingEditorModel::setNewKey(const QString& key) {
    if (key != newKey_) {
        newKey_ = key;
        emit fieldsChanged();
    }
}

void BindingEditorModel::setNewValue(const QString& value) {
    if (value != newValue_) {
        newValue_ = value;
        emit fieldsChanged();
    }
}

void BindingEditorModel::setSecret(bool secret) {
    if (secret != secret_) {
        secret_ = secret;
        emit fieldsChanged();
    }
}

// A binding without an output part reads as inject here, and as ".env" in outputFile(). These are
// values for display; reading them puts no output part into config_.
QString BindingEditorModel::outputMode() const {
    return qt(std::string(toString(config_.output ? config_.output->mode : OutputMode::inject)));
}

QString BindingEditorModel::outputFile() const {
    return config_.output ? qt(config_.output->file) : QStringLiteral(".env");
}

bool BindingEditorModel::keep() const {
    return config_.output && config_.output->keep;
}

bool BindingEditorModel::inherit() const {
    return config_.inherit;
}

std::optional<std::string> BindingEditorModel::revealed(const std::string& key) const {
    const auto found = revealed_.find(key);
    if (found == revealed_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void BindingEditorModel::load() {
    if (!services_ || !folderSet_ || loaded_) {
        return;
    }
    // Read, never written back: only an edit saves.
    config_ = isGlobal() ? services_->model().globalBinding() : FolderConfigLoader::own(folder_);
    // Both copies start equal, so an edit that is taken back by hand before any save is recognised
    // as no change.
    stored_ = config_;
    // Must be set before refresh() below, which does nothing while it is false.
    loaded_ = true;
    emit configChanged();
    emit loadedChanged();
    refresh();
}

// The path for edits of the binding. Callers pass a whole new value instead of changing config_ in
// place, because the comparison with the old value is what keeps an edit without effect from
// signalling, saving and rebuilding the lists. Before loading, an edit reaches config_ only, and
// load() then replaces it.
void BindingEditorModel::change(FolderConfig next) {
    if (next == config_) {
        return;
    }
    config_ = std::move(next);
    emit configChanged();
    if (loaded_) {
        save();
    }
    refresh();
}

// Compares with the last stored value, not with the last attempt. With A stored, a failed save of
// B leaves stored_ at A and the status "failed". A following edit to C tries to write C, while a
// return to A writes nothing and clears the failure.
void BindingEditorModel::save() {
    if (!services_) {
        return;
    }
    if (config_ == stored_) {
        // Back to what is stored: nothing to write, and nothing left unsaved.
        setStatus(everSaved_ ? QStringLiteral("saved") : QString());
        return;
    }
    try {
        FolderOperations::saveBinding(*services_, config_, folder_, Caller::user);
    } catch (const std::exception& error) {
        setStatus(QStringLiteral("failed"));
        fail(error.what());
        return;
    }
    // Moved forward only after saveBinding() has returned. If it were set earlier, a failed edit
    // would count as stored and would not be tried again.
    stored_ = config_;
    everSaved_ = true;
    setStatus(QStringLiteral("saved"));
}

void BindingEditorModel::setStatus(const QString& status) {
    if (status != status_) {
        status_ = status;
        emit statusChanged();
    }
}

void BindingEditorModel::fail(const std::string& description) {
    if (!services_) {
        return;
    }
    services_->reportFailure(description);
}

// Rebuilds all five lists from the model, config_ and revealed_, and writes nothing to the store.
// Anything that changes one of these sources without going through change() has to call it, as
// deleteVar() and reveal() do.
void BindingEditorModel::refresh() {
    if (!services_ || !loaded_) {
        return;
    }
    const AppModel& model = services_->model();
    const bool global = isGlobal();

    // The accounts a command here gets now, for the "Default: <name>" labels.
    std::map<std::string, std::string> resolved;
    // The global binding belongs to no single folder, so nothing is resolved for it and each
    // platform below gets no resolved name.
    if (!global) {
        const Resolution resolution = RequestResolution::resolve(
            *services_, folder_, std::nullopt, std::nullopt, TrustQuestions::quiet, Resolver::Trace::omit);
        for (const auto& [platform, account] : resolution.accounts) {
            resolved[platform] = account.account.name;
        }
    }
    std::vector<KeyedListModel::Row> accountRows;
    for (const Platform& platform : model.platforms()) {
        const std::string& id = platform.manifest.name;
        const std::vector<Account> accounts = model.accounts(id);
        // A platform without accounts offers nothing to choose and gets no row.
        if (accounts.empty()) {
            continue;
        }
        const auto own = config_.accounts.find(id);
        // An empty value means that this binding makes no choice of its own, and it also sets the
        // "quiet" role. With no entry for a platform and "work" resolved, the row has the
        // selection "", quiet true, and "work" goes to accountOptions() as the resolved name.
        const std::string value = own == config_.accounts.end() ? std::string() : own->second;
        const auto pick = resolved.find(id);
        const std::optional<std::string> resolvedName =
            pick == resolved.end() ? std::nullopt : std::optional<std::string>(pick->second);
        QVariantList options;
        for (const FolderPageLogic::Option& option :
             FolderPageLogic::accountOptions(global, value, resolvedName, accounts, model.credentials())) {
            options.append(QVariantMap{{"value", qt(option.value)}, {"label", qt(option.label)}});
        }
        accountRows.push_back({qt(id), qt(platform.manifest.displayName), qt(value), options, value.empty()});
    }
    accountRows_->update(std::move(accountRows));

    const std::optional<VarSet> ownSet = FolderVariables::ownSet(model, folder_);
    std::vector<KeyedListModel::Row> ownRows;
    if (ownSet) {
        for (const Var& variable : ownSet->vars) {
            const auto shown = revealed_.find(variable.key);
            // A null, unlike an empty text, tells the page that nothing is revealed, so a secret
            // whose value is empty can still show as revealed. The kind is checked as well, so a
            // value left in revealed_ does not show for a variable that is no longer a secret.
            const QVariant revealedValue = variable.kind == VarKind::secret && shown != revealed_.end()
                                               ? QVariant(qt(shown->second))
                                               : QVariant::fromValue(nullptr);
            ownRows.push_back(
                {qt(variable.key), qt(std::string(toString(variable.kind))),
                 qt(variable.kind == VarKind::secret ? std::string() : variable.value.value_or("")),
                 qt(variable.note.value_or("")), revealedValue});
        }
    }
    ownVars_->update(std::move(ownRows));

    std::vector<KeyedListModel::Row> inlineRows;
    for (const auto& [key, value] : config_.vars) {
        inlineRows.push_back({qt(key), qt(value)});
    }
    inlineVars_->update(std::move(inlineRows));

    std::vector<KeyedListModel::Row> setRows;
    const std::optional<std::string> ownName =
        ownSet ? std::optional<std::string>(ownSet->name) : std::nullopt;
    for (const std::string& name : FolderPageLogic::offeredSets(model.varsets(), ownName)) {
        // Selection follows the working binding, so a toggled set shows as selected even when
        // saving it failed.
        const bool on =
            std::find(config_.varsets.begin(), config_.varsets.end(), name) != config_.varsets.end();
        setRows.push_back({qt(name), on});
    }
    sharedSets_->update(std::move(setRows));

    // Falls back to the id, so a binding that names a platform the model does not know can still
    // be summarised.
    const auto platformName = [&](const std::string& id) {
        const auto found = model.platform(id);
        return found ? found->manifest.displayName : id;
    };
    std::vector<KeyedListModel::Row> sourceRows;
    // The folders' bindings are read through the loader on each refresh and are not kept here.
    for (const std::string& key : FolderPageLogic::copySources(
             folder_, model.globalBinding(), model.folders(),
             [](const std::string& folder) { return FolderConfigLoader::own(folder); })) {
        const bool globalKey = key == FolderPageLogic::global;
        sourceRows.push_back(
            {qt(key), globalKey ? QStringLiteral("globe") : QStringLiteral("folder"),
             qt(FolderPageLogic::title(key)),
             qt(FolderPageLogic::copySummary(bindingOf(model, key), platformName, model.varsets())),
             globalKey ? QString() : qt(LirmPaths::tilde(key))});
    }
    copySources_->update(std::move(sourceRows));
}

void BindingEditorModel::setAccount(const QString& platform, const QString& value) {
    change(FolderPageLogic::withAccount(config_, platform.toStdString(), value.toStdString()));
}

// Takes over another binding and keeps the present one for a single undo. The source's own set is
// passed by name to copied(), next to the binding itself.
void BindingEditorModel::copyFrom(const QString& source) {
    if (!services_ || !loaded_) {
        return;
    }
    const std::string key = source.toStdString();
    const AppModel& model = services_->model();
    const std::optional<VarSet> sourceSet = FolderVariables::ownSet(model, key);
    FolderConfig next =
        FolderPageLogic::copied(config_, bindingOf(model, key),
                                sourceSet ? std::optional<std::string>(sourceSet->name) : std::nullopt);
    // Checked before beforeCopy_ is touched, so a copy that changes nothing does not replace the
    // undo of an earlier one.
    if (next == config_) {
        return;
    }
    // One level only: a second copy overwrites the first snapshot. The snapshot is the whole
    // binding, so undoing also takes back edits made after the copy.
    beforeCopy_ = std::make_pair(config_, key);
    // copiedFrom is announced by this signal, although the status text itself has not changed.
    emit statusChanged();
    change(std::move(next));
}

void BindingEditorModel::undoCopy() {
    if (!beforeCopy_) {
        return;
    }
    FolderConfig previous = std::move(beforeCopy_->first);
    // Cleared before the signal, so that copiedFrom already reads empty when the page asks for it.
    beforeCopy_.reset();
    emit statusChanged();
    change(std::move(previous));
}

// Works in two steps: the value goes into the folder's own set, then the binding is made to name
// that set. The store comes first, so if it throws, the typed fields and the binding stay as they
// were. With inline K=1, the set "shared" listed and an own set "proj", adding K leaves no inline
// K and the sets "shared", "proj".
void BindingEditorModel::addVar() {
    if (!services_ || !loaded_) {
        return;
    }
    // The trimmed key is what gets checked and stored, so spaces or tabs around a pasted name do
    // no harm.
    const std::string key = trimmedSpacesAndTabs(newKey_.toStdString());
    // Nothing typed yet (Return in empty fields): nothing to add and nothing to complain about.
    if (key.empty() && newValue_.isEmpty()) {
        return;
    }
    if (!Var::isValidKey(key)) {
        services_->model().setBanner(key + " is not a valid variable name.");
        return;
    }
    if (newValue_.isEmpty()) {
        return;
    }
    VarSet set;
    try {
        set =
            FolderVariables::addVar(*services_, folder_, key, newValue_.toStdString(), secret_, Caller::user);
    } catch (const std::exception& error) {
        fail(error.what());
        return;
    }
    // Whatever was revealed for this key is the old value.
    dropRevealed(key);
    newKey_.clear();
    newValue_.clear();
    secret_ = false;
    emit fieldsChanged();
    FolderConfig next = config_;
    // The new value takes the place of an inline one with the same key; otherwise the key would
    // stand in both lists with two values.
    next.vars.erase(key);
    if (std::find(next.varsets.begin(), next.varsets.end(), set.name) == next.varsets.end()) {
        next.varsets.push_back(set.name);
    }
    change(std::move(next));
    // Needed besides change(), which returns early when the binding stays equal, as when the set
    // was already listed and no inline value existed. The new variable would then be missing from
    // the list.
    refresh();
}

// An unknown key leaves the copy equal to config_, so change() stops there and nothing is saved.
void BindingEditorModel::removeInline(const QString& key) {
    FolderConfig next = config_;
    next.vars.erase(key.toStdString());
    change(std::move(next));
}

// Changes the set in the store and not the binding: config_ is left alone, so nothing is saved
// through save() and the status text stays.
void BindingEditorModel::deleteVar(const QString& key) {
    if (!services_) {
        return;
    }
    const std::optional<VarSet> set = FolderVariables::ownSet(services_->model(), folder_);
    if (!set) {
        return;
    }
    const std::string name = key.toStdString();
    try {
        FolderOperations::deleteVar(*services_, set->id, name, Caller::user);
    } catch (const std::exception& error) {
        fail(error.what());
        return;
    }
    dropRevealed(name);
    refresh();
}

// Forgets the shown value and also cancels a reveal under way. A reveal that started at 0 finds 1
// after a deletion and drops its result. The number rises even when nothing was shown, since a
// reveal may still be waiting.
void BindingEditorModel::dropRevealed(const std::string& key) {
    ++generations_[key];
    revealed_.erase(key);
}

void BindingEditorModel::toggleReveal(const QString& key) {
    const std::string name = key.toStdString();
    // erase() reports whether a value was shown, so hiding takes one lookup and needs no new read
    // of the secret.
    if (revealed_.erase(name) > 0) {
        refresh();
        return;
    }
    reveal(name, false);
}

void BindingEditorModel::copyValue(const QString& key) {
    if (!services_) {
        return;
    }
    const std::optional<VarSet> set = FolderVariables::ownSet(services_->model(), folder_);
    if (!set) {
        return;
    }
    const std::optional<Var> variable = set->variable(key.toStdString());
    if (!variable) {
        return;
    }
    // A plain value is already in the model and is copied at once; a secret has to be fetched
    // first, so its copy happens later, in reveal().
    if (variable->kind != VarKind::secret) {
        QGuiApplication::clipboard()->setText(qt(variable->value.value_or("")), QClipboard::Clipboard);
        return;
    }
    reveal(variable->key, true);
}

// The key is taken by value because the coroutine outlives the call: a reference to the caller's
// local text would dangle after the first suspension. The set and the variable are looked up here
// again, so both callers pass the same checks.
QCoro::Task<void> BindingEditorModel::reveal(std::string key, bool toClipboard) {
    if (!services_) {
        co_return;
    }
    const std::optional<VarSet> set = FolderVariables::ownSet(services_->model(), folder_);
    if (!set) {
        co_return;
    }
    const std::optional<Var> variable = set->variable(key);
    if (!variable || variable->kind != VarKind::secret) {
        co_return;
    }
    QPointer self(this);
    // Read before the wait and compared after it, which is how a deletion or a new value in
    // between is noticed.
    const int generation = generations_[key];
    auto reading = FolderOperations::revealSecret(*services_, set->vaultKey(key));
    const std::optional<std::string> value = co_await std::move(reading);
    // The page is tested first, because generations_ is one of its members and may be gone. A
    // missing value ends the reveal without a message and leaves the list and the clipboard as
    // they were.
    if (!self || !value || generations_[key] != generation) {
        co_return;
    }
    // Copying ends here without an entry in revealed_, so the secret reaches the clipboard and
    // stays hidden on the page.
    if (toClipboard) {
        QGuiApplication::clipboard()->setText(qt(*value), QClipboard::Clipboard);
        co_return;
    }
    revealed_[key] = *value;
    refresh();
}

void BindingEditorModel::setOutputMode(const QString& mode) {
    // A text that names no mode is ignored, and the current mode stays.
    if (const auto parsed = outputModeFromString(mode.toStdString())) {
        change(FolderPageLogic::withOutputMode(config_, *parsed));
    }
}

void BindingEditorModel::setOutputFile(const QString& file) {
    change(FolderPageLogic::withOutputFile(config_, file.toStdString()));
}

void BindingEditorModel::setKeep(bool keep) {
    change(FolderPageLogic::withKeep(config_, keep));
}

void BindingEditorModel::setInherit(bool inherit) {
    FolderConfig next = config_;
    next.inherit = inherit;
    change(std::move(next));
}

void BindingEditorModel::toggleSet(const QString& name) {
    change(FolderPageLogic::toggledSet(config_, name.toStdString()));
}

void BindingEditorModel::openTerminal() {
    if (services_) {
        LaunchOperations::openShellInFolder(*services_, folder_);
    }
}

void BindingEditorModel::showInFileManager() {
    // The global binding is a word and not a path, so there is no folder to open.
    if (!isGlobal()) {
        FileManager::show(qt(folder_));
    }
}

void BindingEditorModel::showAccounts() {
    if (services_) {
        services_->model().setRoute(Route::accounts());
    }
}

bool BindingEditorModel::removeProject() {
    if (!services_ || isGlobal()) {
        return false;
    }
    try {
        FolderOperations::forgetFolder(*services_, folder_);
    } catch (const std::exception& error) {
        fail(error.what());
        return false;
    }
    // The route changes only after the folder was forgotten, so a failure leaves the window on
    // this editor.
    services_->model().setRoute(Route::folder(std::string(FolderPageLogic::global)));
    return true;
}

} // namespace lirm
