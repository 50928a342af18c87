/*
 * Runs pkcheck as a child process and turns the way it ended into an answer, while the calling
 * coroutine stays suspended. authenticate() picks the executable, builds the command line with
 * arguments() and awaits a shared answer that the start-failure, exit and time-out handlers can
 * each fill with a Finish. verdict() then maps that Finish to a result: a normal exit with code 0
 * grants, and the rest refuse with a message for the user.
 */
#include "App/Desktop/PolkitOwnerAuth.hpp"

#include "App/Approvals/ApprovalOneShot.hpp"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {

namespace {

const char* const notInstalled = "Lirm cannot ask for your password: pkcheck (polkit) is not installed.";
const char* const noAgent =
    "Lirm cannot ask for your password: no polkit authentication agent is running in this session.";

// How the child ended. exitCode counts only for `exited`; the other cases are judged by `how`
// alone.
struct Finish {
    enum class How { notStarted, exited, crashed, timedOut };
    How how = How::notStarted;
    int exitCode = 0;
    std::string detail; // the start error, or the first line pkcheck wrote to standard error
};

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    // stat() follows links, so a link to a regular file passes. The regular-file test keeps
    // directories out, because X_OK on a directory only means it may be searched.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string systemPkcheck() {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(folder) + "/pkcheck";
        if (isExecutableFile(path)) {
            return path;
        }
    }
    // An empty path fails isExecutableFile(), which is how authenticate() comes to answer
    // notInstalled.
    return {};
}

// "<pid>,<start time>,<uid>": a bare pid is documented as racy, because a pid
// can be reused; the start time (field 22 of /proc/self/stat) and the uid pin
// it to this very process.
std::string processSubject() {
    const std::string pid = std::to_string(::getpid());
    std::ifstream stat("/proc/self/stat");
    std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold spaces and parentheses: count from
    // the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return pid;
    }
    // The text after ")" begins with field 3, hence the start at 3. In "42 (a b) S 1 …", "S" is
    // field 3 and "1" is field 4, so the start time is the twentieth word.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            return pid + "," + field + "," + std::to_string(::getuid());
        }
    }
    return pid;
}

std::string firstLine(const QByteArray& bytes) {
    std::string text = QString::fromUtf8(bytes).trimmed().toStdString();
    // Trimming came first, so leading blank lines cannot make this empty. Without a line break
    // find() gives npos and substr() keeps the whole text.
    text = text.substr(0, text.find('\n'));
    if (text.size() > 200) {
        text = text.substr(0, 200) + "…";
    }
    return text;
}

// The exit code is read only after a normal exit; the first switch has already answered the other
// endings.
OwnerAuthResult verdict(const Finish& finish) {
    switch (finish.how) {
    case Finish::How::notStarted:
        return OwnerAuthResult::refused("Lirm cannot ask for your password: pkcheck could not be started (" +
                                        finish.detail + ").");
    case Finish::How::timedOut:
        return OwnerAuthResult::refused("Lirm stopped waiting for your password: no answer came in time.");
    case Finish::How::crashed:
        return OwnerAuthResult::refused("Lirm cannot ask for your password: pkcheck ended unexpectedly.");
    case Finish::How::exited:
        break;
    }
    switch (finish.exitCode) {
    case 0:
        return OwnerAuthResult::granted();
    case 1:
        return OwnerAuthResult::refused("Your password was not confirmed.");
    case 2:
        return OwnerAuthResult::refused(noAgent);
    case 3:
        return OwnerAuthResult::refused("The password dialog was dismissed.");
    default:
        break;
    }
    // Exit code 127 with the detail "no bus" reads "… pkcheck failed with exit code 127 (no
    // bus)."; without a detail the parentheses are left out.
    std::string text =
        "Lirm cannot ask for your password: pkcheck failed with exit code " + std::to_string(finish.exitCode);
    if (!finish.detail.empty()) {
        text += " (" + finish.detail + ")";
    }
    return OwnerAuthResult::refused(text + ".");
}

} // namespace

PolkitOwnerAuth::PolkitOwnerAuth(std::string program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

std::vector<std::string> PolkitOwnerAuth::arguments() {
    // The subject is worked out anew on each call. Without --allow-user-interaction pkcheck would
    // not let the agent ask, and would just report that authentication is needed.
    return {"--action-id", actionId, "--process", processSubject(), "--allow-user-interaction"};
}

QCoro::Task<OwnerAuthResult> PolkitOwnerAuth::authenticate(std::string reason) {
    // polkit shows its action's own message: it takes no free text from an
    // unprivileged caller.
    (void)reason;
    const std::string program = program_.empty() ? systemPkcheck() : program_;
    if (!isExecutableFile(program)) {
        co_return OwnerAuthResult::refused(notInstalled);
    }

    QStringList words;
    for (const auto& word : arguments()) {
        words << QString::fromStdString(word);
    }
    // Owned by the event loop from here on (deleteLater once it has ended), so
    // the answer may resume this coroutine from inside the process's signals.
    auto* process = new QProcess();
    process->setProgram(QString::fromStdString(program));
    process->setArguments(words);
    // Only standard error stays connected to a pipe, because the exit handler takes the detail
    // from it.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    // Shared by the coroutine and the handlers, since a handler can still run after the coroutine
    // has finished.
    auto answer = std::make_shared<ApprovalOneShot<Finish>>();
    QObject::connect(
        process, &QProcess::errorOccurred, process, [answer, process](QProcess::ProcessError error) {
            // A failed start is never followed by finished(), so it must be answered here. Other
            // errors are left alone: a crash also emits finished(), and answering is that
            // handler's job.
            if (error == QProcess::FailedToStart) {
                process->deleteLater();
                answer->resume(Finish{Finish::How::notStarted, 0, process->errorString().toStdString()});
            }
        });
    QObject::connect(
        process, &QProcess::finished, process, [answer, process](int exitCode, QProcess::ExitStatus status) {
            // Deletion waits for the event loop, so the process can still be read below.
            process->deleteLater();
            Finish finish{status == QProcess::CrashExit ? Finish::How::crashed : Finish::How::exited,
                          exitCode, firstLine(process->readAllStandardError())};
            answer->resume(std::move(finish));
        });
    // A child of the process, so the timer goes with it and cannot fire afterwards.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [answer, process] {
        // An agent that never answers must not hold the approval forever.
        answer->resume(Finish{Finish::How::timedOut, 0, {}});
        // The kill leads to finished(), whose handler schedules the deletion and resumes the
        // answer again; the time-out has to be put in before that.
        process->kill();
    });
    // QTimer takes milliseconds as an int. The cap of 24 days is 2,073,600,000, just below the int
    // maximum of 2,147,483,647; 25 days would overflow. A negative limit becomes 0.
    limit->start(static_cast<int>(std::clamp<long long>(limit_.count(), 0, 24LL * 24 * 3600 * 1000)));
    process->start();

    const Finish finish = co_await *answer;
    co_return verdict(finish);
}

} // namespace lirm
