/*
 * Lists the model's variable sets as rows and routes the user to a set's page. A change of hub or
 * a varsetsChanged signal rebuilds all rows from the model, so no row is edited in place. Opening
 * and creating both end by setting the route, and creation reports a failure through the hub
 * instead of throwing.
 */
#include "App/Variables/SharedVariablesModel.hpp"

#include "App/Folders/FolderVariables.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderOperations.hpp"

#include <algorithm>
#include <exception>
#include <vector>

namespace lirm {

SharedVariablesModel::SharedVariablesModel(QObject* parent)
    : QObject(parent), rows_(new KeyedListModel({"setId", "name", "keys"}, this)) {}

SharedVariablesModel::~SharedVariablesModel() = default;

// The old hub is disconnected first, or its changes would still trigger refresh here. Rows are
// rebuilt before servicesChanged, so a listener already reads the new hub's rows, or none for a
// null hub.
void SharedVariablesModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    if (services_) {
        services_->model().disconnect(this);
    }
    services_ = services;
    if (services_) {
        connect(&services_->model(), &AppModel::varsetsChanged, this, &SharedVariablesModel::refresh);
    }
    refresh();
    emit servicesChanged();
}

void SharedVariablesModel::refresh() {
    std::vector<KeyedListModel::Row> rows;
    if (services_) {
        for (const VarSet& set : services_->model().varsets()) {
            // A folder's own variables live on its page, not among the shared sets.
            if (FolderVariables::isOwnSet(services_->model(), set.id)) {
                continue;
            }
            rows.push_back({QString::fromStdString(set.id), QString::fromStdString(set.name),
                            QString::fromStdString(keysPreview(set))});
        }
    }
    rows_->update(std::move(rows));
}

// Keys A, B, A, C, D, E give "A, B, C, D": the repeat is skipped and the walk stops at four
// distinct keys.
std::string SharedVariablesModel::keysPreview(const VarSet& set) {
    // A set read from an older store may repeat a key; the preview names it once.
    std::vector<std::string> keys;
    for (const Var& variable : set.vars) {
        if (keys.size() == 4) {
            break;
        }
        if (std::find(keys.begin(), keys.end(), variable.key) == keys.end()) {
            keys.push_back(variable.key);
        }
    }
    std::string text;
    for (const std::string& key : keys) {
        text += (text.empty() ? "" : ", ") + key;
    }
    return text;
}

void SharedVariablesModel::open(const QString& setId) {
    if (services_) {
        services_->model().setRoute(Route::varset(setId.toStdString()));
    }
}

void SharedVariablesModel::create(const QString& name) {
    if (!services_) {
        return;
    }
    // Spaces and tabs only: other blanks are for the name check to refuse.
    std::string trimmed = name.toStdString();
    // For an all-blank name find_first_not_of gives npos, which min turns into the full size, so
    // everything is erased. In the next line npos + 1 wraps to 0, valid on the empty string.
    trimmed.erase(0, std::min(trimmed.find_first_not_of(" \t"), trimmed.size()));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    if (trimmed.empty()) {
        return;
    }
    try {
        const VarSet set = FolderOperations::ensureVarSet(*services_, trimmed, Caller::user);
        services_->model().setRoute(Route::varset(set.id));
    } catch (const std::exception& error) {
        services_->reportFailure(error.what());
    }
}

} // namespace lirm
