/*
 * Writes the application's log through a queue: callers on any thread add records, and one worker
 * thread escapes them, mirrors the first line of each to syslog and appends them to a file that it
 * rotates by size. The crash handler cannot use the queue, so it writes to a descriptor opened
 * beforehand, which the worker points at the new file after a rotation. start() installs the
 * handlers, judges the previous run by its marker file and writes a new marker. stopped() removes
 * that marker, so one found at launch means that the last run did not quit cleanly.
 */
#include "App/Log/AppLog.hpp"

#include "BuildInfo.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#ifndef LIRM_BUILD_CONFIGURATION
#define LIRM_BUILD_CONFIGURATION "Release"
#endif

namespace lirm::AppLog {

namespace fs = std::filesystem;

namespace {

// In bytes, compared after a record has been written, so a file can exceed it by the last record.
constexpr off_t rotationSize = 2'000'000;

// Continues after a partial write and after an interrupting signal; any other error drops the
// rest. The signal handler calls this too, so it must keep to async-signal-safe calls: no
// allocation, no locks.
void writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// A new file gets exactly 0600 whatever the umask; an existing one keeps its mode.
int openForAppend(const fs::path& file) {
    // O_EXCL tells a new file from an existing one, so the mode is forced only on a file this call
    // created.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        return fd;
    }
    if (errno != EEXIST) {
        return -1;
    }
    // Without O_CREAT, a file that vanished since the first open gives -1 here; the next append
    // tries again.
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// A missing folder is made private (the lines may name the user's folders);
// an existing one is left as it is.
void makeLogFolder(const fs::path& folder) {
    // A failure is swallowed because logging must not throw into its callers; the open that
    // follows then fails and only the file lines are lost.
    try {
        if (!SecureFS::exists(folder)) {
            SecureFS::makeDirectory(folder, 0700);
        }
    } catch (...) {
    }
}

} // namespace

// ---- Writer ---------------------------------------------------------------

struct Writer::Impl {
    fs::path folder;
    Mirror mirror;
    // Guards tasks and stopping, the two things the worker waits on.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread worker;
    // Lets flush() recognise a call made on the worker itself.
    std::atomic<std::thread::id> workerId{};
    // The outside descriptor that rotate() points at each new file; -1 for none.
    std::atomic<int> follow{-1};
    int handle = -1; // touched only by the worker

    void run() {
        workerId.store(std::this_thread::get_id());
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> guard(lock);
                // The worker leaves only when stopping is set and the queue is empty, so records
                // queued before the destructor ran are still written.
                wake.wait(guard, [&] { return stopping || !tasks.empty(); });
                if (tasks.empty()) {
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Runs outside the lock, so callers can go on queueing during slow disk or syslog
            // work.
            task();
        }
    }

    void enqueue(std::function<void()> task) {
        bool idle = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            idle = tasks.empty();
            tasks.push_back(std::move(task));
        }
        // The worker sleeps only on an empty queue; a wake-up for every line would
        // cost each caller a system call while it is busy anyway.
        if (idle) {
            wake.notify_one();
        }
    }

    fs::path file() const { return folder / "lirm.log"; }

    // Called before each append, so a file that could not be opened is tried again with the next
    // record. An empty folder means that there is no log file at all.
    void openIfNeeded() {
        if (handle >= 0 || folder.empty()) {
            return;
        }
        makeLogFolder(folder);
        handle = openForAppend(file());
    }

    // Keeps one older file: the previous lirm.log.1 is dropped and the full file takes its name.
    void rotate() {
        ::close(handle);
        handle = -1;
        fs::path old = folder / "lirm.log.1";
        ::unlink(old.c_str());
        ::rename(file().c_str(), old.c_str());
        openIfNeeded();
        int descriptor = follow.load();
        if (descriptor >= 0 && handle >= 0) {
            // An open descriptor follows the file and not its name, so without this step crash
            // lines would land in lirm.log.1. dup3 swaps the file behind the same descriptor
            // number, and the signal handler need not learn of the rotation.
            int fresh = ::open(file().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fresh >= 0) {
                ::dup3(fresh, descriptor, O_CLOEXEC);
                ::close(fresh);
            }
        }
    }

