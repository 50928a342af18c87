/*
 * Tests the application log at two levels. The writer tests run in this process: they queue lines
 * on a writer over a temporary folder, call flush() so that the worker's output is on disk, and
 * read the file back. The probe tests need a process that really crashes or quits, so they start
 * this executable again in a home folder of its own, wait for it, and read the log and the marker
 * it left. An environment variable picks the stack overflow, which runs from a static initializer;
 * an argument picks the other probes.
 */
#include "App/Log/AppLog.hpp"

#include "App/Shell/ChildProcess.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// Started with LIRM_APPLOG_OVERFLOW=main or =thread, this runner is, before
// GoogleTest starts, a process that starts the log and then runs out of stack on
// that thread. Only a handler on an alternate stack can still write the crash
// line then; the thread sets up its own, as every thread must (the main
// thread's is the log's).
volatile int recursionEnd = -1;

// Uses up the stack by calling itself with no reachable end: depth counts up from 0 and
// recursionEnd is -1, so the two don't meet before the stack is gone. Each call holds at least 512
// bytes, so 8 MiB lasts for at most 16,384 calls.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == recursionEnd) {
        return frame[0];
    }
    // The addition after the call, with its volatile read, keeps each frame in use until the inner
    // call returns. A plain tail call could be turned into a loop, which would run on without
    // using more stack.
    return recurse(depth + 1) + frame[0];
}

void* overflowOnAThreadOfItsOwn(void*) {
    // Static, so the handler's stack is not part of the thread stack that recurse() exhausts. One
    // buffer is enough because a process runs this function on one thread only.
    static char spare[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = spare;
    alternate.ss_size = sizeof spare;
    ::sigaltstack(&alternate, nullptr);
    recurse(0);
    return nullptr;
}

// Without the variable this yields 0 and the tests go on as usual. With it the process does not
// come back from here: it dies of the overflow or leaves through _Exit.
const int overflowProbe = [] {
    const char* where = std::getenv("LIRM_APPLOG_OVERFLOW");
    if (!where) {
        return 0;
    }
    // A bounded stack, so the overflow comes soon even under "ulimit -s unlimited".
    rlimit limit{8 << 20, 8 << 20};
    ::setrlimit(RLIMIT_STACK, &limit);
    AppLog::start();
    if (std::string_view(where) == "main") {
        recurse(0);
    } else {
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes, 1 << 20);
        pthread_t thread;
        if (::pthread_create(&thread, &attributes, overflowOnAThreadOfItsOwn, nullptr) == 0) {
            ::pthread_join(thread, nullptr);
        }
    }
    // Reached when no overflow killed the process, for instance because the thread could not be
    // created. Exit status 2 is no death by signal, so the waiting test fails at its WIFSIGNALED
    // check.
    std::_Exit(2);
}();

mode_t modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

// Splits at newlines and drops them. A newline at the end opens no extra line, so "a\nb\n" gives
// two entries, and empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The stamp takes 24 characters and a space follows, so in a line that matches, the level's
// bracket stands at index 25. The substr(25) calls in the tests rest on that.
const std::regex linePrefix(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[(INFO|WARN|ERROR)\] )");

TEST(AppLogWriter, WritesStampedLinesInOrderIntoANewPrivateFile) {
    TempDir dir;
    AppLog::Writer writer(dir / "Logs");
    // Taken around the writes, the two stamps bound the stamp of each line. The bounds are
    // inclusive because a write can fall in the same millisecond as either of them.
    std::string before = AppLog::stampNow();
    writer.write("INFO", "first");
    writer.write("WARN", "second");
    writer.write("ERROR", "third line one\nthird line two");
    writer.flush();
    std::string after = AppLog::stampNow();

    fs::path file = dir / "Logs" / "lirm.log";
    EXPECT_EQ(writer.file(), file);
    EXPECT_EQ(modeOf(file), 0600u);
    std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 3u);
    const char* expected[] = {"[INFO] first", "[WARN] second", "[ERROR] third line one\\nthird line two"};
    for (int i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, linePrefix)) << lines[i];
        EXPECT_EQ(lines[i].substr(25), expected[i]);
        // Stamps of one format compare as text; each is taken at the call.
        std::string stamp = lines[i].substr(0, 24);
        EXPECT_LE(before, stamp);
        EXPECT_GE(after, stamp);
    }
}

