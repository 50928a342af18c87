/*
 * Keeps a folder's run history as a keyed list, along with the total count and the button text. A
 * new hub, folder or expansion state, or the model's auditChanged, leads to refresh(), which
 * filters the audit list again and cuts the result to the rows to show.
 */
#include "App/Activity/FolderHistoryModel.hpp"

#include "App/Activity/ActivityFormat.hpp"
#include "App/Activity/ActivityRowData.hpp"
#include "App/Model/AppServices.hpp"

#include <algorithm>

namespace lirm {

FolderHistoryModel::FolderHistoryModel(QObject* parent)
    : QObject(parent), rows_(new KeyedListModel({"entryId", "entry"}, this)) {}

FolderHistoryModel::~FolderHistoryModel() = default;

void FolderHistoryModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    disconnect(auditWatch_);
    services_ = services;
    if (services_) {
        auditWatch_ =
            connect(&services_->model(), &AppModel::auditChanged, this, &FolderHistoryModel::refresh);
    }
    emit servicesChanged();
    refresh();
}

void FolderHistoryModel::setFolder(const QString& folder) {
    if (folder == folder_) {
        return;
    }
    folder_ = folder;
    emit folderChanged();
    refresh();
}

void FolderHistoryModel::setShowAll(bool on) {
    if (on == showAll_) {
        return;
    }
    showAll_ = on;
    emit showAllChanged();
    // The button text depends on both showAll_ and count_, so it is announced here and again in
    // refresh() when the count changes.
    emit buttonTextChanged();
    refresh();
}

QString FolderHistoryModel::buttonText() const {
    return showAll_ ? QStringLiteral("Show less") : QStringLiteral("Show all %1").arg(count_);
}

void FolderHistoryModel::refresh() {
    std::vector<AuditEntry> runs;
    // Without a hub, with an empty folder or with "global", runs stays empty, which clears the
    // rows and sets the count to 0.
    if (services_ && !folder_.isEmpty() && folder_ != QStringLiteral("global")) {
        runs = ActivityFormat::folderRuns(services_->model().audit(), folder_.toStdString());
    }
    // Expanded, the card shows every match the button promised.
    const std::size_t shown = showAll_ ? runs.size() : std::min<std::size_t>(runs.size(), collapsedRows);
    std::vector<KeyedListModel::Row> rows;
    rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        rows.push_back({QString::fromStdString(runs[i].id), ActivityRowData::make(runs[i])});
    }
    rows_->update(std::move(rows));
    const int count = static_cast<int>(runs.size());
    if (count != count_) {
        count_ = count;
        emit countChanged();
        emit buttonTextChanged();
    }
}

} // namespace lirm
