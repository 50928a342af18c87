/*
 * Turns the tool catalog into the filtered, grouped rows a page shows, and starts update checks
 * and updates on request. A changed filter, another hub, or a change in the center's installed
 * tools or updates leads to rebuild(), which runs the catalog through visible() and groups() and
 * hands the rows to the list model. The rows are thus derived data, and each setter stores its
 * value before rebuilding and emits its signals last, so listeners read the new state. The static
 * functions depend on their arguments alone. Without a hub the list is empty and the counts are
 * zero.
 */
#include "App/Tools/Page/ToolsPageModel.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <QCoro/QCoroTask>
#include <algorithm>

namespace lirm {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Line breaks stay: only spaces, tabs and their kin are trimmed.
bool trimmable(QChar c) {
    // QChar::isSpace() is true for these line breaks too, so they must be turned away before the
    // default branch asks it.
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return false;
    default:
        return c.isSpace();
    }
}

bool contains(const std::string& text, const std::string& term) {
    return text.find(term) != std::string::npos;
}

std::string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Expects a term already lower-cased, as searchTerm() returns it. Name, summary and category are
// lower-cased here to meet it; the id and the binaries are compared as they are written. An empty
// term matches every tool.
bool matches(const ToolEntry& tool, const std::string& term) {
    if (term.empty()) {
        return true;
    }
    return contains(lower(tool.name), term) || contains(tool.id, term) || contains(lower(tool.summary), term) ||
           std::any_of(tool.binaries.begin(), tool.binaries.end(),
                       [&](const std::string& binary) { return contains(binary, term); }) ||
           contains(lower(tool.category), term);
}

// Both parameters are taken by value because the coroutine outlives the call that starts it: its
// frame must own the list. The hub can go away during any wait, so it is tested again before each
// tool.
QCoro::Task<void> updateEach(QPointer<AppServices> hub, std::vector<ToolEntry> tools) {
    for (const ToolEntry& tool : tools) {
        if (!hub) {
            co_return;
        }
        // One after another: two package-manager runs at once get in each other's way.
        co_await ToolCenterOperations::updateTool(*hub, tool, true, Caller::user);
    }
}

} // namespace

ToolsPageModel::ToolsPageModel(QObject* parent)
    : QObject(parent), groups_(new KeyedListModel({"category", "tools"}, this)) {}

ToolsPageModel::~ToolsPageModel() = default;

void ToolsPageModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Must run while services_ still points to the old hub; otherwise a replaced center would go
    // on triggering rebuilds here.
    if (services_) {
        services_->toolCenter().disconnect(this);
    }
    services_ = services;
    if (services_) {
        ToolCenter& center = services_->toolCenter();
        const auto changed = [this] {
            rebuild();
            emit centerChanged();
        };
        connect(&center, &ToolCenter::installedChanged, this, changed);
        connect(&center, &ToolCenter::updatesChanged, this, changed);
        // No row depends on the checking state, so this signal is passed on without a rebuild.
        connect(&center, &ToolCenter::checkingChanged, this, &ToolsPageModel::centerChanged);
    }
    rebuild();
    emit servicesChanged();
    emit centerChanged();
}

void ToolsPageModel::setQuery(const QString& query) {
    if (query_ == query) {
        return;
    }
    query_ = query;
    rebuild();
    emit filtersChanged();
}

QString ToolsPageModel::show() const {
    switch (show_) {
    case Show::installed:
        return QStringLiteral("installed");
    case Show::updates:
        return QStringLiteral("updates");
    case Show::all:
        break;
    }
    return QStringLiteral("all");
}

// Text that showFrom() doesn't know leaves the filter as it was. centerChanged is emitted as well
// because showsBanner depends on this filter but notifies through that signal.
void ToolsPageModel::setShow(const QString& show) {
    const std::optional<Show> picked = showFrom(show);
    if (!picked || *picked == show_) {
        return;
    }
    show_ = *picked;
    rebuild();
    emit filtersChanged();
    emit centerChanged();
}

void ToolsPageModel::setCategory(const QString& category) {
    if (category_ == category) {
        return;
    }
    category_ = category;
    rebuild();
    emit filtersChanged();
}

// Returns a reference, so the case without a hub needs an empty list that outlives the call; hence
// the static.
const std::vector<ToolEntry>& ToolsPageModel::catalog() const {
    static const std::vector<ToolEntry> none;
    return services_ ? services_->toolCenter().catalog() : none;
}

QStringList ToolsPageModel::categories() const {
    QStringList out;
    for (const std::string& category : ToolCatalog::categories(catalog())) {
        out.push_back(q(category));
    }
    return out;
}