// Text from a request (a method name, a path, an agent's name) must never start
// a line of its own that looks like the application's.
TEST(AppLogWriter, EveryMessageIsOneLineWithItsControlsEscaped) {
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"forged line", "status\n2026-03-01T09:15:02.123Z [INFO] Quit: clean quit",
         "status\\n2026-03-01T09:15:02.123Z [INFO] Quit: clean quit"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"other C0, NUL and DEL", std::string("bell\x07 esc\x1b[31m nul") + std::string(1, '\0') + "\x7f",
         "bell\\x07 esc\\x1b[31m nul\\x00\\x7f"},
        {"C1 controls", "next\xC2\x85line csi\xC2\x9B", "next\\u0085line csi\\u009b"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a\\u2028b\\u2029c"},
        {"invalid UTF-8 byte by byte", "bad\xFF\xC3 lone\x85 cut\xE2\x80",
         "bad\\xff\\xc3 lone\\x85 cut\\xe2\\x80"},
        {"overlong and surrogate forms", "\xC0\x8A\xED\xA0\x80", "\\xc0\\x8a\\xed\\xa0\\x80"},
        {"text kept", "päth ✓ 🔑 C:\\dir ──── \\n", "päth ✓ 🔑 C:\\dir ──── \\n"},
    };
    TempDir dir;
    AppLog::Writer writer(dir.path());
    for (const Case& c : cases) {
        writer.write("INFO", c.message);
    }
    writer.flush();
    std::vector<std::string> lines = linesOf(readFile(dir / "lirm.log"));
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i].substr(25), "[INFO] " + cases[i].written) << cases[i].name;
    }
}

