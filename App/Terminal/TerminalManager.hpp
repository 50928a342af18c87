#pragma once
// The terminal tabs of the window: opens a tab and starts its script in a login, interactive
// zsh; knows which tab is selected (the newest on open, the last one left after closing the
// selected one); closes tabs, ending a process that still runs; and, when the setting
// "terminals.autoClose" is on (the default), closes a tab 3 s after its process exited with 0.
// Tabs that failed or were signalled stay open so their output can be read.
//
// The manager owns its tabs; a closed tab is deleted later. Main thread only.
#include "App/Terminal/TerminalTab.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class UserDefaults;

class TerminalManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<lirm::TerminalTab*> tabs READ qmlTabs NOTIFY tabsChanged)
    Q_PROPERTY(QString selectedID READ qmlSelectedID WRITE qmlSetSelectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(lirm::TerminalTab* selected READ selected NOTIFY selectedChanged)

public:
    static constexpr int autoCloseDelayMilliseconds = 3000;

    // Settings are read from `defaults`, or from UserDefaults::standard() when none is given.
    explicit TerminalManager(UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~TerminalManager() override;

    // Opens, selects and starts a tab running `script` through /bin/zsh -l -i -c with exactly
    // the environment given, TERM and COLORTERM set to "xterm-256color" and "truecolor", in
    // the application's own folder. A process that cannot start leaves the tab running.
    TerminalTab* open(std::string title, const std::string& script,
                      const std::map<std::string, std::string>& environment,
                      TerminalTab::ExitHook onExit = {});

    const std::vector<TerminalTab*>& tabs() const { return tabs_; }
    // The tab while it is still on the list; none once it was closed: a closed tab lingers
    // until its deferred deletion, and nothing more may be written into it by then.
    TerminalTab* stillOpen(const QPointer<TerminalTab>& tab) const;
    std::optional<QUuid> selectedID() const { return selectedID_; }
    void setSelectedID(std::optional<QUuid> id);
    // The tab named by selectedID, else the last tab; nullptr without tabs.
    TerminalTab* selected() const;

    // Ends the tab's process if it still runs (its onExit gets no code), removes the tab and
    // fixes the selection. Never calls onAllClosed.
    Q_INVOKABLE void close(lirm::TerminalTab* tab);

    // "terminals.autoClose": true when missing or not a Boolean.
    Q_INVOKABLE bool autoClose() const;

    // Called when an automatic close leaves no tab.
    std::function<void()> onAllClosed;

signals:
    void tabsChanged();
    void selectedIDChanged();
    void selectedChanged();

private:
    void finished(TerminalTab& tab, std::optional<std::int32_t> code);

    QList<TerminalTab*> qmlTabs() const;
    QString qmlSelectedID() const;
    void qmlSetSelectedID(const QString& id);

    UserDefaults* defaults_;
    std::vector<TerminalTab*> tabs_;
    std::optional<QUuid> selectedID_;
};

} // namespace lirm
