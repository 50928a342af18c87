#pragma once
// The child of one terminal: a process started on a fresh pseudo-terminal as the leader of a
// session of its own (so the terminal is its controlling terminal and everything it starts
// can be found again), read and written without ever blocking the main loop, and reaped
// through a pidfd (no SIGCHLD handler; a timer polls where the kernel has no pidfd).
//
// Every descriptor of the application other than the terminal itself is closed in the child,
// and the application's descriptors for the terminal and the pidfd are close-on-exec, so no
// other child inherits them either. The child starts with an empty signal mask and every
// signal at its default action.
//
// The end is reported once, after the output the child wrote before it ended. Main thread
// only.
#include "App/Terminal/TerminalExit.hpp"
#include "LirmCore/Support/ProcessWait.hpp"

#include <QByteArray>
#include <QObject>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace lirm {

class TerminalProcess : public QObject {
    Q_OBJECT

public:
    // How long a terminated session gets between the hang-up and SIGKILL.
    static constexpr int killGraceMilliseconds = 3000;

    explicit TerminalProcess(QObject* parent = nullptr);
    // A child still running then is killed with its whole session (nothing waits for it).
    ~TerminalProcess() override;
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    using Environment = std::map<std::string, std::string>;

    // Starts the executable (a path, no PATH search) with exactly the environment given, on a
    // terminal of rows × columns, in the folder cwd or the
    // application's own. Once only. Throws LaunchError when nothing could start; a program
    // that cannot be executed instead prints "Cannot start <executable>: <reason>" into the
    // terminal and ends with 127.
    void start(const std::string& executable, const std::vector<std::string>& arguments,
               const Environment& environment, const std::optional<std::string>& cwd, int rows, int columns);

    // The child's process id (also its process group and session id); 0 before start.
    pid_t pid() const { return pid_; }
    // Started and its end not yet reported.
    bool running() const { return pid_ > 0 && !reported_; }
    // Nothing left to do: the end is reported and a terminated session has had its SIGKILL.
    bool settled() const { return !running() && (!terminating_ || killDone_); }

    // Bytes for the child to read, as if typed. Written as the terminal accepts them; bytes
    // given after the end are dropped.
    void write(const QByteArray& bytes);
    void resize(int rows, int columns);

    // Ends the child's whole session as a closing terminal does: SIGHUP, SIGTERM and SIGCONT
    // to every process group of the session now, SIGKILL to what is left of it after
    // killGraceMilliseconds. Background jobs of the shell are in the session, so they end too.
    void terminate();

    // For an owner that goes away while the child still runs: terminate(), then the object
    // deletes itself once the child has been reaped and the session's grace has passed.
    void abandon();

signals:
    void output(const QByteArray& bytes);
    // Once, after the output written before the end.
    void finished(lirm::TerminalExit exit);

private:
    void readAvailable(bool drain);
    void flushInput();
    void childEnded();
    void tryReap();
    void report();
    void killRemaining();
    void maybeDeleteAbandoned();
    void signalSession(int signal) const;
    void closeTerminal();

    pid_t pid_ = 0;
    unsigned long long startTime_ = 0;
    int master_ = -1;
    int pidfd_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QSocketNotifier* exitNotifier_ = nullptr;
    QTimer* reapPoll_ = nullptr;
    QTimer* tailWait_ = nullptr;
    QByteArray pendingInput_;
    std::optional<TerminalExit> exit_;
    bool endOfOutput_ = false;
    bool reported_ = false;
    bool terminating_ = false;
    bool killDone_ = false;
    bool abandoned_ = false;
};

} // namespace lirm