TEST(AppLogWriter, ARecordOfSeveralLinesEscapesEachLine) {
    TempDir dir;
    AppLog::Writer writer(dir.path());
    // Three strings give three lines, whatever newlines they hold. Only the first gets a stamp and
    // a level; the other two start with their own text.
    writer.writeLines("ERROR", {"Uncaught exception E: asked for\nmore", "frame one", "frame\rtwo"});
    writer.flush();
    std::vector<std::string> lines = linesOf(readFile(dir / "lirm.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(25), "[ERROR] Uncaught exception E: asked for\\nmore");
    EXPECT_EQ(lines[1], "frame one");
    EXPECT_EQ(lines[2], "frame\\rtwo");
}

// The syslog copy is the worker's: a caller never waits for it, and it sees each
// record's first line escaped, in the order of the calls, before the file has it.
TEST(AppLogWriter, TheMirrorGetsEachRecordsFirstLineOnTheWorker) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> mirrored;
    std::set<std::thread::id> threads;
    // Both containers are declared before the writer and so outlive it. They need no lock: the
    // callback runs on one worker thread, and the test reads them only after flush().
    AppLog::Writer writer(dir.path(), [&](std::string_view level, std::string_view line) {
        mirrored.emplace_back(level, line);
        threads.insert(std::this_thread::get_id());
    });
    writer.write("INFO", "one\ttab");
    writer.writeLines("ERROR", {"Uncaught exception E: two", "frame"});
    writer.write("WARN", "three");
    writer.flush();
    EXPECT_EQ(mirrored,
              (std::vector<std::pair<std::string, std::string>>{
                  {"INFO", "one\\ttab"}, {"ERROR", "Uncaught exception E: two"}, {"WARN", "three"}}));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(linesOf(readFile(dir / "lirm.log")).size(), 4u);
}

TEST(AppLogWriter, AnExistingFileKeepsItsMode) {
    TempDir dir;
    test::writeFile(dir / "lirm.log", "old line\n");
    ::chmod((dir / "lirm.log").c_str(), 0640);
    AppLog::Writer writer(dir.path());
    writer.write("INFO", "appended");
    writer.flush();
    EXPECT_EQ(modeOf(dir / "lirm.log"), 0640u);
    std::vector<std::string> lines = linesOf(readFile(dir / "lirm.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old line");
    EXPECT_TRUE(lines[1].ends_with("[INFO] appended"));
}

// Each line of these is exactly 100,000 bytes: 24 stamp + " [INFO] " + text + "\n".
TEST(AppLogWriter, RotatesOnceTheFileIsPastTwoMillionBytes) {
    TempDir dir;
    test::writeFile(dir / "lirm.log.1", "an older rotation\n");
    AppLog::Writer writer(dir.path());
    writer.write("INFO", "opening");
    writer.flush();
    // A descriptor that must follow the rotation, as the crash handlers' does.
    int crash = ::open((dir / "lirm.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(crash, 0);
    writer.followRotations(crash);

    std::string opening = readFile(dir / "lirm.log");
    size_t size = opening.size();
    // 33 is what a line has besides its text: 24 for the stamp, 8 for the level with its two
    // spaces, and 1 for the newline.
    std::string filler(100'000 - 33, 'x');
    int written = 0;
    // Up to exactly 2,000,000 bytes: not yet past the size, no rotation.
    while (size + 100'000 <= 2'000'000) {
        writer.write("INFO", filler);
        size += 100'000;
        ++written;
    }
    // Fills the file to the limit exactly. The opening line has 40 bytes and the loop ran 19
    // times, so size is 1,900,040; that leaves 99,927 characters for the text and makes a line of
    // 99,960 bytes.
    std::string topUp(2'000'000 - size - 33, 'y');
    writer.write("INFO", topUp);
    writer.flush();
    ASSERT_EQ(fs::file_size(dir / "lirm.log"), 2'000'000u);
    EXPECT_EQ(readFile(dir / "lirm.log.1"), "an older rotation\n");

    // The line that takes it past is written whole, then the file moves aside.
    writer.write("WARN", "past the size");
    writer.flush();
    std::string rotated = readFile(dir / "lirm.log.1");
    EXPECT_EQ(rotated.size(), 2'000'000u + 46);
    EXPECT_TRUE(rotated.starts_with(opening));
    EXPECT_TRUE(rotated.ends_with("[WARN] past the size\n"));
    EXPECT_EQ(linesOf(rotated).size(), static_cast<size_t>(written + 3));
    // The new file is there right after the rotation, not only with the next line, so a descriptor
    // that follows rotations has a file to point to.
    EXPECT_EQ(fs::file_size(dir / "lirm.log"), 0u);
    EXPECT_EQ(modeOf(dir / "lirm.log"), 0600u);

    writer.write("INFO", "fresh start");
    writer.flush();
    // Written past the writer, through the descriptor opened before the rotation. If it still
    // pointed to the moved file, this line would end up in lirm.log.1.
    ASSERT_EQ(::write(crash, "crash line\n", 11), 11);
    ::close(crash);
    std::vector<std::string> fresh = linesOf(readFile(dir / "lirm.log"));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_TRUE(fresh[0].ends_with("[INFO] fresh start"));
    EXPECT_EQ(fresh[1], "crash line");
}

TEST(AppLogWriter, LinesFromManyThreadsNeverInterleave) {
    TempDir dir;
    AppLog::Writer writer(dir.path());
    // 2,400 lines of at most 351 bytes are 842,400 in total, below the rotation size, so all of
    // them are still in one file.
    constexpr int threads = 8, perThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&writer, t] {
            for (int n = 0; n < perThread; ++n) {
                writer.write("INFO", "thread " + std::to_string(t) + " line " + std::to_string(n) + " " +
                                         std::string(300, static_cast<char>('a' + t)));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    writer.flush();

    std::vector<std::string> lines = linesOf(readFile(dir / "lirm.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    // The next line number due from each thread. Threads may mix in any order, but the lines of
    // one thread must come in the order of its calls.
    std::vector<int> next(threads, 0);
    const std::regex whole(R"(^\S+ \[INFO\] thread (\d) line (\d+) ([a-h])+$)");
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line.substr(0, 80);
        int t = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[t]++) << "thread " << t << " out of order";
        EXPECT_EQ(line.back(), static_cast<char>('a' + t));
    }
}

TEST(AppLogWriter, AFolderThatCannotBeMadeDropsLinesAndIsTriedAgain) {
    TempDir dir;
    test::writeFile(dir / "blocked", "a file where the folder should be");
    // The folder's parent is a regular file, so Logs can't be created. The line is dropped, not
    // kept for later: once the obstacle is removed, only the second one turns up.
    AppLog::Writer writer(dir / "blocked" / "Logs");
    writer.write("INFO", "lost");
    writer.flush();
    fs::remove(dir / "blocked");
    writer.write("INFO", "kept");
    writer.flush();
    std::vector<std::string> lines = linesOf(readFile(dir / "blocked" / "Logs" / "lirm.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[INFO] kept"));
}

std::string stampOf(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &fields);
    return text;
}

long long bootTime() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("btime ", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return 0;
}

TEST(AppLog, ExpectedStopExplainsOnlyARestartOrARebuild) {
    auto now = std::chrono::system_clock::now();
    struct Case {
        std::string marker;
        std::optional<std::string> reason;
    };
    // The stamp after "since" decides. Times in the future lie after both the boot and the build,
    // so nothing explains the stop. Markers that can't be read, such as one with month 13 or
    // without milliseconds, give no reason either.
    std::vector<Case> cases = {
        // Before the boot and before the build: the restart wins.
        {"pid 12 since 2000-01-01T00:00:00.000Z", "the computer restarted"},
        {"pid 12 since " + stampOf(now + std::chrono::hours(24)), std::nullopt},
        {"pid 12 since " + stampOf(now + std::chrono::seconds(60)), std::nullopt},
        {"pid 12 since yesterday", std::nullopt},
        {"pid 12 since 2026-13-01T00:00:00.000Z", std::nullopt},
        {"pid 12 since 2026-03-01T09:15:02Z", std::nullopt},
        {"anything at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppLog::expectedStop(c.marker), c.reason) << c.marker;
    }

    // Started after the boot but before this executable was built.
    struct stat info {};
    ASSERT_EQ(::stat(test::selfExecutable().c_str(), &info), 0);
    long long boot = bootTime();
    // The chosen start, one second before the build time, has to lie after the boot. With a build
    // at 1000, a boot at 997 leaves 999 in between, while a boot at 998 or later is skipped.
    if (info.st_mtime - 2 <= boot) {
        GTEST_SKIP() << "the test executable is older than the last boot";
    }
    auto between = std::chrono::system_clock::from_time_t(info.st_mtime - 1);
    EXPECT_EQ(AppLog::expectedStop("pid 12 since " + stampOf(between)), "Lirm was rebuilt or updated");
}

TEST(AppLog, QuitReasonNamesWhoAsked) {
    pid_t gone = 4'194'304 - 7; // above any pid_max in use here
    // Signal 0 delivers nothing and only tests whether the process can be reached. The pid must be
    // unused, or a process name could be found for it instead of the bare number expected below.
    ASSERT_NE(::kill(gone, 0), 0);
    auto signalled = [](int number, pid_t sender, std::string name) {
        AppLog::QuitEvent event;
        event.signal = AppLog::QuitSignal{number, sender, std::move(name)};
        return AppLog::quitReason(event);
    };
    AppLog::QuitEvent sessionEnd;
    sessionEnd.sessionEnding = true;
    EXPECT_EQ(AppLog::quitReason(), "from inside the app (menu or Ctrl+Q)");
    EXPECT_EQ(AppLog::quitReason(sessionEnd), "logout");
    // The order of preference: a name given with the signal wins, even over the live pid beside
    // it; then the name of the process with that pid; then the bare pid; and with sender 0 only
    // the signal's name is left.
    EXPECT_EQ(signalled(SIGTERM, ::getpid(), ""), "asked by test_app");
    EXPECT_EQ(signalled(SIGHUP, ::getpid(), "systemd"), "asked by systemd");
    EXPECT_EQ(signalled(SIGTERM, gone, ""), "asked by pid " + std::to_string(gone));
    EXPECT_EQ(signalled(SIGINT, 0, ""), "signal SIGINT");
}

TEST(AppLog, ResidentMemoryIsReadFromProc) {
    long mebibytes = AppLog::residentMebibytes();
    EXPECT_GT(mebibytes, 0);
    EXPECT_LT(mebibytes, 4096);
}

// The crash paths, each in a process of its own started from this runner.
TEST(AppLogProbe, CrashesLeaveTheirLinesAndTheMarker) {
    struct Case {
        std::string kind;
        int signal;
        std::vector<std::string> inOrder;
    };
    // The crash line carries no stamp and starts right after a newline. For the uncaught exception
    // the ordinary error line comes first, as the abort follows from it.
    std::vector<Case> cases = {
        {"segv", SIGSEGV, {"\n[CRASH] SIGSEGV (bad memory access)\n"}},
        {"abort", SIGABRT, {"\n[CRASH] SIGABRT (abort)\n"}},
        {"uncaught",
         SIGABRT,
         {"[ERROR] Uncaught exception std::runtime_error: the probe's reason\n",
          "\n[CRASH] SIGABRT (abort)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        test::AppHome home{dir.path()};
        pid_t pid = test::spawnInHome(test::selfExecutable(), {"--applog-probe", c.kind}, home);
        std::optional<int> status = test::waitForExit(pid);
        ASSERT_TRUE(status);
        // The process must die of the signal itself: a handler that logged the crash and then
        // exited would fail here.
        ASSERT_TRUE(WIFSIGNALED(*status)) << test::readIfPresent(dir / "output.txt");
        EXPECT_EQ(WTERMSIG(*status), c.signal);

        std::string log = readFile(home.log());
        // Moves past each piece found, so the next one has to come later in the log. What remains
        // after the last piece is searched for the backtrace.
        size_t at = 0;
        for (const std::string& piece : c.inOrder) {
            size_t found = log.find(piece, at);
            ASSERT_NE(found, std::string::npos) << piece << "\nin:\n" << log;
            at = found + piece.size();
        }
        // The backtrace follows the crash line: frames of this executable.
        std::string rest = log.substr(at);
        EXPECT_NE(rest.find("test_app"), std::string::npos) << rest;
        EXPECT_TRUE(fs::exists(home.marker()));
    }
}

TEST(AppLogProbe, AStackOverflowIsLoggedFromTheAlternateStack) {
    for (const char* where : {"main", "thread"}) {
        SCOPED_TRACE(where);
        TempDir dir;
        test::AppHome home{dir.path()};
        pid_t pid = test::spawnInHome(test::selfExecutable(), {}, home, true,
                                      {std::string("LIRM_APPLOG_OVERFLOW=") + where});
        std::optional<int> status = test::waitForExit(pid);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status)) << test::readIfPresent(dir / "output.txt");
        EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
        std::string log = readFile(home.log());
        size_t crash = log.find("\n[CRASH] SIGSEGV (bad memory access)\n");
        ASSERT_NE(crash, std::string::npos) << log;
        EXPECT_NE(log.find("test_app", crash), std::string::npos) << log.substr(crash);
    }
}

TEST(AppLogProbe, FirstStartWritesTheMarkerAndACleanQuitRemovesIt) {
    TempDir dir;
    test::AppHome home{dir.path()};
    pid_t pid = test::spawnInHome(test::selfExecutable(), {"--applog-probe", "clean"}, home);
    std::optional<int> status = test::waitForExit(pid);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::string log = readFile(home.log());
    EXPECT_NE(log.find("[INFO] ──── Launch pid " + std::to_string(pid) + " version "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("The last run"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Quit: clean quit\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(home.marker()));
    EXPECT_EQ(modeOf(home.log()), 0600u);
}

TEST(AppLogProbe, TheNextStartJudgesALeftOverMarker) {
    struct Case {
        std::string marker;
        std::string line;
    };
    std::vector<Case> cases = {
        {"pid 77 since 2000-01-01T00:00:00.000Z",
         "[INFO] The last run (pid 77 since 2000-01-01T00:00:00.000Z) ended without a clean quit, as "
         "expected: "
         "the computer restarted.\n"},
        {"pid 77 since soon",
         "[WARN] The last run (pid 77 since soon) ended without a clean quit: killed, crashed or force-quit. "
         "See the lines above.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        TempDir dir;
        test::AppHome home{dir.path()};
        // The spaces and newlines around the marker must be gone in the log, which quotes it
        // directly between the brackets.
        test::writeFile(home.marker(), "  " + c.marker + "\n\n");
        pid_t pid = test::spawnInHome(test::selfExecutable(), {"--applog-probe", "clean"}, home);
        std::optional<int> status = test::waitForExit(pid);
        ASSERT_TRUE(status && WIFEXITED(*status));
        std::string log = readFile(home.log());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

} // namespace
} // namespace lirm
