/*
 * Keeps the list of terminal tabs and the selected id, and runs a script in a shell for a newly
 * opened tab. A tab's end comes back through its onFinished hook to finished(), which may start a
 * timer that leads to close(). Closed tabs leave the list at once but are deleted later from the
 * event loop, so the code holds tabs by QPointer across such gaps and treats the list as the
 * record of what is open. Signals go out after the list or selection has changed.
 */
#include "App/Terminal/TerminalManager.hpp"

#include "App/Log/AppLog.hpp"
#include "App/Log/UserDefaults.hpp"
#include "LirmCore/Support/ProcessWait.hpp"
#include "LirmCore/Support/Shell.hpp"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace lirm {

// The settings object is not owned and has to outlive the manager.
TerminalManager::TerminalManager(UserDefaults* defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {}

TerminalManager::~TerminalManager() {
    // The tabs go with the manager (as its children); their hooks must not reach back here.
    for (TerminalTab* tab : tabs_) {
        tab->onFinished = nullptr;
    }
}

bool TerminalManager::autoClose() const {
    const UserDefaults& store = defaults_ != nullptr ? *defaults_ : UserDefaults::standard();
    return store.getBool("terminals.autoClose", true);
}

TerminalTab* TerminalManager::open(std::string title, const std::string& script,
                                   const std::map<std::string, std::string>& environment,
                                   TerminalTab::ExitHook onExit) {
    auto* tab = new TerminalTab(std::move(title), this);
    tab->onExit = std::move(onExit);

    std::map<std::string, std::string> variables = environment;
    // Set after the copy, so these two replace values of the same name from the caller.
    variables["TERM"] = "xterm-256color";
    variables["COLORTERM"] = "truecolor";

    QPointer<TerminalManager> manager(this);
    tab->onFinished = [manager](TerminalTab& finishedTab, std::optional<std::int32_t> code) {
        if (manager) {
            manager->finished(finishedTab, code);
        }
    };

    // The tab is listed and selected before its process starts, so listeners can show it even when
    // the start fails.
    tabs_.push_back(tab);
    selectedID_ = tab->id();
    emit tabsChanged();
    emit selectedIDChanged();
    emit selectedChanged();

    const std::string quoted = "terminal \"" + tab->title() + "\"";
    AppLog::write("INFO", quoted + " started");
    try {
        // The script is one argument after -c, so it needs no quoting here.
        tab->view()->startProcess(Shell::loginShellPath, {"-l", "-i", "-c", script}, variables);
        AppLog::write("INFO", quoted + " pid " + std::to_string(tab->view()->processId()));
    } catch (const LaunchError& error) {
        AppLog::write("WARN", quoted + " could not start: " + error.reason());
    }
    return tab;
}

// An id that matches no tab is accepted; selected() then falls back to the last tab. Setting the
// current id again emits nothing.
void TerminalManager::setSelectedID(std::optional<QUuid> id) {
    if (id == selectedID_) {
        return;
    }
    selectedID_ = id;
    emit selectedIDChanged();
    emit selectedChanged();
}

TerminalTab* TerminalManager::selected() const {
    if (selectedID_) {
        auto found = std::find_if(tabs_.begin(), tabs_.end(),
                                  [this](const TerminalTab* tab) { return tab->id() == *selectedID_; });
        if (found != tabs_.end()) {
            return *found;
        }
    }
    return tabs_.empty() ? nullptr : tabs_.back();
}

void TerminalManager::close(TerminalTab* tab) {
    if (tab == nullptr) {
        return;
    }
    // The tab may be gone from the list already and still be handed in by a view.
    QPointer<TerminalTab> guard(tab);
    // Copied now, because the hooks run by finish() might delete the tab, and the id is needed to
    // the end.
    const QUuid id = tab->id();
    if (tab->running()) {
        tab->view()->terminate();
        // Without a code, finished() returns at once, so no automatic close is scheduled for this
        // tab.
        tab->finish(std::nullopt);
    }
    auto removed =
        std::remove_if(tabs_.begin(), tabs_.end(), [&id](const TerminalTab* t) { return t->id() == id; });
    // False when the tab had already left the list, for instance through a hook that closed it;
    // deletion and tabsChanged are then not repeated.
    const bool listed = removed != tabs_.end();
    tabs_.erase(removed, tabs_.end());
    if (guard && listed) {
        guard->onFinished = nullptr;
        // Deferred, since a caller further up the stack may still be using the tab.
        guard->deleteLater();
    }
    if (listed) {
        emit tabsChanged();
    }
    if (selectedID_ == id) {
        // With tabs A, B and C, closing the selected A selects C.
        setSelectedID(tabs_.empty() ? std::nullopt : std::optional<QUuid>(tabs_.back()->id()));
    } else if (listed) {
        emit selectedChanged(); // the fallback to the last tab may have moved
    }
}

void TerminalManager::finished(TerminalTab& tab, std::optional<std::int32_t> code) {
    // A missing code counts as not successful. The setting is read when the process ends, not when
    // the timer fires.
    if (!autoClose() || !code || *code != 0) {
        return;
    }
    QPointer<TerminalTab> weakTab(&tab);
    // Bound to the manager: a manager that is gone cancels the close with it.
    QTimer::singleShot(autoCloseDelayMilliseconds, this, [this, weakTab] {
        if (!weakTab) {
            return;
        }
        const QUuid id = weakTab->id();
        // The tab may have been closed by hand during the delay and not yet be deleted. Without
        // this check, onAllClosed could run after a manual close.
        if (std::none_of(tabs_.begin(), tabs_.end(), [&id](const TerminalTab* t) { return t->id() == id; })) {
            return;
        }
        close(weakTab.data());
        if (tabs_.empty() && onAllClosed) {
            onAllClosed();
        }
    });
}

QList<TerminalTab*> TerminalManager::qmlTabs() const {
    return QList<TerminalTab*>(tabs_.begin(), tabs_.end());
}

QString TerminalManager::qmlSelectedID() const {
    return selectedID_ ? selectedID_->toString(QUuid::WithoutBraces) : QString();
}

// An empty or malformed string parses to a null QUuid and clears the selection, the counterpart of
// the empty string that qmlSelectedID returns for none.
void TerminalManager::qmlSetSelectedID(const QString& id) {
    QUuid parsed(id);
    setSelectedID(parsed.isNull() ? std::nullopt : std::optional<QUuid>(parsed));
}

TerminalTab* TerminalManager::stillOpen(const QPointer<TerminalTab>& tab) const {
    if (!tab) {
        return nullptr;
    }
    // The QPointer stays set until the deferred deletion happens, so the list decides.
    return std::find(tabs_.begin(), tabs_.end(), tab.data()) != tabs_.end() ? tab.data() : nullptr;
}

} // namespace lirm
