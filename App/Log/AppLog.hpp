#pragma once
// The application's log. Every part of the application writes through
// AppLog::write; each line goes to syslog and, in call order, to lirm.log in
// LirmPaths::logDirectory() (mode 0600 when new, moved to lirm.log.1 once it
// passes 2,000,000 bytes). Around the file it keeps what explains a run that
// ended badly: crash lines with a backtrace written straight from the signal
// handler, a line for an uncaught exception, the launch line, a heartbeat every
// 300 s and the marker <support>/running.pid, present from start() until
// stopped() and judged by the next start().
//
// Nothing here reports an error to its caller: a file that cannot be opened
// only loses the file lines (syslog still gets them) and is tried again at the
// next write.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lirm {

namespace AppLog {

// The lines of one log file, appended in order by one worker thread. AppLog
// keeps one for the application; tests make their own in a folder of theirs.
class Writer {
public:
    // Given each record's level and first line, escaped, on the worker before the
    // record reaches the file (the application's log mirrors it into syslog).
    using Mirror = std::function<void(std::string_view level, std::string_view line)>;

    // Files are <folder>/lirm.log and <folder>/lirm.log.1; nothing is opened yet.
    explicit Writer(std::filesystem::path folder, Mirror mirror = {});
    ~Writer(); // writes what is queued, then ends the worker
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // "<stamp> [<level>] <message>\n", the stamp taken now; returns at once.
    // The message is written as escapedLine() gives it, so one call is one line
    // whatever the text holds.
    void write(std::string_view level, std::string_view message);
    // One record of several lines: the first as write() gives it, each further
    // one on a line of its own without stamp or level. Every line is escaped.
    void writeLines(std::string_view level, const std::vector<std::string>& lines);
    // Waits until every line queued before it is in the file and the file is
    // synchronised to disk. Never call it from the worker.
    void flush();

    const std::filesystem::path& folder() const;
    std::filesystem::path file() const;

    // After each rotation the descriptor is made to refer to the fresh file
    // (dup2, so a signal handler using it never sees it closed). -1: none.
    void followRotations(int descriptor);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A quit signal being handled.
struct QuitSignal {
    int number = 0;         // SIGTERM, SIGINT or SIGHUP
    pid_t sender = 0;       // 0 when the kernel or a terminal sent it
    std::string senderName; // read when the signal arrived; empty when unknown
};

// What a quit is being handled for: nothing (the application's own menu), the
// desktop session ending, or a signal.
struct QuitEvent {
    bool sessionEnding = false;
    std::optional<QuitSignal> signal;
};

// "2026-03-01T09:15:02.123Z" for the current time.
std::string stampNow();

// The text as it may stand inside one log line: line feed, carriage return and
// tab as \n, \r and \t; the other C0 controls, DEL and every byte that is not
// part of valid UTF-8 as \xHH; the C1 controls and the line and paragraph
// separators (U+2028, U+2029) as \uHHHH. Everything else is kept, backslashes
// included.
std::string escapedLine(std::string_view text);

// Logs one line at "INFO", "WARN" or "ERROR", escaped as escapedLine() does, in
// the file and in syslog alike (both written by the log's worker). Any thread;
// never blocks on the file or on syslog.
void write(std::string_view level, std::string_view message);
void flush();
// From now on also copies each WARN and ERROR line to the descriptor, as
// "lirm-app: [<level>] <line>", on the log's worker; -1 stops it.
void echoWarnings(int descriptor);

// Once, at launch, on the main thread: SIGPIPE ignored, crash handlers, launch
// line, the verdict on the previous run, running.pid, heartbeat.
void start();
// Once, at a normal end: "Quit: <reason>", running.pid removed, flushed.
void stopped(std::string_view reason);

// Why the application is being asked to quit: with nothing being handled
// "from inside the app (menu or Ctrl+Q)"; the session ending "logout"; a
// signal from a process "asked by " and its name (or "pid <n>" when its name
// cannot be read); any other signal "signal <name>".
std::string quitReason(const QuitEvent& handling = {});

// Set by start() when the previous run ended without a clean quit and without
// an expected reason.
bool uncleanLastRun();

// The reason a missing clean quit of a run started at the stamp after the last
// "since " needs no alarm: "the computer restarted" or "Lirm was rebuilt or
// updated"; none when neither holds or the stamp does not parse.
std::optional<std::string> expectedStop(std::string_view previousStart);

// The log folder and file (fixed at the first use of the log).
std::filesystem::path directory();
std::filesystem::path file();

// Resident memory of this process in whole MiB, -1 when it cannot be read.
long residentMebibytes();

} // namespace AppLog

} // namespace lirm
