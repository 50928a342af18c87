/*
 * Shows one variable set, picked by id, and lets the user add, reveal, copy, rename and delete in
 * it. refresh copies the set from the model into set_, drops revealed values that no longer apply
 * and rebuilds the rows. Edits are written through the hub and come back by its change signals;
 * set_ is never patched directly. Secrets the user asked to see are held in revealed_ by key, and
 * generation_ tells a waiting reveal that the page has since moved to another set.
 */
#include "App/Variables/VarSetEditorModel.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Model/FollowHub.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace lirm {

namespace {

using AccountNaming::trimmedSpacesAndTabs;

// "/srv/web" gives "web". A path ending in a slash has an empty filename, so it is returned whole
// rather than as an empty name.
std::string lastComponent(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

VarSetEditorModel::VarSetEditorModel(QObject* parent)
    : QObject(parent), rows_(new KeyedListModel({"key", "kind", "value", "note", "revealed"}, this)) {}

VarSetEditorModel::~VarSetEditorModel() = default;

// Folder and global binding changes matter too, because usageText depends on where the set is
// bound. The refresh comes before servicesChanged, so listeners find the new hub's set loaded.
void VarSetEditorModel::setServices(AppServices* services) {
    if (!followHub(services_, services, this, &VarSetEditorModel::refresh,
                   {&AppModel::varsetsChanged, &AppModel::foldersChanged, &AppModel::globalBindingChanged})) {
        return;
    }
    refresh();
    emit servicesChanged();
}

void VarSetEditorModel::setSetId(const QString& id) {
    if (setId_ == id) {
        return;
    }
    setId_ = id;
    // revealed_ is keyed by variable key alone, so an entry left here could show the old set's
    // secret beside an equal key of the new set. Raising the generation makes a reveal still
    // waiting for its answer drop it for the same reason.
    revealed_.clear();
    ++*generation_;
    refresh();
}

// set_ is a copy and stays empty when there is no hub or the id is unknown; the rows and name are
// then empty too.
void VarSetEditorModel::refresh() {
    set_.reset();
    if (services_) {
        const std::string id = setId_.toStdString();
        for (const VarSet& candidate : services_->model().varsets()) {
            if (candidate.id == id) {
                set_ = candidate;
                break;
            }
        }
    }
    // A value revealed for a variable that is gone, or no longer secret, is not kept.
    for (auto entry = revealed_.begin(); entry != revealed_.end();) {
        const auto current = variable(entry->first);
        // erase returns the following entry, which is why the loop header advances nothing itself.
        entry = current && current->kind == VarKind::secret ? std::next(entry) : revealed_.erase(entry);
    }
    refreshRows();
    emit setChanged();
}

void VarSetEditorModel::refreshRows() {
    std::vector<KeyedListModel::Row> rows;
    if (set_) {
        for (const Var& item : set_->vars) {
            const bool secret = item.kind == VarKind::secret;
            const auto shown = revealed_.find(item.key);
            // A secret's value column is left empty and its text appears only under "revealed". An
            // invalid QVariant there means hidden, which a view can tell from a revealed empty
            // string.
            rows.push_back({q(item.key), q(std::string(toString(item.kind))),
                            secret ? QString() : q(item.value.value_or("")), q(item.note.value_or("")),
                            secret && shown != revealed_.end() ? QVariant(q(shown->second)) : QVariant()});
        }
    }
    rows_->update(std::move(rows));
}

QString VarSetEditorModel::name() const {
    return set_ ? q(set_->name) : QString();
}

QString VarSetEditorModel::usageText() const {
    if (!services_ || !set_) {
        return {};
    }
    return q(usageText(FolderOperations::usageOfVarSet(*services_, set_->name)));
}

std::optional<Var> VarSetEditorModel::variable(const std::string& key) const {
    return set_ ? set_->variable(key) : std::nullopt;
}

// Needs a hub: callers check services_ before they try anything that can fail.
void VarSetEditorModel::fail(const std::string& why) {
    services_->reportFailure(why);
}

// "abc" is config, "${A}" (also with blanks around it) a reference, and "x${A}" or "${A}${B}" a
// template. The search for a second "$" starts at 2, just past the opening "${".
VarKind VarSetEditorModel::kindOf(const std::string& value) {
    if (value.find("${") == std::string::npos) {
        return VarKind::config;
    }
    const std::string text = trimmedSpacesAndTabs(value);
    const bool single = text.size() >= 3 && text.starts_with("${") && text.ends_with("}") &&
                        text.find('$', 2) == std::string::npos;
    return single ? VarKind::reference : VarKind::template_;
}

std::string VarSetEditorModel::usageText(const std::vector<std::string>& places) {
    if (places.empty()) {
        return "Not used yet. Pick it on a folder to use it.";
    }
    std::string text = "Used in ";
    for (std::size_t index = 0; index < places.size(); ++index) {
        text += index ? ", " : "";
        text += places[index] == FolderOperations::global ? std::string("everywhere") : lastComponent(places[index]);
    }
    return text;
}

// The key is checked before ensureVarSet, so an invalid one creates no set. The previous variable
// is read before upsert replaces it, since its kind decides whether a vault item has to be
// removed.
void VarSetEditorModel::addPlain(AppServices& hub, const std::string& setName, const std::string& key,
                                 const std::string& value) {
    if (!Var::isValidKey(key)) {
        throw ServiceError::invalid(key + " is not a valid env var name.");
    }
    VarSet target = FolderOperations::ensureVarSet(hub, setName, Caller::user);
    const auto before = target.variable(key);
    target.upsert(Var(key, kindOf(value), value));
    AppModel& model = hub.model();
    // The record first: a failed save leaves the secret it replaces in the vault.
    model.store().saveVarSet(target);
    if (before && before->kind == VarKind::secret) {
        try {
            model.vault().remove(target.vaultKey(key));
        } catch (const std::exception&) {
            // Nothing refers to the old value any more; a stale item is harmless.
        }
    }
    // The set was saved straight to the store, so the model has to read it again before the page
    // can show the change.
    model.reload();
    // The entry names the set and key, such as "web.PORT", and leaves the value out.
    hub.audit(AuditEntry{Hashing::uuid(), std::chrono::system_clock::now(), Caller::user, "var.set", std::nullopt,
                         std::nullopt, {}, {}, std::nullopt, "ok", std::nullopt, target.name + "." + key,
                         std::nullopt});
}

std::string VarSetEditorModel::unfollowedText(const std::string& oldName, const std::string& newName,
                                              const std::vector<std::string>& places) {
    std::string text = "Renamed " + oldName + " to " + newName + ", but these bindings still name " + oldName + ": ";
    for (std::size_t index = 0; index < places.size(); ++index) {
        text += index ? ", " : "";
        text += places[index] == FolderOperations::global ? std::string("everywhere") : LirmPaths::tilde(places[index]);
    }
    return text + ".";
}

// Only the key is trimmed; the value is stored with its blanks. False means nothing was accepted:
// no set, a blank key, an empty value, or a failure already reported.
bool VarSetEditorModel::add(const QString& key, const QString& value, bool secret) {
    if (!services_ || !set_) {
        return false;
    }
    const std::string k = trimmedSpacesAndTabs(key.toStdString());
    const std::string v = value.toStdString();
    if (k.empty() || v.empty()) {
        return false;
    }
    // Copied because saving can lead to refresh, which resets set_.
    const std::string setName = set_->name;
    try {
        if (secret) {
            FolderOperations::setSecretVar(*services_, setName, k, v, Caller::user);
        } else {
            addPlain(*services_, setName, k, v);
        }
    } catch (const std::exception& error) {
        fail(error.what());
        return false;
    }
    // A value revealed before belongs to the variable that was replaced.
    if (revealed_.erase(k)) {
        refreshRows();
    }
    return true;
}

void VarSetEditorModel::toggleReveal(const QString& key) {
    const std::string k = key.toStdString();
    if (revealed_.erase(k)) {
        refreshRows();
        return;
    }
    const auto item = variable(k);
    if (!services_ || !item || item->kind != VarKind::secret) {
        return;
    }
    // Not awaited: the row changes later, when the value arrives, and stays as it is when none
    // does.
    reveal(k, false);
}

// The flag sent with copyRequested is true for a secret. A value already revealed is reused
// without asking for it again.
void VarSetEditorModel::copy(const QString& key) {
    const std::string k = key.toStdString();
    const auto item = variable(k);
    if (!item) {
        return;
    }
    if (item->kind != VarKind::secret) {
        emit copyRequested(q(item->value.value_or("")), false);
        return;
    }
    if (const auto shown = revealed_.find(k); shown != revealed_.end()) {
        emit copyRequested(q(shown->second), true);
        return;
    }
    if (services_) {
        reveal(k, true);
    }
}

// Callers make sure that services_ and set_ are present. The key is taken by value because the
// coroutine can outlive the caller's string.
QCoro::Task<void> VarSetEditorModel::reveal(std::string key, bool forCopy) {
    QPointer self(this);
    const std::shared_ptr<int> generation = generation_;
    const int mine = *generation;
    // Worked out before the wait, during which set_ may be replaced or emptied.
    const std::string vaultKey = set_->vaultKey(key);
    auto reading = FolderOperations::revealSecret(*services_, vaultKey);
    const std::optional<std::string> value = co_await std::move(reading);
    // self is tested first, as no member may be touched once the model is destroyed. If mine is 3
    // and setSetId has raised the counter to 4, the answer belongs to the earlier set and is
    // dropped.
    if (!self || *generation != mine || !value) {
        co_return;
    }
    // A copied secret is handed over without entering revealed_, so its row stays hidden.
    if (forCopy) {
        emit copyRequested(q(*value), true);
        co_return;
    }
    // Deleted while the owner was asked: nothing to show it on.
    const auto item = variable(key);
    if (!item || item->kind != VarKind::secret) {
        co_return;
    }
    revealed_[key] = *value;
    refreshRows();
}

void VarSetEditorModel::deleteVariable(const QString& key) {
    if (!services_ || !set_) {
        return;
    }
    const std::string k = key.toStdString();
    try {
        FolderOperations::deleteVar(*services_, set_->name, k, Caller::user);
    } catch (const std::exception& error) {
        fail(error.what());
        return;
    }
    // When refresh has already dropped the entry, erase returns 0 and the rows are not built a
    // second time.
    if (revealed_.erase(k)) {
        refreshRows();
    }
}

void VarSetEditorModel::rename(const QString& newName) {
    if (!services_ || !set_) {
        return;
    }
    const std::string oldName = set_->name;
    const std::string id = set_->id;
    try {
        const std::vector<std::string> unfollowed =
            FolderOperations::renameVarSet(*services_, id, newName.toStdString(), Caller::user);
        // The rename itself has succeeded here; the message only lists bindings that kept the old
        // name. set_ may have been refreshed meanwhile, so its name is preferred to the typed
        // text.
        if (!unfollowed.empty()) {
            fail(unfollowedText(oldName, set_ ? set_->name : newName.toStdString(), unfollowed));
        }
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

// The set is deleted by its name, whereas rename identifies it by id.
void VarSetEditorModel::deleteSet() {
    if (!services_ || !set_) {
        return;
    }
    AppServices& hub = *services_;
    try {
        FolderOperations::deleteVarSet(hub, set_->name, Caller::user);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    hub.model().setRoute(Route::home());
}

} // namespace lirm
