/*
 * Builds the two lists of the Activity page from the hub's data: day groups of audit entries and
 * the approval requests still waiting. The setters and the auditChanged signal end in refresh(),
 * which recomputes the groups from the whole audit list instead of patching them. The
 * pendingChanged signal ends in followPending(), which drops departed requests at once and then
 * starts maskPending(), a coroutine that replaces the rows when the known secrets have been
 * gathered. approve() and deny() pass the decision to the approval center and leave the rows
 * alone; those follow the center's signal.
 */
#include "App/Activity/ActivityPageModel.hpp"

#include "App/Activity/ActivityFormat.hpp"
#include "App/Activity/ActivityRowData.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Sheets/SheetText.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <QVariantMap>
#include <algorithm>
#include <set>

namespace lirm {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The order of the role names is the order of the values in each row pushed later, and
// followPending() relies on it when it reads the request id from row[0]. Both lists are children
// of this object, which deletes them.
ActivityPageModel::ActivityPageModel(QObject* parent)
    : QObject(parent), groups_(new KeyedListModel({"dayId", "dayTitle", "entries"}, this)),
      pending_(new KeyedListModel({"requestId", "title", "line"}, this)) {}

ActivityPageModel::~ActivityPageModel() = default;

void ActivityPageModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    // Without these two lines a former hub that is still alive would go on triggering this page.
    // On the first call the handles are empty and disconnect() merely returns false.
    disconnect(auditWatch_);
    disconnect(pendingWatch_);
    services_ = services;
    if (services_) {
        auditWatch_ =
            connect(&services_->model(), &AppModel::auditChanged, this, &ActivityPageModel::refresh);
        pendingWatch_ = connect(&services_->approvals(), &ApprovalCenter::pendingChanged, this,
                                &ActivityPageModel::followPending);
    }
    emit servicesChanged();
    // Both run for a null hub too, and then empty their lists.
    refresh();
    followPending();
}

void ActivityPageModel::setWho(const QString& who) {
    if (who == who_) {
        return;
    }
    who_ = who;
    emit filtersChanged();
    // Also needed for the agent menu: showsAgentMenu depends on who_ but is announced by
    // listChanged, which refresh() emits.
    refresh();
}

void ActivityPageModel::setAgent(const QString& agent) {
    if (agent == agent_) {
        return;
    }
    agent_ = agent;
    emit filtersChanged();
    refresh();
}

void ActivityPageModel::setFilter(const QString& filter) {
    if (filter == filter_) {
        return;
    }
    filter_ = filter;
    emit filtersChanged();
    refresh();
}

// No comparison with the old value and no signal of its own: each call rebuilds the groups.
void ActivityPageModel::setTimeZone(const QString& zone) {
    zone_ = zone;
    refresh();
}

void ActivityPageModel::setLocaleName(const QString& locale) {
    locale_ = locale;
    refresh();
}

QVariantList ActivityPageModel::agentOptions() const {
    QVariantList options;
    // The empty value equals the initial agent_, so this option stands for no agent filter.
    options.append(QVariantMap{{QStringLiteral("value"), QString()},
                               {QStringLiteral("label"), QStringLiteral("Every agent")}});
    for (const QString& name : agents_) {
        options.append(QVariantMap{{QStringLiteral("value"), name}, {QStringLiteral("label"), name}});
    }
    return options;
}

