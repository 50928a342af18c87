/*
 * Keeps the tool tables in memory and answers questions about them by joining installed, origins
 * and latest with the catalog by tool id. No answer is cached: the list of updates is worked out
 * again at each call, which is why a change to any of those three tables also emits
 * updatesChanged. Refreshes and checks are counters moved by begin and end calls, so the two have
 * to come in pairs. The qml methods copy the tables into Qt containers whenever a property is
 * read.
 */
#include "App/Tools/ToolCenter.hpp"

#include "App/Approvals/ApprovalClock.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Log/UserDefaults.hpp"
#include "LirmCore/Tools/SemVer.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <QNetworkAccessManager>
#include <utility>

namespace lirm {

namespace {

// Returns whether the map differs afterwards, and the setters signal only then. No value means
// erase, so clearing an absent id is no change. With "1.2" stored, assigning "1.2" returns false
// and "1.3" returns true.
template <class Map, class Value> bool assign(Map& map, const std::string& id, std::optional<Value> value) {
    const auto at = map.find(id);
    if (!value) {
        if (at == map.end()) {
            return false;
        }
        map.erase(at);
        return true;
    }
    if (at != map.end() && at->second == *value) {
        return false;
    }
    map[id] = std::move(*value);
    return true;
}

QVariantMap textMap(const std::map<std::string, std::string>& map) {
    QVariantMap out;
    for (const auto& [id, text] : map) {
        out.insert(QString::fromStdString(id), QString::fromStdString(text));
    }
    return out;
}

bool hasMethod(const ToolEntry& tool, ToolInstall::Via via) {
    for (const ToolInstall& method : tool.install) {
        if (method.via == via) {
            return true;
        }
    }
    return false;
}

} // namespace

ToolCenter::ToolCenter(UserDefaults& defaults, Options options, QObject* parent)
    : QObject(parent), defaults_(defaults), options_(std::move(options)) {
    clock_ = options_.clock ? options_.clock : ApprovalClock::system();
    // refreshTools starts this many workers at most. Zero would start none, so no tool would be
    // probed, and a negative number cast to an unsigned size would lift the limit to the whole
    // catalog.
    if (options_.probeLimit < 1) {
        options_.probeLimit = 1;
    }
}

ToolCenter::~ToolCenter() = default;

bool ToolCenter::autoUpdate(const UserDefaults& defaults) {
    return defaults.getBool(autoUpdateKey, true);
}

const std::vector<ToolEntry>& ToolCenter::catalog() const {
    return options_.catalog ? *options_.catalog : ToolCatalog::all();
}

std::optional<ToolEntry> ToolCenter::tool(std::string_view id) const {
    for (const ToolEntry& entry : catalog()) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

QNetworkAccessManager& ToolCenter::network() {
    if (network_ == nullptr) {
        // The center is the parent, so the client is destroyed with it.
        network_ = new QNetworkAccessManager(this);
    }
    return *network_;
}

Job* ToolCenter::installJob(const std::string& id) const {
    const auto at = installJobs_.find(id);
    // An entry stays after its job has ended, so a non-null result does not mean that an install
    // is running; callers look at the job's state.
    return at == installJobs_.end() ? nullptr : at->second;
}

std::vector<ToolEntry> ToolCenter::updates() const {
    std::vector<ToolEntry> found;
    for (const ToolEntry& entry : catalog()) {
        if (hasUpdate(entry)) {
            found.push_back(entry);
        }
    }
    return found;
}

bool ToolCenter::hasUpdate(const ToolEntry& tool) const {
    const auto installed = installed_.find(tool.id);
    const auto latest = latest_.find(tool.id);
    if (installed == installed_.end() || latest == latest_.end() || !canUpdate(tool)) {
        return false;
    }
    return SemVer::isNewer(latest->second, installed->second);
}

bool ToolCenter::canUpdate(const ToolEntry& tool) const {
    const auto origin = origins_.find(tool.id);
    // An origin that was never recorded counts as other. The package-manager cases return
    // directly: a tool installed by npm whose catalog entry lists only brew gives false even when
    // it has an update command of its own.
    switch (origin == origins_.end() ? InstallOrigin::other : origin->second) {
    case InstallOrigin::brew:
        return hasMethod(tool, ToolInstall::Via::brew);
    case InstallOrigin::cask:
        return hasMethod(tool, ToolInstall::Via::cask);
    case InstallOrigin::npm:
        return hasMethod(tool, ToolInstall::Via::npm);
    case InstallOrigin::other:
        break;
    }
    return tool.update.has_value();
}

bool ToolCenter::isMajorUpdate(const ToolEntry& tool) const {
    const auto installed = installed_.find(tool.id);
    const auto latest = latest_.find(tool.id);
    if (installed == installed_.end() || latest == latest_.end()) {
        return false;
    }
    const auto before = SemVer::parse(installed->second);
    const auto after = SemVer::parse(latest->second);
    // front() on an empty list is undefined, hence the two empty checks. From 1.9.0 to 2.0.0
    // compares 1 with 2 and is major; from 1.2.0 to 1.9.0 compares 1 with 1 and is not.
    if (!before || !after || before->empty() || after->empty()) {
        return false;
    }
    return before->front() < after->front();
}

std::optional<ToolEntry> ToolCenter::toolFor(const QString& id) const {
    return tool(id.toStdString());
}

bool ToolCenter::hasUpdate(const QString& id) const {
    const auto entry = toolFor(id);
    // An id outside the catalog answers false, here and in the two questions below.
    return entry && hasUpdate(*entry);
}

bool ToolCenter::canUpdate(const QString& id) const {
    const auto entry = toolFor(id);
    return entry && canUpdate(*entry);
}

bool ToolCenter::isMajorUpdate(const QString& id) const {
    const auto entry = toolFor(id);
    return entry && isMajorUpdate(*entry);
}

void ToolCenter::setInstalled(const std::string& id, std::optional<std::string> version) {
    if (assign(installed_, id, std::move(version))) {
        emit installedChanged();
        // Sent without comparing the list of updates before and after, so listeners may read the
        // same list again.
        emit updatesChanged();
    }
}

void ToolCenter::setOrigin(const std::string& id, std::optional<InstallOrigin> origin) {
    if (assign(origins_, id, origin)) {
        emit originsChanged();
        emit updatesChanged();
    }
}

void ToolCenter::setLatest(const std::string& id, std::string version) {
    // The value is wrapped so that assign never sees "none": this setter can replace a latest
    // version but not remove it.
    if (assign(latest_, id, std::optional<std::string>(std::move(version)))) {
        emit latestChanged();
        emit updatesChanged();
    }
}

void ToolCenter::setError(const std::string& id, std::optional<std::string> text) {
    if (assign(errors_, id, std::move(text))) {
        emit errorsChanged();
    }
}

bool ToolCenter::beginUpdate(const std::string& id) {
    // The insert tests and marks in one step. A caller that got true owes an endUpdate, or the
    // tool stays marked as updating.
    if (!updating_.insert(id).second) {
        return false;
    }
    emit updatingChanged();
    return true;
}

void ToolCenter::endUpdate(const std::string& id) {
    if (updating_.erase(id) > 0) {
        emit updatingChanged();
    }
}

void ToolCenter::setInstallJob(const std::string& id, Job* job) {
    installJobs_[id] = job;
    emit installJobsChanged();
}

void ToolCenter::beginRefresh() {
    // Only the step from 0 to 1 signals. Two overlapping refreshes count 1, 2, 1, 0 and emit at
    // the first and the last step.
    if (++refreshes_ == 1) {
        emit refreshingChanged();
    }
}

void ToolCenter::endRefresh() {
    // An end without a begin is ignored, which keeps the count from going below zero and hiding
    // the next refresh.
    if (refreshes_ > 0 && --refreshes_ == 0) {
        emit refreshingChanged();
    }
}

void ToolCenter::beginCheck() {
    if (++checks_ == 1) {
        emit checkingChanged();
    }
}

void ToolCenter::endCheck(Date at) {
    // The counter signal goes out before the new time is stored, so a checkingChanged handler that
    // reads lastChecked still gets the earlier one.
    if (checks_ > 0 && --checks_ == 0) {
        emit checkingChanged();
    }
    if (lastChecked_ != at) {
        lastChecked_ = at;
        emit lastCheckedChanged();
    }
}

QVariantMap ToolCenter::qmlInstalled() const {
    return textMap(installed_);
}

QVariantMap ToolCenter::qmlOrigins() const {
    QVariantMap out;
    for (const auto& [id, origin] : origins_) {
        out.insert(
            QString::fromStdString(id),
            QString::fromUtf8(toString(origin).data(), static_cast<qsizetype>(toString(origin).size())));
    }
    return out;
}

QVariantMap ToolCenter::qmlLatest() const {
    return textMap(latest_);
}

QStringList ToolCenter::qmlUpdating() const {
    QStringList out;
    for (const std::string& id : updating_) {
        out.append(QString::fromStdString(id));
    }
    return out;
}

QVariantMap ToolCenter::qmlErrors() const {
    return textMap(errors_);
}

QDateTime ToolCenter::qmlLastChecked() const {
    // An invalid QDateTime stands for "no check has ended yet".
    if (!lastChecked_) {
        return {};
    }
    // Fractions of a second are dropped: 12.9 seconds after the epoch becomes 12.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lastChecked_->time_since_epoch());
    return QDateTime::fromSecsSinceEpoch(seconds.count(), Qt::UTC);
}

QVariantMap ToolCenter::qmlInstallJobs() const {
    QVariantMap out;
    for (const auto& [id, job] : installJobs_) {
        // Stored as QObject*, a pointer type that QML can read from a variant.
        out.insert(QString::fromStdString(id), QVariant::fromValue(static_cast<QObject*>(job)));
    }
    return out;
}

QStringList ToolCenter::qmlUpdates() const {
    QStringList out;
    for (const ToolEntry& entry : updates()) {
        out.append(QString::fromStdString(entry.id));
    }
    return out;
}

int ToolCenter::qmlUpdateCount() const {
    return static_cast<int>(updates().size());
}

} // namespace lirm