    void append(const std::string& line) {
        openIfNeeded();
        if (handle < 0) {
            return;
        }
        writeAll(handle, line.data(), line.size());
        struct stat info {};
        // Checked after the write, so a record is not split over two files. With 1,999,990 bytes
        // in the file, a 50-byte record brings it to 2,000,040 and triggers the rotation; the next
        // record starts the new file.
        if (::fstat(handle, &info) == 0 && info.st_size > rotationSize) {
            rotate();
        }
    }
};

Writer::Writer(fs::path folder, Mirror mirror) : impl_(std::make_unique<Impl>()) {
    impl_->folder = std::move(folder);
    impl_->mirror = std::move(mirror);
    // Started last, because the worker reads the folder and the mirror without a lock. It holds a
    // plain pointer to Impl, which stays valid because the destructor joins the thread first.
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

Writer::~Writer() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->wake.notify_one();
    // Joining comes before the handle is closed, as the worker may still be writing queued records
    // to it.
    impl_->worker.join();
    if (impl_->handle >= 0) {
        ::close(impl_->handle);
    }
}

void Writer::write(std::string_view level, std::string_view message) {
    writeLines(level, {std::string(message)});
}

// The lines of one call form one record: the first carries the stamp and the level, the others
// follow bare on lines of their own. One task and one append keep records from other threads out
// of the middle.
void Writer::writeLines(std::string_view level, const std::vector<std::string>& lines) {
    // Only the stamp is taken here; escaping, the mirror and the file are the worker's,
    // so that a busy caller (the main thread) pays for little more than a copy.
    impl_->enqueue([impl = impl_.get(), stamp = stampNow(), level = std::string(level), lines] {
        std::string record = stamp;
        record += " [";
        record += level;
        record += "] ";
        for (size_t i = 0; i < lines.size(); ++i) {
            // Line breaks within the text are escaped here, so the raw ones in a record are only
            // those added below.
            std::string escaped = escapedLine(lines[i]);
            // Only the first line is mirrored, without the stamp; a long stack trace stays in the
            // file.
            if (i == 0 && impl->mirror) {
                impl->mirror(level, escaped);
            }
            if (i > 0) {
                record += '\n';
            }
            record += escaped;
        }
        record += '\n';
        impl->append(record);
    });
}