void ActivityPageModel::refresh() {
    std::vector<ActivityFormat::DayGroup> days;
    QStringList agents;
    if (services_) {
        const std::vector<AuditEntry>& audit = services_->model().audit();
        // Taken from the unfiltered list, so that choosing one agent or typing a search text does
        // not remove the others from the menu.
        for (const std::string& name : ActivityFormat::agents(audit)) {
            agents.append(qt(name));
        }
        const std::vector<AuditEntry> kept =
            ActivityFormat::filtered(audit, ActivityFormat::whoFromString(who_.toStdString()),
                                     agent_.toStdString(), filter_.toStdString());
        const std::string zone = zone_.toStdString();
        const std::string locale = locale_.toStdString();
        days = ActivityFormat::grouped(kept, services_->approvals().clock().now(), zone, locale);
    }
    const std::string zone = zone_.toStdString();
    const std::string locale = locale_.toStdString();
    std::vector<KeyedListModel::Row> rows;
    for (const ActivityFormat::DayGroup& day : days) {
        QVariantList entries;
        for (const AuditEntry& entry : day.entries) {
            entries.append(ActivityRowData::make(entry, zone, locale));
        }
        rows.push_back({qt(JSONCoding::formatDate(day.day)), qt(day.title), entries});
    }
    groups_->update(std::move(rows));
    // Set together with emptyText_ before listChanged goes out, because listeners read both when
    // it arrives.
    agents_ = agents;
    // The wording depends on the search text alone: with no groups, the filter "git" gives "No
    // matches.", while who "ai" with an empty filter gives "Nothing yet.".
    emptyText_ = !days.empty()       ? QString()
                 : filter_.isEmpty() ? QStringLiteral("Nothing yet.")
                                     : QStringLiteral("No matches.");
    emit listChanged();
}

void ActivityPageModel::load() {
    if (!services_) {
        return;
    }
    try {
        // The store is read before setAudit() is entered, so a read that throws leaves the model's
        // list as it was.
        services_->model().setAudit(services_->model().store().audit(AppModel::auditLimit));
    } catch (const std::exception&) {
        // The list the model holds stays; the page has nothing to report.
    }
}

void ActivityPageModel::followPending() {
    if (!services_) {
        pending_->update({});
        return;
    }
    // A request that left the queue goes at once; new ones wait for their masking.
    std::set<QString> waiting;
    for (const ApprovalRequest& request : services_->approvals().pending()) {
        waiting.insert(qt(request.id));
    }
    std::vector<KeyedListModel::Row> kept;
    // Rows that stay keep the text masked earlier. With A and B shown and B and C waiting, B alone
    // remains here, and C appears once maskPending() has finished.
    for (const KeyedListModel::Row& row : pending_->rows()) {
        if (waiting.count(row[0].toString()) != 0) {
            kept.push_back(row);
        }
    }
    pending_->update(std::move(kept));
    maskPending();
}

QCoro::Task<void> ActivityPageModel::maskPending() {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    // A copy of the shared pointer keeps the counter alive even if the page is destroyed during
    // the wait.
    const std::shared_ptr<int> generation = generation_;
    // Counted up before the check for an empty queue, so that an emptied queue also outdates a
    // masking under way. If run 1 waits and run 2 raises the counter to 2, run 1 finds 2 instead
    // of its own 1 and ends without touching the rows.
    const int mine = ++*generation;
    if (!hub || hub->approvals().pending().empty()) {
        co_return;
    }
    const Masker masker = co_await SheetText::knownSecrets(hub->model());
    if (!self || !hub || *generation != mine) {
        co_return;
    }
    std::vector<KeyedListModel::Row> rows;
    // The queue is read again after the wait; no reference into it is held across the suspension.
    for (const ApprovalRequest& request : hub->approvals().pending()) {
        const std::string& shown = request.command ? *request.command : request.reason;
        rows.push_back(
            {qt(request.id), qt(SheetText::line(request.title, masker)), qt(SheetText::line(shown, masker))});
    }
    pending_->update(std::move(rows));
}

void ActivityPageModel::approve(const QString& requestId) {
    if (!services_) {
        return;
    }
    const std::string id = requestId.toStdString();
    const auto& waiting = services_->approvals().pending();
    // The center wants the request itself while the page knows just its id. An id no longer in the
    // queue, as from a click on a row that has just gone, is ignored.
    const auto found =
        std::find_if(waiting.begin(), waiting.end(), [&](const ApprovalRequest& r) { return r.id == id; });
    if (found == waiting.end()) {
        return;
    }
    // The center keeps a failed owner check's request waiting; the page says nothing more.
    services_->approvals().approve(*found);
}

void ActivityPageModel::deny(const QString& requestId) {
    if (services_) {
        services_->approvals().resolve(requestId.toStdString(), false);
    }
}

} // namespace lirm
