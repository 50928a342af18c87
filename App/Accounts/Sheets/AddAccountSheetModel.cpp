/*
 * Drives adding an account in two steps: picking a tool from a searchable list, then logging in,
 * installing the tool, asking an agent to set it up, or pasting a token. refresh() rebuilds the
 * list when the query, the stored platforms or accounts, or the detector's answers change; the
 * chosen manifest is held in tool_ until back() drops it. Login, install and paste call
 * ensurePlatform() first, so the platform is stored before the account work begins. setServices()
 * has to come before appear(), which does nothing without a hub. busy_ keeps login and install
 * from overlapping.
 */
#include "App/Accounts/Sheets/AddAccountSheetModel.hpp"

#include "App/Accounts/LoginFlow.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "App/Terminal/LaunchOperations.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace lirm {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// q is already trimmed and lower-cased; the tests are plain substring tests.
bool matches(const PlatformManifest& manifest, const std::string& q) {
    // An empty q matches everything, which is how the stored platforms are listed before anything
    // is typed.
    if (q.empty() || contains(Unicode::lowercased(manifest.displayName), q) || contains(manifest.name, q)) {
        return true;
    }
    return std::any_of(manifest.binaries.begin(), manifest.binaries.end(),
                       [&](const std::string& binary) { return contains(binary, q); });
}

std::string accountNote(std::size_t count) {
    if (count == 0) {
        return "added";
    }
    return std::to_string(count) + (count == 1 ? " account" : " accounts");
}

} // namespace

std::vector<PlatformManifest> AddAccountSheetModel::candidates(const std::vector<PlatformManifest>& builtin,
                                                               const std::vector<ToolEntry>& tools) {
    // Built-in manifests come first and win: a catalog tool whose id equals a built-in name is
    // dropped, so the result holds no second entry for it.
    std::vector<PlatformManifest> found = builtin;
    for (const ToolEntry& entry : tools) {
        if (!entry.account) {
            continue;
        }
        const bool shadowed = std::any_of(builtin.begin(), builtin.end(),
                                          [&](const PlatformManifest& manifest) { return manifest.name == entry.id; });
        if (shadowed) {
            continue;
        }
        // Only the first install entry is used; a tool without one still becomes a candidate if
        // platformManifest() returns a manifest for it.
        std::optional<std::string> install;
        if (!entry.install.empty()) {
            install = entry.install.front().command();
        }
        if (auto manifest = entry.platformManifest(install, builtin)) {
            found.push_back(std::move(*manifest));
        }
    }
    return found;
}

std::vector<AddAccountSheetModel::ToolOption>
AddAccountSheetModel::toolOptions(const AppModel& model, const std::vector<PlatformManifest>& builtin,
                                  const std::vector<PlatformManifest>& candidates, const InstallAnswer& installed,
                                  std::string_view query) {
    // Two forms are kept: q, in lower case, is for matching, while typed keeps the user's capitals
    // for the manifest made at the end. "MyTool" is searched as "mytool" but named from "MyTool".
    const std::string typed = Unicode::trimmedBlanks(query);
    const std::string q = Unicode::lowercased(typed);
    std::vector<ToolOption> options;
    // The groups are appended in order of rank: stored platforms, installed tools, the remaining
    // matches, then a CLI known only by its typed name. seen lets a name appear only in the first
    // group it fits.
    std::set<std::string> seen;

    for (const Platform& platform : model.platforms()) {
        if (matches(platform.manifest, q) && !seen.contains(platform.manifest.name)) {
            options.push_back({platform.manifest, accountNote(model.accounts(platform.manifest.name).size())});
            seen.insert(platform.manifest.name);
        }
    }
    std::vector<const PlatformManifest*> found;
    for (const PlatformManifest& candidate : candidates) {
        if (!seen.contains(candidate.name) && matches(candidate, q)) {
            found.push_back(&candidate);
        }
    }
    for (const PlatformManifest* candidate : found) {
        // The answer can be absent as well as true or false; only a definite true passes, so a
        // tool not yet looked up stays out of this group until a later refresh.
        if (!seen.contains(candidate->name) && installed(*candidate) == true) {
            options.push_back({*candidate, "on this computer"});
            seen.insert(candidate->name);
        }
    }
    if (q.empty()) {
        return options;
    }
    for (const PlatformManifest* candidate : found) {
        if (!seen.contains(candidate->name)) {
            options.push_back({*candidate, "not installed"});
            seen.insert(candidate->name);
        }
    }
    const std::string slug = Slug::make(q);
    // Offered only when the text yields a usable slug, no listed option has that name and the
    // built-in catalog does not find it, so a known tool is not offered a second time as a generic
    // one.
    if (!slug.empty() && !seen.contains(slug) && !ManifestCatalog::find(q, builtin)) {
        options.push_back({PlatformManifest::defaults(typed), "other CLI"});
    }
    return options;
}