void Writer::flush() {
    // From the worker itself (a terminate handler on it) waiting would never end.
    if (impl_->workerId.load() == std::this_thread::get_id()) {
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Tasks run in order, so once this one runs, the records queued before it have been handled.
    // It refers to the promise on the caller's stack, which is why the caller has to wait for it
    // before returning.
    impl_->enqueue([impl = impl_.get(), &done] {
        if (impl->handle >= 0) {
            ::fsync(impl->handle);
        }
        done.set_value();
    });
    finished.wait();
}

const fs::path& Writer::folder() const {
    return impl_->folder;
}

fs::path Writer::file() const {
    return impl_->file();
}

// The descriptor stays the caller's: rotation changes the file behind it, but the writer does not
// close it.
void Writer::followRotations(int descriptor) {
    impl_->follow.store(descriptor);
}

// ---- the application's log -------------------------------------------------

namespace {

// Atomic, so that the signal handler can read it without a lock; -1 until the file is open.
std::atomic<int> crashFD{-1};
std::atomic<int> echoFD{-1};
std::atomic<bool> unclean{false};
std::atomic<bool> started{false};

void mirrorToSyslog(std::string_view level, std::string_view message) {
    // On the log's worker, like the syslog copy, so a slow terminal never holds up a caller.
    if (const int echo = echoFD.load(std::memory_order_relaxed); echo >= 0 && (level == "WARN" || level == "ERROR")) {
        std::string line = "lirm-app: [" + std::string(level) + "] " + std::string(message) + "\n";
        writeAll(echo, line.data(), line.size());
    }
    static std::once_flag opened;
    static const std::string ident(LirmPaths::bundleIdentifier());
    // openlog keeps the pointer and does not copy the text, so the name has to be static.
    std::call_once(opened, [] { ::openlog(ident.c_str(), LOG_PID, LOG_USER); });
    // syslog gets WARN and ERROR at the same priority. The message is passed as an argument with
    // its length, since it may contain "%" and a string_view need not end in a zero byte.
    int priority = (level == "ERROR" || level == "WARN") ? LOG_ERR : LOG_INFO;
    ::syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
}

// Never destroyed: threads may still write while the process exits.
Writer& shared() {
    static Writer* writer = [] {
        fs::path folder;
        try {
            folder = LirmPaths::logDirectory();
        } catch (...) {
            // No folder: file lines are dropped, syslog still gets them.
        }
        return new Writer(folder, mirrorToSyslog);
    }();
    return *writer;
}

// The texts of the crash lines, written as they are (no stamp, no level).
struct CrashText {
    const char* text;
    size_t length;
};

// Takes the length from the array type, less the terminating zero, so the handler need not measure
// it: "\n[CRASH] SIGFPE\n" is an array of 17 and gives 16. The leading line break sets the crash
// text apart from a log line that was cut off.
template <size_t N> constexpr CrashText crashLine(const char (&text)[N]) {
    return {text, N - 1};
}

CrashText crashText(int signal) {
    switch (signal) {
    case SIGABRT:
        return crashLine("\n[CRASH] SIGABRT (abort)\n");
    case SIGFPE:
        return crashLine("\n[CRASH] SIGFPE\n");
    case SIGBUS:
        return crashLine("\n[CRASH] SIGBUS (bad memory access)\n");
    case SIGSEGV:
        return crashLine("\n[CRASH] SIGSEGV (bad memory access)\n");
    case SIGILL:
        return crashLine("\n[CRASH] SIGILL (illegal instruction, often a trap of the language run time)\n");
    case SIGTRAP:
        return crashLine("\n[CRASH] SIGTRAP (run-time trap: an empty value forced open, an index out of "
                         "range or a fatal error)\n");
    default:
        return crashLine("\n[CRASH] signal\n");
    }
}

// SIGABRT is among them, so an uncaught exception leaves two traces: the record from onTerminate
// and then the lines the handler writes for the abort.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGTRAP, SIGFPE};

// Async-signal-safe only: the raw descriptor, write, backtrace into a fixed
// buffer (its library is loaded beforehand), signal and raise.
extern "C" void lirmSignalHandler(int signal) {
    // With no descriptor the handler writes nothing but still passes the signal on.
    int fd = crashFD.load(std::memory_order_relaxed);
    if (fd >= 0) {
        CrashText text = crashText(signal);
        writeAll(fd, text.text, text.length);
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
    }
    // The signal stays blocked until the handler returns, then ends the
    // process the way its default action demands.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::vector<std::string> callStackSymbols() {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    // The pointers and the texts share one allocated block, so a single free releases them all. If
    // that allocation fails the result is empty.
    char** symbols = ::backtrace_symbols(frames, count);
    std::vector<std::string> out;
    if (symbols) {
        for (int i = 0; i < count; ++i) {
            out.emplace_back(symbols[i]);
        }
        std::free(symbols);
    }
    return out;
}

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate() {
    // terminate can also be called without an exception, for example when a joinable thread is
    // destroyed; then no record is written.
    if (std::exception_ptr current = std::current_exception()) {
        std::string name = "unknown";
        if (std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            // If the type name cannot be demangled, the raw one is logged.
            name = (status == 0 && readable) ? readable : type->name();
            std::free(readable);
        }
        std::string reason;
        // Throwing it again is the way to reach what() from an exception_ptr; an exception not
        // derived from std::exception leaves the reason empty.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
        }
        // The reason may quote a request; only the frames get lines of their own.
        std::vector<std::string> lines{"Uncaught exception " + name + ": " + reason};
        for (std::string& frame : callStackSymbols()) {
            lines.push_back(std::move(frame));
        }
        shared().writeLines("ERROR", lines);
        // The record is only queued so far; without the flush the process could end before the
        // worker writes it.
        flush();
    }
    // The handler that was set before normally ends the process; abort() covers the case that
    // there is none or that it returns.
    if (previousTerminate) {
        previousTerminate();
    }
    std::abort();
}

void installCrashHandlers() {
    Writer& writer = shared();
    if (!writer.folder().empty()) {
        // The folder has to exist before the open, because the worker makes it only when the first
        // record arrives.
        makeLogFolder(writer.folder());
        crashFD.store(::open(writer.file().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        writer.followRotations(crashFD.load());
    }

    // backtrace() loads its unwinder on first use, which is not safe inside a
    // signal handler; load it now.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // A stack overflow leaves no stack for the handler; give the main thread a spare one.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = lirmSignalHandler;
    // SA_ONSTACK moves the handler to the spare stack; without it, a handler started after a stack
    // overflow would fault at once.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : crashSignals) {
        ::sigaction(signal, &action, nullptr);
    }

    previousTerminate = std::set_terminate(onTerminate);
}


// Also removes line breaks, such as the one that ends the marker file or the text of
// /proc/<pid>/comm.
std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string executablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string path(buffer, static_cast<size_t>(n));
    // A replaced executable shows as "<path> (deleted)"; the path names the new one.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

// The install prefix stands for the bundle: <prefix>/bin/lirm-app.
std::string bundlePath() {
    fs::path exe = executablePath();
    if (exe.empty()) {
        return "?";
    }
    // "/opt/lirm/bin/lirm-app" gives "/opt/lirm", while an executable outside a "bin" folder, such
    // as "/work/build/lirm-app", gives its own folder "/work/build".
    fs::path folder = exe.parent_path();
    if (folder.filename() == "bin") {
        folder = folder.parent_path();
    }
    return folder.string();
}

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS.mmmZ"; the exact form stampNow writes.
std::optional<long long> parseStamp(std::string_view text) {
    // The length is tested first, which keeps every fixed position used below inside the text.
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return std::nullopt;
    }
    // Accepts digits only, so a sign or a blank, which the usual number parsers let through,
    // refuses the stamp.
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
         minute = number(14, 2), second = number(17, 2), millis = number(20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millis) {
        return std::nullopt;
    }
    // Second 60 is let through for a leap second. The day is not checked against the month; timegm
    // carries a 31st of a 30-day month over into the next one.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    // timegm reads the fields as UTC, whatever the local time zone. "1970-01-02T00:00:01.500Z" is
    // 86,401 seconds and so gives 86,401,500.
    time_t seconds = ::timegm(&fields);
    return static_cast<long long>(seconds) * 1000 + *millis;
}

std::optional<long long> bootTimeMillis() {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        // The kernel gives the boot time here in whole seconds since the epoch; it is scaled to
        // milliseconds to compare with parseStamp.
        if (line.rfind("btime ", 0) == 0) {
            try {
                return std::stoll(line.substr(6)) * 1000;
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// executablePath() has already dropped the " (deleted)" mark, so after an update this is the time
// of the new file at the old path.
std::optional<long long> executableModifiedMillis() {
    std::string exe = executablePath();
    struct stat info {};
    if (exe.empty() || ::stat(exe.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

std::string launchLine() {
    // No build number exists besides the version: it shows as "?".
    return std::string("──── Launch pid ") + std::to_string(::getpid()) + " version " + BuildInfo::version +
           " (?) " + LIRM_BUILD_CONFIGURATION + " at " + bundlePath();
}

void judgePreviousRun(const fs::path& marker) {
    // No readable marker means a first run or a clean quit, and there is nothing to judge.
    std::optional<std::string> text = SecureFS::readText(marker, 64 * 1024);
    if (!text) {
        return;
    }
    std::string previous = trimmed(*text);
    if (std::optional<std::string> reason = expectedStop(previous)) {
        write("INFO",
              "The last run (" + previous + ") ended without a clean quit, as expected: " + *reason + ".");
    } else {
        write("WARN",
              "The last run (" + previous +
                  ") ended without a clean quit: killed, crashed or force-quit. See the lines above.");
        unclean.store(true);
    }
}

void writeMarker(const fs::path& support) {
    try {
        // The hub makes the support folder later; the first run's marker must not be lost.
        if (!SecureFS::exists(support)) {
            SecureFS::makeDirectory(support, 0700);
        }
        // The text has the form "pid 4242 since <stamp>"; expectedStop() looks for "since " and
        // parses what follows, so the two must change together.
        SecureFS::writePrivate("pid " + std::to_string(::getpid()) + " since " + stampNow() + "\n",
                               support / "running.pid", 0600);
    } catch (...) {
    }
}

void startHeartbeat() {
    std::thread([] {
        // Each wake-up is counted from the previous target and not from the end of the write, so
        // the interval does not drift. The detached thread runs until the process ends and relies
        // on the shared writer not being destroyed.
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        for (;;) {
            std::this_thread::sleep_until(next);
            write("INFO", "alive, memory " + std::to_string(residentMebibytes()) + " MB");
            next += std::chrono::seconds(300);
        }
    }).detach();
}

std::optional<fs::path> supportFolder() {
    try {
        return LirmPaths::support();
    } catch (...) {
        return std::nullopt;
    }
}

std::string signalName(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return std::to_string(number);
    }
}

} // namespace

// Makes any bytes fit on one line of valid UTF-8: control characters and malformed bytes become
// visible escapes, other text is copied unchanged. This keeps logged text from starting a line
// that looks like a record of its own.
std::string escapedLine(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto byteEscape = [&](unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    auto codePointEscape = [&](char32_t point) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += hex[(point >> shift) & 0xF];
        }
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            switch (lead) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (lead < 0x20 || lead == 0x7F) {
                    byteEscape(lead);
                } else {
                    out += static_cast<char>(lead);
                }
            }
            ++at;
            continue;
        }
        // The length and smallest value of a sequence by its lead byte; overlong
        // forms, surrogates and values past U+10FFFF are not UTF-8.
        size_t length = 0;
        char32_t point = 0, smallest = 0;
        // Lead bytes outside these ranges leave the length at 0 and are refused: 0x80 to 0xBF are
        // continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up lie
        // past U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1F, smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0F, smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07, smallest = 0x10000;
        }
        bool valid = length > 0 && at + length <= size;
        // Each further byte adds six bits. For E2 80 A8 the point goes from 0x2 to 0x80 to 0x2028,
        // which is valid but is escaped below as a line separator.
        for (size_t i = 1; valid && i < length; ++i) {
            const unsigned char next = bytes[at + i];
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // ED A0 80 has well-formed continuation bytes but yields 0xD800, a surrogate, so it is
        // refused here.
        valid = valid && point >= smallest && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
        if (!valid) {
            // One byte at a time, so the valid text after a bad byte survives.
            byteEscape(lead);
            ++at;
            continue;
        }
        // These are valid text, but some viewers act on them as control characters or line breaks.
        if ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029) {
            codePointEscape(point);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

// The width is fixed at 24 characters and the time is UTC, which parseStamp() relies on when it
// reads the marker back.
std::string stampNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields{};
    ::gmtime_r(&now.tv_sec, &fields);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  static_cast<int>(now.tv_nsec / 1'000'000));
    return text;
}

void write(std::string_view level, std::string_view message) {
    shared().write(level, message);
}

void flush() {
    shared().flush();
}

// A descriptor below 0 turns the echo off.
void echoWarnings(int descriptor) {
    echoFD.store(descriptor, std::memory_order_relaxed);
}

void start() {
    // The exchange lets a single caller through, even if two threads arrive together.
    if (started.exchange(true)) {
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Before everything else that is logged, so that a crash during the rest of the launch leaves
    // a trace too.
    installCrashHandlers();
    write("INFO", launchLine());
    std::optional<fs::path> support = supportFolder();
    if (support) {
        // The old marker has to be judged before writeMarker() replaces it with the one of this
        // run.
        judgePreviousRun(*support / "running.pid");
        writeMarker(*support);
    }
    startHeartbeat();
}

void stopped(std::string_view reason) {
    write("INFO", "Quit: " + std::string(reason));
    if (std::optional<fs::path> support = supportFolder()) {
        std::error_code ignored;
        fs::remove(*support / "running.pid", ignored);
    }
    // The shared writer is not destroyed at exit and so does not drain its queue; without the
    // flush the quit line could be lost.
    flush();
}

std::string quitReason(const QuitEvent& handling) {
    // The end of the session comes first, so it is the reason given even when a signal is recorded
    // as well.
    if (handling.sessionEnding) {
        return "logout";
    }
    if (!handling.signal) {
        return "from inside the app (menu or Ctrl+Q)";
    }
    const QuitSignal& signal = *handling.signal;
    if (signal.sender > 0) {
        std::string name = signal.senderName;
        // The name is looked up only if the event brought none. A sender that has already exited
        // has no /proc entry, and its pid is shown instead.
        if (name.empty()) {
            if (std::optional<std::string> comm =
                    SecureFS::readText("/proc/" + std::to_string(signal.sender) + "/comm", 4096)) {
                name = trimmed(*comm);
            }
        }
        return "asked by " + (name.empty() ? "pid " + std::to_string(signal.sender) : name);
    }
    return "signal " + signalName(signal.number);
}

// Stays false until start() has judged the previous run.
bool uncleanLastRun() {
    return unclean.load();
}

std::optional<std::string> expectedStop(std::string_view previousStart) {
    size_t at = previousStart.rfind("since ");
    // Skips the six characters of "since ": in "pid 4242 since <stamp>" the word is at 9 and the
    // stamp begins at 15. Without the word the whole text is tried as a stamp.
    std::string_view stamp = at == std::string_view::npos ? previousStart : previousStart.substr(at + 6);
    std::optional<long long> startedAt = parseStamp(stamp);
    if (!startedAt) {
        return std::nullopt;
    }
    // A boot later than the start of the last run means that the run ended with the machine. This
    // is tested before the executable, so it is the reason given when both apply.
    if (std::optional<long long> boot = bootTimeMillis(); boot && *boot > *startedAt) {
        return "the computer restarted";
    }
    if (std::optional<long long> modified = executableModifiedMillis(); modified && *modified > *startedAt) {
        return "Lirm was rebuilt or updated";
    }
    return std::nullopt;
}

// Empty when the log folder could not be determined.
fs::path directory() {
    return shared().folder();
}

fs::path file() {
    return shared().file();
}

long residentMebibytes() {
    std::ifstream in("/proc/self/statm");
    long long size = 0, resident = -1;
    if (!(in >> size >> resident) || resident < 0) {
        return -1;
    }
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        return -1;
    }
    // statm counts pages: 51,200 resident pages of 4,096 bytes are 209,715,200 bytes, and the
    // shift by 20 bits gives 200.
    return static_cast<long>((resident * page) >> 20);
}

} // namespace lirm::AppLog
