/*
 * Turns the state of one catalog tool into the texts and flags a row shows. read() gathers a Facts
 * snapshot from the tool center, the install job and the account model; static functions derive
 * status and action from such a snapshot, and the getters apply them to the stored facts_. Signals
 * from the hub or the job lead to refresh(), which takes a new snapshot and compares it.
 * resolveTool() rebuilds everything after a new hub or tool id.
 */
#include "App/Tools/Page/ToolRowModel.hpp"

#include "App/Jobs/Job.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/FollowHub.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"

#include <QCoro/QCoroTask>

namespace lirm {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A free coroutine with parameters by value: the hub pointer and the tool live in the coroutine's
// own frame, so it needs nothing of the row, which may be destroyed meanwhile.
QCoro::Task<void> updateInTab(QPointer<AppServices> hub, ToolEntry tool) {
    if (hub) {
        co_await ToolCenterOperations::updateTool(*hub, std::move(tool), false, Caller::user);
    }
}

} // namespace

ToolRowModel::ToolRowModel(QObject* parent) : QObject(parent) {}

ToolRowModel::~ToolRowModel() = default;

void ToolRowModel::setServices(AppServices* services) {
    if (!followHub(services_, services, this, &ToolRowModel::refresh, {&AppModel::accountsChanged},
                   {&ToolCenter::installedChanged, &ToolCenter::latestChanged, &ToolCenter::updatingChanged,
                    &ToolCenter::updatesChanged})) {
        return;
    }
    if (services_) {
        connect(&services_->toolCenter(), &ToolCenter::installJobsChanged, this, [this] {
            // The job is switched first, because read() takes installRunning from job_ and would
            // otherwise report on the previous job.
            watchJob();
            refresh();
        });
    }
    resolveTool();
    emit servicesChanged();
}

void ToolRowModel::setToolId(const QString& id) {
    if (toolId_ == id) {
        return;
    }
    toolId_ = id;
    resolveTool();
}

void ToolRowModel::resolveTool() {
    tool_ = services_ ? services_->toolCenter().tool(toolId_.toStdString()) : std::nullopt;
    // Cleared first, so a tool without accounts or manifest does not keep counting the accounts of
    // the tool shown before.
    platform_.reset();
    if (tool_ && tool_->supportsAccounts()) {
        // The catalog does not change while the application runs: the manifest is made once.
        if (const std::optional<PlatformManifest> manifest = tool_->platformManifest(std::nullopt)) {
            platform_ = manifest->name;
        }
    }
    watchJob();
    // Stored without the comparison refresh() makes: two tools can have equal facts, yet a changed
    // tool must be announced in any case.
    facts_ = read();
    emit toolChanged();
    emit stateChanged();
}

void ToolRowModel::refresh() {
    Facts now = read();
    if (now != facts_) {
        facts_ = std::move(now);
        emit stateChanged();
    }
}

// Moves the stateChanged connection to the tool's current install job. An unchanged job returns
// early; connecting it again would make each change call refresh() twice.
void ToolRowModel::watchJob() {
    Job* job = services_ && tool_ ? services_->toolCenter().installJob(tool_->id) : nullptr;
    if (job == job_) {
        return;
    }
    if (job_) {
        job_->disconnect(this);
    }
    job_ = job;
    if (job_) {
        connect(job_, &Job::stateChanged, this, &ToolRowModel::refresh);
    }
}

QString ToolRowModel::name() const {
    return tool_ ? q(tool_->name) : QString();
}

QString ToolRowModel::binary() const {
    return tool_ ? q(tool_->primaryBinary()) : QString();
}

QString ToolRowModel::summary() const {
    return tool_ ? q(tool_->summary) : QString();
}

// Without a hub or a known tool the default facts are returned, which give the status "none" and
// the action "get".
ToolRowModel::Facts ToolRowModel::read() const {
    Facts facts;
    if (!services_ || !tool_) {
        return facts;
    }
    const ToolCenter& center = services_->toolCenter();
    if (const auto at = center.installed().find(tool_->id); at != center.installed().end()) {
        facts.installed = at->second;
    }
    if (const auto at = center.latest().find(tool_->id); at != center.latest().end()) {
        facts.latest = at->second;
    }
    facts.updating = center.updating().contains(tool_->id);
    facts.hasUpdate = center.hasUpdate(*tool_);
    facts.major = center.isMajorUpdate(*tool_);
    facts.installRunning = job_ && job_->state() == JobState::running;
    facts.supportsAccounts = tool_->supportsAccounts();
    facts.accounts = platform_ ? static_cast<int>(services_->model().accounts(*platform_).size()) : 0;
    return facts;
}