// candidates_ is computed from builtin_, so builtin_ must stay declared before it in the class:
// members are initialised in declaration order. The list model is a child of this object, and its
// three names give the column order that refresh() fills.
AddAccountSheetModel::AddAccountSheetModel(QObject* parent)
    : QObject(parent), options_(new KeyedListModel({"toolId", "displayName", "note"}, this)),
      builtin_(ManifestCatalog::builtin()), candidates_(candidates(builtin_, ToolCatalog::all())) {}

AddAccountSheetModel::~AddAccountSheetModel() = default;

void AddAccountSheetModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    if (services_) {
        disconnect(&services_->model(), nullptr, this, nullptr);
        disconnect(&services_->detector(), nullptr, this, nullptr);
        disconnect(&services_->jobs(), nullptr, this, nullptr);
    }
    services_ = services;
    if (services_) {
        connect(&services_->model(), &AppModel::platformsChanged, this, &AddAccountSheetModel::refresh);
        connect(&services_->model(), &AppModel::accountsChanged, this, &AddAccountSheetModel::refresh);
        connect(&services_->detector(), &BinaryDetector::pathsChanged, this, &AddAccountSheetModel::refresh);
        connect(&services_->detector(), &BinaryDetector::checkedChanged, this, &AddAccountSheetModel::refresh);
        // Jobs affect installing() and notice() but not the options, so this emits stateChanged
        // without rebuilding the list.
        connect(&services_->jobs(), &JobCenter::runningChanged, this, &AddAccountSheetModel::stateChanged);
    }
    emit servicesChanged();
    refresh();
}

void AddAccountSheetModel::setPlatformId(const QString& id) {
    if (id == preselect_) {
        return;
    }
    preselect_ = id;
    // The search shows the preselected text when that tool cannot be found.
    if (query_.isEmpty()) {
        setQuery(id);
    }
    emit requestChanged();
    emit stateChanged();
}

void AddAccountSheetModel::setWantsToken(bool token) {
    if (token == wantsToken_) {
        return;
    }
    wantsToken_ = token;
    emit requestChanged();
}

void AddAccountSheetModel::setQuery(const QString& query) {
    if (query == query_) {
        return;
    }
    query_ = query;
    emit queryChanged();
    refresh();
}

void AddAccountSheetModel::setName(const QString& name) {
    if (name == name_) {
        return;
    }
    name_ = name;
    emit nameChanged();
}

void AddAccountSheetModel::refresh() {
    if (services_) {
        const BinaryDetector& detector = services_->detector();
        all_ = toolOptions(
            services_->model(), builtin_, candidates_,
            [&detector](const PlatformManifest& manifest) { return detector.isInstalled(manifest); },
            query_.toStdString());
    } else {
        all_.clear();
    }
    // The view gets at most shownOptions rows, while all_ keeps the full result; choose() and
    // submitQuery() work on all_.
    std::vector<KeyedListModel::Row> rows;
    for (std::size_t i = 0; i < all_.size() && i < static_cast<std::size_t>(shownOptions); ++i) {
        rows.push_back({qt(all_[i].manifest.name), qt(all_[i].manifest.displayName), qt(all_[i].note)});
    }
    options_->update(std::move(rows));
    emit stateChanged();
}

QString AddAccountSheetModel::title() const {
    return tool_ ? QStringLiteral("New %1 account").arg(qt(tool_->displayName)) : QStringLiteral("Add an account");
}

