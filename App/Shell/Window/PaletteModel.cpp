/*
 * Turns the hub's accounts, platforms, variable sets and folders into one flat list of entries,
 * ranks it against the typed text and runs the entry picked. A model signal calls rebuild(), which
 * replaces catalogue_ and then calls rerank(), which fills ranked_ with positions into catalogue_
 * and copies the visible columns to results_. Those positions fit only the catalogue they were
 * computed from, so the two must change together. A selection goes the other way: index_ picks a
 * position in ranked_, that picks the item, and run() turns its action and argument into a route,
 * a launch or a signal.
 */
#include "App/Shell/Window/PaletteModel.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/WindowActions.hpp"
#include "App/Terminal/LaunchOperations.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <filesystem>
#include <string>

namespace lirm {

namespace {

using Action = PaletteItem::Action;

// The separator goes in only once text is non-empty, so an empty first part leaves no leading
// separator and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

// filename() is empty for a path that ends in a separator, such as "/" or "/srv/app/"; the whole
// path is used then, so such a folder still has a visible name.
std::string lastComponent(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

// The order of the appends matters: an empty query lists entries in this order, and rank() keeps
// it among equal scores. The id prefixes matter too, since the PaletteItem constructor reads them
// to decide which entries stay hidden until something is typed.
std::vector<PaletteItem> buildCatalogue(const AppModel& model) {
    std::vector<PaletteItem> items;
    // Three entries per account, one per platform and per set, two per folder, and eight fixed
    // ones. With 2 accounts, 3 platforms, 1 set and 2 folders that is 6 + 3 + 1 + 4 + 8 = 22.
    items.reserve(model.accounts().size() * 3 + model.platforms().size() + model.varsets().size() +
                  model.folders().size() * 2 + 8);
    for (const Account& account : model.accounts()) {
        const std::string ref = account.ref();
        // A platform without a manifest is tolerated: its own name then stands in for the binary
        // in the subtitle.
        const auto manifest = model.manifests().find(account.platform);
        const std::string binary =
            manifest != model.manifests().end() ? manifest->second.primaryBinary() : account.platform;
        items.emplace_back("acct-start-" + account.id, "Start " + ref, "Runs " + binary + " as this account",
                           "play.fill", Action::startCLI, account.id);
        items.emplace_back("acct-term-" + account.id, "Open terminal as " + ref,
                           account.identity.value_or("Account"), "terminal", Action::openShell, account.id);
        std::vector<std::string> about;
        if (account.identity) {
            about.push_back(*account.identity);
        }
        if (account.alias) {
            about.push_back("shortcut " + *account.alias);
        }
        items.emplace_back("acct-" + account.id, ref, joined(about, " · "), "person", Action::showAccounts);
    }
    for (const Platform& platform : model.platforms()) {
        items.emplace_back(
            "plat-" + platform.manifest.name, "Add " + platform.manifest.displayName + " account",
            platform.manifest.primaryBinary(), "plus", Action::addAccount, platform.manifest.name);
    }
    for (const VarSet& set : model.varsets()) {
        std::vector<std::string> keys;
        // Four keys at most keep the subtitle short: a set with A to F shows A, B, C, D. Only keys
        // are taken, so no variable's value reaches the palette's text.
        for (std::size_t i = 0; i < set.vars.size() && i < 4; ++i) {
            keys.push_back(set.vars[i].key);
        }
        items.emplace_back("set-" + set.id, set.name, "Shared variables · " + joined(keys, ", "),
                           "list.bullet", Action::showVarSet, set.id);
    }
    // The word global takes the place of a path here, and unlike the folders below it gets no
    // terminal entry.
    items.emplace_back("folder-global", "All folders", "Defaults for every project", "globe",
                       Action::showFolder, "global");
    for (const std::string& path : model.folders()) {
        const std::string last = lastComponent(path);
        const std::string shown = LirmPaths::tilde(path);
        items.emplace_back("folder-" + path, last, shown, "folder", Action::showFolder, path);
        items.emplace_back("folder-term-" + path, "Open terminal in " + last, shown, "terminal",
                           Action::openShellInFolder, path);
    }
    items.emplace_back("act-add", "Add account", "Ctrl+N", "plus", Action::addAccount);
    items.emplace_back("act-scan", "Import .env files", "Move secrets into the keyring",
                       "doc.text.magnifyingglass", Action::showScan);
    items.emplace_back("act-agent", "Open an AI agent", "Claude Code, Codex, Gemini, opencode", "sparkles",
                       Action::showAgent);
    items.emplace_back("act-activity", "Activity", "Every run and change", "clock", Action::showActivity);
    // This title is fixed when the catalogue is built, which is why setServices() also rebuilds on
    // showTerminalsChanged.
    items.emplace_back("act-term", model.showTerminals() ? "Hide terminal" : "Show terminal", "Ctrl+J",
                       "terminal", Action::toggleTerminal);
    items.emplace_back("act-settings", "Settings", "Shims, MCP, appearance", "gearshape",
                       Action::showSettings);
    items.emplace_back("act-home", "Accounts", "Ctrl+1", "person.2", Action::showAccounts);
    return items;
}

} // namespace

PaletteModel::PaletteModel(QObject* parent)
    : QObject(parent), results_(new KeyedListModel({"itemId", "title", "subtitle", "symbol"}, this)) {}

void PaletteModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // The old model must let go first, or its changes would still trigger rebuilds. This also
    // drops the lambda connected below, because it has this object as its context.
    if (services_) {
        services_->model().disconnect(this);
    }
    services_ = services;
    if (services_) {
        AppModel& model = services_->model();
        // The loop needs signals of one member-pointer type; a signal with other parameters needs
        // its own connect.
        for (auto change :
             {&AppModel::accountsChanged, &AppModel::platformsChanged, &AppModel::varsetsChanged,
              &AppModel::foldersChanged, &AppModel::showTerminalsChanged}) {
            connect(&model, change, this, &PaletteModel::rebuild);
        }
        // close() resets the selection through setQuery(), but that returns early when the query
        // is already empty, so opening has to reset it as well.
        connect(&model, &AppModel::showPaletteChanged, this, [this] {
            if (services_ && services_->model().showPalette()) {
                setIndex(0);
            }
        });
    }
    rebuild();
    emit servicesChanged();
}

void PaletteModel::setQuery(const QString& query) {
    if (query == query_) {
        return;
    }
    query_ = query;
    // Ranking comes before queryChanged, so listeners read results that fit the new query.
    rerank();
    emit queryChanged();
    setIndex(0);
}

// Takes any value without a range check, and a rebuild that shortens the list leaves index_ as it
// was, so the bounds have to be tested where the index is used.
void PaletteModel::setIndex(int index) {
    if (index == index_) {
        return;
    }
    index_ = index;
    emit indexChanged();
}

void PaletteModel::rebuild() {
    catalogue_ = services_ ? buildCatalogue(services_->model()) : std::vector<PaletteItem>{};
    rerank();
}

void PaletteModel::rerank() {
    ranked_ = PaletteRanking::rank(catalogue_, query_.toStdString());
    std::vector<KeyedListModel::Row> rows;
    rows.reserve(ranked_.size());
    // Row n of the list is catalogue_[ranked_[n]]. The action and argument are not put in the row;
    // run() reads them from the item.
    for (std::size_t position : ranked_) {
        const PaletteItem& item = catalogue_[position];
        rows.push_back({QString::fromStdString(item.id), QString::fromStdString(item.title),
                        QString::fromStdString(item.subtitle), QString::fromStdString(item.icon)});
    }
    results_->update(std::move(rows));
}

void PaletteModel::move(int step) {
    const int count = static_cast<int>(ranked_.size());
    if (count == 0) {
        return;
    }
    // In C++ % keeps the sign, hence the added count: with 5 results, index 0 and step -1 give -1,
    // then 4, while index 4 and step 1 give 0.
    setIndex(((index_ + step) % count + count) % count);
}

void PaletteModel::runSelected() {
    // With no results the size is 0, so even the default index 0 is turned away here.
    if (index_ < 0 || index_ >= static_cast<int>(ranked_.size())) {
        return;
    }
    // A copy: closing ranks again, and the action may change the catalogue.
    const PaletteItem item = catalogue_[ranked_[static_cast<std::size_t>(index_)]];
    close();
    run(item);
}

void PaletteModel::runAt(int row) {
    setIndex(row);
    runSelected();
}

void PaletteModel::close() {
    if (services_) {
        services_->model().setShowPalette(false);
    }
    setQuery(QString());
}

void PaletteModel::run(const PaletteItem& item) {
    if (!services_) {
        return;
    }
    AppServices& hub = *services_;
    AppModel& model = hub.model();
    // Without a default, a compiler can warn about an Action that has no case here.
    switch (item.action) {
    case Action::startCLI:
        // The entry holds only the account's id, so the account is looked up again now; if it is
        // no longer found, nothing starts.
        if (const auto account = model.account(item.argument)) {
            LaunchOperations::startCLI(hub, *account);
        }
        break;
    case Action::openShell:
        if (const auto account = model.account(item.argument)) {
            LaunchOperations::openShell(hub, *account);
        }
        break;
    case Action::openShellInFolder:
        LaunchOperations::openShellInFolder(hub, item.argument);
        break;
    case Action::showAccounts:
        model.setRoute(Route::accounts());
        break;
    case Action::addAccount:
        emit addAccountRequested(QString::fromStdString(item.argument));
        break;
    case Action::showVarSet:
        model.setRoute(Route::varset(item.argument));
        break;
    case Action::showFolder:
        model.setRoute(Route::folder(item.argument));
        break;
    case Action::showScan:
        model.setRoute(Route::scan());
        break;
    case Action::showAgent:
        model.setRoute(Route::agent());
        break;
    case Action::showActivity:
        model.setRoute(Route::activity());
        break;
    case Action::toggleTerminal:
        // The entry is listed even without terminal tabs; the shared helper then does nothing.
        WindowActions::toggleTerminals(hub);
        break;
    case Action::showSettings:
        model.setRoute(Route::settings());
        break;
    }
}

} // namespace lirm
