/*
 * Feeds the preview list of the folder editor: a change of hub, folder or followed model signal
 * leads to refresh, which resolves the folder again and replaces the rows and warnings. Both a hub
 * and a folder must be set before anything is resolved, and they may arrive in either order, since
 * each setter calls refresh.
 */
#include "App/Folders/ResolvedPreviewModel.hpp"

#include "App/Folders/FolderBindingInputs.hpp"
#include "App/Folders/FolderPageLogic.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/FollowHub.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"

namespace lirm {

// The role names fix the order of the values in a row; refresh must fill its rows in this same
// order. The list is a child of this object and is deleted with it.
ResolvedPreviewModel::ResolvedPreviewModel(QObject* parent)
    : QObject(parent),
      lines_(new KeyedListModel({"lineId", "key", "value", "hasValue", "origin", "fromFolder"}, this)) {}

QObject* ResolvedPreviewModel::servicesObject() const {
    return services_;
}

void ResolvedPreviewModel::setServicesObject(QObject* services) {
    // When followHub returns false, neither the signal nor a new resolution follows.
    if (!followHub(services_, qobject_cast<AppServices*>(services), this, &ResolvedPreviewModel::refresh,
                   folderBindingInputs)) {
        return;
    }
    emit servicesChanged();
    refresh();
}

void ResolvedPreviewModel::setFolder(const QString& folder) {
    if (folder == folder_) {
        return;
    }
    folder_ = folder;
    emit folderChanged();
    refresh();
}

QObject* ResolvedPreviewModel::lines() const {
    return lines_;
}

void ResolvedPreviewModel::refresh() {
    // The global binding has no folder to resolve. On this early return the rows and warnings stay
    // as they were.
    if (!services_ || folder_.isEmpty() || folder_ == QLatin1String(FolderPageLogic::global.data())) {
        return;
    }
    const Resolution resolution =
        RequestResolution::resolve(*services_, folder_.toStdString(), std::nullopt, std::nullopt,
                                   TrustQuestions::quiet, Resolver::Trace::omit);
    std::vector<KeyedListModel::Row> rows;
    int position = 0;
    for (const FolderPageLogic::PreviewLine& line : FolderPageLogic::previewLines(resolution)) {
        // The position serves as the id because a key alone may not be unique: an account line and
        // a variable line could carry the same text.
        rows.push_back({QString::number(position++), QString::fromStdString(line.key),
                        QString::fromStdString(line.value.value_or("")), line.value.has_value(),
                        QString::fromStdString(line.origin), line.fromFolder});
    }
    lines_->update(std::move(rows));
    QStringList warnings;
    for (const std::string& warning : resolution.warnings) {
        warnings.append(QString::fromStdString(warning));
    }
    // Each followed model signal ends up here, so comparing first spares the view a notification
    // when the warnings are the same.
    if (warnings != warnings_) {
        warnings_ = warnings;
        emit warningsChanged();
    }
}

} // namespace lirm