QString AddAccountSheetModel::subtitle() const {
    return tool_ ? QStringLiteral("Your browser opens to log in. Lirm keeps this login separate from your others.")
                 : QStringLiteral("Which tool is it for?");
}

QString AddAccountSheetModel::installState() const {
    if (!tool_ || !services_) {
        return QStringLiteral("unknown");
    }
    // An absent answer becomes "unknown", which differs from "no": notice() stays empty and
    // canLogin() stays false until the detector has answered.
    const auto answer = services_->detector().isInstalled(*tool_);
    return !answer ? QStringLiteral("unknown") : *answer ? QStringLiteral("yes") : QStringLiteral("no");
}

bool AddAccountSheetModel::installing() const {
    if (!tool_ || !services_) {
        return false;
    }
    const auto running = services_->jobs().running();
    return std::any_of(running.begin(), running.end(),
                       [&](const Job* job) { return job->kind() == "install" && job->platform() == tool_->name; });
}

QString AddAccountSheetModel::notice() const {
    if (installState() != QStringLiteral("no")) {
        return {};
    }
    const QString binary = qt(tool_->primaryBinary());
    return installing() ? QStringLiteral("Installing %1\u2026").arg(binary)
                        : QStringLiteral("%1 is not installed yet.").arg(binary);
}

bool AddAccountSheetModel::canInstall() const {
    return tool_ && tool_->install && !Unicode::trimmedWhitespace(*tool_->install).empty();
}

// Going back is offered only for a tool picked in this sheet that is not stored yet; once
// ensurePlatform() has added the platform, the way back is gone.
bool AddAccountSheetModel::showsBack() const {
    return tool_ && services_ && preselect_.isEmpty() && !services_->model().platform(tool_->name);
}

bool AddAccountSheetModel::canLogin() const {
    return tool_ && tool_->login && !busy_ && installState() == QStringLiteral("yes");
}

void AddAccountSheetModel::setError(QString error) {
    if (error == error_) {
        return;
    }
    error_ = std::move(error);
    emit stateChanged();
}

void AddAccountSheetModel::setBusy(bool busy) {
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    emit stateChanged();
}

void AddAccountSheetModel::appear() {
    if (!services_) {
        return;
    }
    // The preselected tool is resolved before the token step, which needs tool_. A stored
    // platform's manifest is preferred to the built-in one, and a tool picked earlier is kept.
    if (!preselect_.isEmpty() && !tool_) {
        const std::string wanted = preselect_.toStdString();
        if (const auto stored = services_->model().platform(wanted)) {
            tool_ = stored->manifest;
        } else {
            tool_ = ManifestCatalog::find(wanted, builtin_);
        }
        if (tool_) {
            emit stateChanged();
        }
    }
    if (wantsToken_ && tool_ && tool_->tokenLogin && !pasteToken_) {
        usePasteToken();
    }
    lookForExecutables();
}

QCoro::Task<void> AddAccountSheetModel::lookForExecutables() {
    QPointer<AppServices> hub = services_;
    // A set, because manifests may name the same binary, and each should be asked for once.
    // Nothing is read from the wait: the answers reach the sheet through the detector signals
    // connected in setServices().
    std::set<std::string> names;
    for (const PlatformManifest& manifest : builtin_) {
        names.insert(manifest.binaries.begin(), manifest.binaries.end());
    }
    std::vector<std::string> binaries(names.begin(), names.end());
    co_await hub->detector().refresh(std::move(binaries), false);
}

void AddAccountSheetModel::choose(const QString& toolId) {
    const std::string id = toolId.toStdString();
    const auto found = std::find_if(all_.begin(), all_.end(),
                                    [&](const ToolOption& option) { return option.manifest.name == id; });
    if (found == all_.end()) {
        return;
    }
    tool_ = found->manifest;
    // Cleared directly rather than through setError(), so the new tool and the empty error are
    // announced by one signal.
    error_.clear();
    emit stateChanged();
}

void AddAccountSheetModel::submitQuery() {
    if (!all_.empty()) {
        choose(qt(all_.front().manifest.name));
    }
}

