#pragma once
// One terminal tab of the window: a terminal (TerminalEngine, the "view" a dock paints) with
// the process running in it, the delegate that hears the terminal's reports, and the hooks
// the opener and the manager hang on the process's end. A tab finishes once: with the exit
// code when the process exited, with none when a signal ended it or the tab was closed while
// it ran.
//
// Every line the application itself writes into a tab goes through writeBanner. Tabs are
// deleted once closed (deleteLater); anything that may outlive one holds it in a QPointer.
// Main thread only.
#include "App/Terminal/TerminalEngine.hpp"
#include "App/Terminal/TerminalScreenItem.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class TerminalTab;

// Hears the terminal's reports for its tab: the process's end finishes the tab (while the tab
// exists), and a bell in the styles with sound beeps. Every other report is ignored.
class LirmTerminalDelegate : public QObject {
    Q_OBJECT

public:
    explicit LirmTerminalDelegate(QObject* parent = nullptr);

    // Held weakly; absent at creation.
    QPointer<TerminalTab> tab;
    // The system beep; replaceable so the bell can be heard in tests.
    std::function<void()> beep;

    void processTerminated(std::optional<std::int32_t> exitCode);
    void bell(TerminalEngine::BellStyle style);
};

class TerminalTab : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ qmlId CONSTANT)
    Q_PROPERTY(QString title READ qmlTitle NOTIFY titleChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QVariant exitCode READ qmlExitCode NOTIFY exitCodeChanged)
    Q_PROPERTY(lirm::TerminalEngine* view READ view CONSTANT)
    Q_PROPERTY(lirm::TerminalScreenItem* screen READ screen CONSTANT)

public:
    using ExitHook = std::function<void(std::optional<std::int32_t>)>;
    using FinishedHook = std::function<void(TerminalTab&, std::optional<std::int32_t>)>;

    // The tab with its terminal and its delegate; nothing runs yet.
    explicit TerminalTab(std::string title, QObject* parent = nullptr);

    QUuid id() const { return id_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // From creation until finish.
    bool running() const { return running_; }
    // Absent while running, after a signal and after a close while running.
    std::optional<std::int32_t> exitCode() const { return exitCode_; }
    TerminalEngine* view() const { return view_; }
    LirmTerminalDelegate* delegate() const { return delegate_; }
    // The item that paints the terminal and takes its input: made on first use, then the
    // same one for the tab's whole life (views re-parent it, never own it).
    TerminalScreenItem* screen() const;

    // The opener's hook, called once when the process ends (or the tab is closed while it runs).
    ExitHook onExit;
    // The manager's hook, called once right after onExit.
    FinishedHook onFinished;

    using LaterExitHook = std::function<void(std::optional<std::int32_t>, QPointer<TerminalTab>)>;
    // Sets onExit so that `finish` runs as a task of its own on the main loop, after the
    // tab's end has run its course (a tab closed meanwhile is off the list by then, so its
    // pointer is empty and nothing more is written into it), and only while `owner` lives.
    void onExitLater(QPointer<QObject> owner, LaterExitHook finish);

    // Ends the running state once: logs the end, then calls onExit and onFinished. Later calls
    // do nothing.
    void finish(std::optional<std::int32_t> code);

    // Writes one line of the application's own into the terminal: a fresh line, the bold cyan
    // tag "[lirm]", one space, the text (each "\n" as "\r\n") and "\r\n".
    void writeBanner(std::string_view text);
    // The bytes writeBanner feeds to the terminal.
    static std::string bannerLine(std::string_view text);

signals:
    void titleChanged();
    void runningChanged();
    void exitCodeChanged();

private:
    QString qmlId() const;
    QString qmlTitle() const;
    QVariant qmlExitCode() const;

    QUuid id_;
    std::string title_;
    bool running_ = true;
    std::optional<std::int32_t> exitCode_;
    TerminalEngine* view_ = nullptr;
    LirmTerminalDelegate* delegate_ = nullptr;
    mutable TerminalScreenItem* screen_ = nullptr;
};

} // namespace lirm
