/*
 * Runs folder scans for a QML page and turns the newest result into list rows. Choosing a folder
 * stores it as the root and starts run(), a coroutine that suspends while the hub scans and
 * publishes result_, the rows and the signals when it resumes. Scans may overlap, so a shared
 * number decides which one may publish, while running_ counts those still open. The page's texts
 * are computed from result_ and root_ on each read.
 */
#include "App/EnvScan/EnvScanPageModel.hpp"

#include "App/Desktop/FolderChooser.hpp"
#include "App/EnvScan/EnvScanText.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace lirm {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// An unknown git history (no value) shows as false, the same as a known "not in history".
QVariantMap entryRow(const EnvKeyReport& entry) {
    const EnvScanText::Pill pill = EnvScanText::pill(entry);
    return {
        {QStringLiteral("line"), QString::number(entry.line)},
        {QStringLiteral("key"), qt(entry.key)},
        {QStringLiteral("preview"), qt(entry.preview)},
        {QStringLiteral("inGitHistory"), entry.inGitHistory.value_or(false)},
        {QStringLiteral("pillText"), qt(pill.text)},
        {QStringLiteral("pillTone"), qt(pill.tone)},
        {QStringLiteral("pillTip"), qt(pill.tip)},
    };
}

} // namespace

EnvScanPageModel::EnvScanPageModel(QObject* parent)
    : QObject(parent), files_(new KeyedListModel(
                           {"path", "fileTitle", "notIgnored", "canImport", "warnings", "entries"}, this)) {}

EnvScanPageModel::~EnvScanPageModel() = default;

void EnvScanPageModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    services_ = services;
    emit servicesChanged();
}

QString EnvScanPageModel::root() const {
    return root_ ? qt(*root_) : QString();
}

QString EnvScanPageModel::subtitle() const {
    return result_ ? qt(EnvScanText::subtitle(result_->files.size(), root_.value_or(""))) : QString();
}

QString EnvScanPageModel::duplicatesNotice() const {
    return result_ ? qt(EnvScanText::duplicatesNotice(result_->duplicates.size())) : QString();
}

QString EnvScanPageModel::emptyTitle() const {
    return qt(EnvScanText::emptyTitle(result_.has_value()));
}

QString EnvScanPageModel::emptyMessage() const {
    return qt(EnvScanText::emptyMessage(result_.has_value(), root_.value_or("")));
}

void EnvScanPageModel::pick() {
    FolderChooser::open(this, {QStringLiteral("Choose a folder to scan"), QStringLiteral("Scan"), qt(root_.value_or(""))},
                        [this](const QString& path) { choose(path); });
}

void EnvScanPageModel::choose(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    root_ = path.toStdString();
    // Sent before scan(), which returns early without a hub, so the new root shows even when no
    // scan starts.
    emit stateChanged();
    scan();
}

void EnvScanPageModel::scan() {
    if (!root_ || !services_) {
        return;
    }
    run(*root_);
}

QCoro::Task<void> EnvScanPageModel::run(std::string path) {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    // A copy of the shared pointer keeps the number alive if the page is deleted during the wait.
    const std::shared_ptr<int> generation = generation_;
    // With two scans started in a row the first holds 1 and the second 2; when the first ends it
    // finds 2 and is dropped.
    const int mine = ++*generation;
    ++running_;
    scanning_ = true;
    emit stateChanged();
    // Filled before the try, so a scan that throws still publishes a result that names its path.
    EnvScanResult result;
    result.root = path;
    try {
        result = co_await RequestRouter::scan(*hub, path, true);
    } catch (const std::exception&) {
        // A path that cannot be scanned holds no env files, as far as the page can tell.
    }
    if (!self) {
        co_return;
    }
    // Counted down before the number is compared, so dropped scans are counted out too. A dropped
    // scan leaves scanning_ true, because the newer one clears it.
    --running_;
    if (*generation != mine) {
        co_return;
    }
    result_ = std::move(result);
    scanning_ = false;
    // The rows are replaced before the signals go out, so a listener finds files_ and result_ in
    // step.
    showResult();
    emit stateChanged();
    emit scanned();
}

void EnvScanPageModel::showResult() {
    std::vector<KeyedListModel::Row> rows;
    if (result_) {
        for (const EnvFileReport& file : result_->files) {
            QStringList warnings;
            for (const std::string& warning : file.warnings) {
                warnings.append(qt(warning));
            }
            QVariantList entries;
            for (const EnvKeyReport& entry : file.entries) {
                entries.append(entryRow(entry));
            }
            // The values follow the role order given in the constructor. An unknown gitignored
            // state does not count as "not ignored"; only a known false does.
            rows.push_back({qt(file.path), qt(LirmPaths::tilde(file.path)),
                            file.gitignored.has_value() && !*file.gitignored, !file.entries.empty(), warnings,
                            entries});
        }
    }
    files_->update(std::move(rows));
}

QString EnvScanPageModel::reportJson(const QString& path) const {
    if (!result_) {
        return {};
    }
    const std::string wanted = path.toStdString();
    for (const EnvFileReport& file : result_->files) {
        // Compares the full path as scanned (the "path" role), not the shortened title.
        if (file.path == wanted) {
            return qt(file.toJSON().dump());
        }
    }
    return {};
}

} // namespace lirm