void AddAccountSheetModel::back() {
    if (!tool_) {
        return;
    }
    tool_.reset();
    error_.clear();
    emit stateChanged();
}

// Callers must have tested services_. A second call finds the stored platform and returns it, so
// trying again after a failed login does not add it twice. On failure the message is already in
// error_, and the empty result tells the caller to stop.
std::optional<Platform> AddAccountSheetModel::ensurePlatform(const PlatformManifest& manifest) {
    if (const auto stored = services_->model().platform(manifest.name)) {
        return stored;
    }
    try {
        // A tool-catalog tool or a typed CLI brings its own manifest; a built-in one is
        // taken as the catalog has it.
        const bool builtin = ManifestCatalog::find(manifest.name, builtin_).has_value();
        PlatformOperations::Overrides overrides;
        if (!builtin) {
            overrides = [manifest](PlatformManifest& prepared) { prepared = manifest; };
        }
        return PlatformOperations::addPlatform(*services_, manifest.displayName, Caller::user, overrides);
    } catch (const std::exception& error) {
        setError(qt(error.what()));
        return std::nullopt;
    }
}

void AddAccountSheetModel::login() {
    if (!services_ || !tool_ || busy_) {
        return;
    }
    setError({});
    const std::string typed = Unicode::trimmedBlanks(name_.toStdString());
    runLogin(*tool_, typed.empty() ? std::nullopt : std::optional(typed));
}

// The tool and the name are taken by value, since back() or choose() may change tool_ while the
// login is pending.
QCoro::Task<void> AddAccountSheetModel::runLogin(PlatformManifest tool, std::optional<std::string> name) {
    QPointer self(this);
    const auto platform = ensurePlatform(tool);
    if (!platform) {
        co_return;
    }
    setBusy(true);
    AppServices& hub = *services_;
    // The sheet may be destroyed during the wait, so the handler stores the message in a local;
    // members are touched only after self has been tested.
    std::optional<std::string> failure;
    try {
        co_await LoginFlow::startLogin(hub, platform->manifest.name, std::move(name), std::nullopt, Caller::user);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) {
        co_return;
    }
    setBusy(false);
    if (failure) {
        setError(qt(*failure));
        co_return;
    }
    emit done();
}

void AddAccountSheetModel::install() {
    if (!services_ || !tool_ || busy_) {
        return;
    }
    setError({});
    runInstall(*tool_);
}

// Follows runLogin() but does not emit done on success: the sheet stays open with the tool chosen,
// and login becomes possible once the detector reports the binary.
QCoro::Task<void> AddAccountSheetModel::runInstall(PlatformManifest tool) {
    QPointer self(this);
    const auto platform = ensurePlatform(tool);
    if (!platform) {
        co_return;
    }
    setBusy(true);
    AppServices& hub = *services_;
    std::optional<std::string> failure;
    try {
        co_await PlatformOperations::installPlatform(hub, platform->manifest.name, Caller::user);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) {
        co_return;
    }
    setBusy(false);
    if (failure) {
        setError(qt(*failure));
    }
}

// Works from the manifest alone and does not call ensurePlatform() first, unlike login, install
// and paste.
void AddAccountSheetModel::setUpWithAi() {
    if (!services_ || !tool_) {
        return;
    }
    setError({});
    const std::string prompt = LaunchOperations::platformSetupPrompt(tool_->displayName, *tool_);
    // Without an agent the hub has put its own message in the banner.
    if (LaunchOperations::askAgent(*services_, prompt)) {
        emit done();
    }
}

void AddAccountSheetModel::usePasteToken() {
    if (!services_ || !tool_ || pasteToken_) {
        return;
    }
    setError({});
    const auto platform = ensurePlatform(*tool_);
    if (!platform) {
        return;
    }
    // The id and name are copied before the flag is set and the signal sent, so a view reacting to
    // it finds both. If storing the platform failed, the flag stays off and another call can try
    // again.
    pastePlatformId_ = qt(platform->manifest.name);
    pasteName_ = name_;
    pasteToken_ = true;
    emit stateChanged();
}

} // namespace lirm