QString ToolsPageModel::searchPlaceholder() const {
    return QStringLiteral("Search %1 tools").arg(catalog().size());
}

bool ToolsPageModel::checking() const {
    return services_ && services_->toolCenter().checking();
}

int ToolsPageModel::updateCount() const {
    return services_ ? static_cast<int>(services_->toolCenter().updates().size()) : 0;
}

void ToolsPageModel::shown() {
    if (services_ && !services_->toolCenter().lastChecked()) {
        ToolCenterOperations::checkForUpdates(*services_);
    }
}

void ToolsPageModel::checkForUpdates() {
    if (services_ && !services_->toolCenter().checking()) {
        ToolCenterOperations::checkForUpdates(*services_);
    }
}

// The returned task is dropped on purpose: a QCoro task keeps running after its handle is
// destroyed.
void ToolsPageModel::updateAll() {
    if (services_) {
        // The list as it is now: a tool that gains an update meanwhile waits for the next time.
        updateEach(QPointer<AppServices>(services_), services_->toolCenter().updates());
    }
}

void ToolsPageModel::rebuild() {
    std::vector<KeyedListModel::Row> rows;
    if (services_) {
        const ToolCenter& center = services_->toolCenter();
        const std::vector<ToolEntry> shown =
            visible(catalog(), center, query_.toStdString(), show_, category_.toStdString());
        // The category order comes from the whole catalog, not from the filtered tools, so groups
        // keep their relative order while the user types.
        for (const auto& [category, tools] : groups(shown, ToolCatalog::categories(catalog()))) {
            QStringList ids;
            for (const ToolEntry& tool : tools) {
                ids.push_back(q(tool.id));
            }
            rows.push_back({q(category), ids});
        }
    }
    groups_->update(std::move(rows));
}

std::string ToolsPageModel::searchTerm(std::string_view query) {
    // A string_view need not end in a null character, so the length is passed explicitly.
    const QString text = QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size()));
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmable(text[start])) {
        ++start;
    }
    // The end > start test covers a query of spaces alone: the first loop has moved start to the
    // end, and the result is empty, which matches everything. For "  Git \n" the first loop skips
    // two spaces, this one stops at once at the line break, and the term is "git \n".
    while (end > start && trimmable(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start).toLower().toStdString();
}

// The three filters must all pass. The category is compared exactly, case included, and an empty
// one lets every category through.
std::vector<ToolEntry> ToolsPageModel::visible(const std::vector<ToolEntry>& catalog, const ToolCenter& center,
                                               std::string_view query, Show show, std::string_view category) {
    const std::string term = searchTerm(query);
    std::vector<ToolEntry> out;
    for (const ToolEntry& tool : catalog) {
        const bool passesShow = show == Show::all                                 ? true
                                : show == Show::installed                         ? center.installed().contains(tool.id)
                                                                                  : center.hasUpdate(tool);
        if (passesShow && (category.empty() || tool.category == category) && matches(tool, term)) {
            out.push_back(tool);
        }
    }
    return out;
}

// Goes through all tools once per category, which keeps their order inside each group. A tool
// whose category is missing from the list given appears in no group.
std::vector<std::pair<std::string, std::vector<ToolEntry>>> ToolsPageModel::groups(
    const std::vector<ToolEntry>& tools, const std::vector<std::string>& categories) {
    std::vector<std::pair<std::string, std::vector<ToolEntry>>> out;
    for (const std::string& category : categories) {
        std::vector<ToolEntry> collected;
        std::copy_if(tools.begin(), tools.end(), std::back_inserter(collected),
                     [&](const ToolEntry& tool) { return tool.category == category; });
        if (!collected.empty()) {
            out.emplace_back(category, std::move(collected));
        }
    }
    return out;
}

QString ToolsPageModel::updatesLabel(int count) {
    return count > 0 ? QStringLiteral("Updates %1").arg(count) : QStringLiteral("Updates");
}

QString ToolsPageModel::bannerText(int count) {
    return QStringLiteral("%1 update%2 available.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString ToolsPageModel::emptyText(Show show) {
    return show == Show::updates ? QStringLiteral("Everything is up to date.") : QStringLiteral("No tools match.");
}

// Matches exact lower-case words, the same ones show() returns; anything else gives nullopt, so
// the caller can tell unknown text from "all".
std::optional<ToolsPageModel::Show> ToolsPageModel::showFrom(const QString& text) {
    if (text == QLatin1String("all")) {
        return Show::all;
    }
    if (text == QLatin1String("installed")) {
        return Show::installed;
    }
    if (text == QLatin1String("updates")) {
        return Show::updates;
    }
    return std::nullopt;
}

} // namespace lirm