QString ToolRowModel::status() const {
    switch (statusOf(facts_)) {
    case Status::updating:
        return QStringLiteral("updating");
    case Status::update:
        return QStringLiteral("update");
    case Status::installed:
        return QStringLiteral("installed");
    case Status::installing:
        return QStringLiteral("installing");
    case Status::none:
        break;
    }
    return QStringLiteral("none");
}

QString ToolRowModel::statusText() const {
    return statusTextOf(facts_);
}

// An update in progress has the status updating, so the flag is off then even if the center still
// calls the step major.
bool ToolRowModel::major() const {
    const Facts& now = facts_;
    return statusOf(now) == Status::update && now.major;
}

QString ToolRowModel::action() const {
    switch (actionOf(facts_)) {
    case Action::get:
        return QStringLiteral("get");
    case Action::update:
        return QStringLiteral("update");
    case Action::check:
        return QStringLiteral("check");
    case Action::accounts:
        return QStringLiteral("accounts");
    case Action::login:
        break;
    }
    return QStringLiteral("login");
}

QString ToolRowModel::actionText() const {
    return actionTextOf(facts_);
}

// While an update runs, actionOf() can still answer update, since it does not look at `updating`;
// that pair is the one disabled here.
bool ToolRowModel::actionEnabled() const {
    const Facts& now = facts_;
    return !(actionOf(now) == Action::update && now.updating);
}

void ToolRowModel::update() {
    if (services_ && tool_ && actionEnabled()) {
        // The task is not awaited. It starts at once, and its progress comes back through the tool
        // center's signals.
        updateInTab(QPointer<AppServices>(services_), *tool_);
    }
}

ToolRowModel::Status ToolRowModel::statusOf(const Facts& facts) {
    if (facts.updating) {
        return Status::updating;
    }
    if (facts.installed) {
        // Requiring `latest` lets statusTextOf() dereference it. With 1.2.0 installed, 2.0.0 as
        // latest and hasUpdate set the result is update; with `updating` set too, the test above
        // has already won.
        return facts.hasUpdate && facts.latest ? Status::update : Status::installed;
    }
    return facts.installRunning ? Status::installing : Status::none;
}

ToolRowModel::Action ToolRowModel::actionOf(const Facts& facts) {
    if (!facts.installed) {
        return Action::get;
    }
    if (facts.hasUpdate) {
        return Action::update;
    }
    if (!facts.supportsAccounts) {
        return Action::check;
    }
    // An installed tool with accounts support and no update gives login for 0 accounts and
    // accounts for 2.
    return facts.accounts > 0 ? Action::accounts : Action::login;
}

QString ToolRowModel::statusTextOf(const Facts& facts) {
    switch (statusOf(facts)) {
    case Status::updating:
        return QStringLiteral("Updating…");
    case Status::update:
        return q(*facts.installed) + QStringLiteral(" → ") + q(*facts.latest);
    case Status::installed:
        return q(*facts.installed);
    case Status::installing:
        return QStringLiteral("Installing…");
    case Status::none:
        break;
    }
    return {};
}

QString ToolRowModel::actionTextOf(const Facts& facts) {
    switch (actionOf(facts)) {
    case Action::get:
        return QStringLiteral("Get");
    case Action::update:
        return QStringLiteral("Update");
    case Action::check:
        return {};
    case Action::accounts:
        // Each arg() fills the lowest marker left: the count goes to %1, the plural ending to %2.
        // A count of 0 does not get here, as actionOf() answers login for it.
        return QStringLiteral("%1 account%2").arg(facts.accounts)
            .arg(facts.accounts == 1 ? QString() : QStringLiteral("s"));
    case Action::login:
        break;
    }
    return QStringLiteral("Log in");
}

} // namespace lirm
