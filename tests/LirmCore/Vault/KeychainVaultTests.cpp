// The keyring vault against the real Secret Service. The suite runs inside
// scripts/with-keyring (a private D-Bus session with an unlocked gnome-keyring);
// every test uses a service name of its own, so no real item is ever touched.
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lirm;

namespace {

// Run as a child with LIRM_VAULT_TEST_PROBE=<service> before GoogleTest starts:
// one read in a process whose bus address was chosen by the parent. Prints the
// error text; the exit code says what the read did.
enum ProbeExit { probeThrewVaultError = 10, probeAnswered = 11, probeThrewOther = 12 };
// The initializer of this namespace-scope constant runs before main, so a child with the variable
// set does its read and exits without running a test. Without the variable it yields 0 and the
// test program starts as usual.
const int probeRan = [] {
    const char* service = std::getenv("LIRM_VAULT_TEST_PROBE");
    if (!service) {
        return 0;
    }
    int code = probeThrewOther;
    try {
        // A missing item and a stored value both count as an answer, told apart by the printed
        // text. What matters to the parent is that an unreachable keyring ends in the VaultError
        // branch.
        const auto value = KeychainVault(service).read("cred:probe");
        std::fputs(value ? "answered a value" : "answered absent", stdout);
        code = probeAnswered;
    } catch (const VaultError& error) {
        std::fputs(error.what(), stdout);
        code = probeThrewVaultError;
    } catch (const std::exception& error) {
        std::fputs(error.what(), stdout);
    }
    // _exit does not flush stdio, so without this the parent would read an empty pipe.
    std::fflush(stdout);
    _exit(code);
}();

struct RunResult {
    // Stays -1 when the pipes could not be made, a value that no finished child can report.
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program found on PATH with the given standard input and extra
// environment entries ("NAME=value"); standard error is merged into the output.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& extraEnv = {}) {
    int in[2];
    int out[2];
    // With close-on-exec the child's copies of all four pipe ends vanish at exec, while the copies
    // made by dup2 stay open. Otherwise the child would hold the writing end of its own input and
    // never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    // Everything the child needs is built before the fork: the process has
    // threads, so the child may only call async-signal-safe functions.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        // An inherited entry is left out when an extra one has the same name, the text before the
        // first '='. The child so sees a single DBUS_SESSION_BUS_ADDRESS, the one chosen by the
        // caller.
        for (const auto& extra : extraEnv) {
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        }
        if (!replaced) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& entry : environment) {
        // The pointers refer into the strings of environment, so that vector must not change from
        // here until the child has started.
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    static const char cannotStart[] = "cannot start the program";

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvpe(args[0], args.data(), envp.data());
        (void)!::write(2, cannotStart, sizeof cannotStart - 1);
        // 127 is the shell's code for a command that could not be started. _exit keeps the child
        // from running the parent's exit handlers and from flushing its buffered output a second
        // time.
        _exit(127);
    }
    close(in[0]);
    // The parent must give up its writing end, or the read loop below would never reach the end of
    // the output.
    close(out[1]);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "could not feed " << argv[0];
    }
    // Closing marks the end of the input. Programs such as secret-tool store read their secret up
    // to that point and would otherwise wait.
    close(in[1]);
    RunResult result;
    char buffer[4096];
    // Reads until 0, which comes once every holder of the writing end has closed it. An
    // interrupted read is tried again, and another error ends the loop with what has arrived so
    // far.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as a shell would do it, for example 128 + 15 = 143 for
    // SIGTERM.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The path of this test program, which some tests start again with a variable set so that one of
// the initializers takes over. readlink adds no terminating NUL, so the length it returns is used;
// a failure gives an empty string.
std::string selfExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The process id behind a bus name of this process's session, 0 when none owns it.
guint32 ownerOf(GDBusConnection* bus, const char* name) {
    GError* error = nullptr;
    // The question goes to the bus itself and not to the named service, so asking does not start
    // that service. A failed call, for whatever cause, is also reported as 0.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

// Polls without asking the name itself anything, which would start a daemon.
bool waitForOwner(GDBusConnection* bus, bool owned) {
    // 400 tries with pauses of 25 ms make about ten seconds, plus the time of the calls. The same
    // loop serves both directions: owned true waits for a daemon to appear, false for it to leave.
    for (int i = 0; i < 400; ++i) {
        if ((ownerOf(bus, "org.freedesktop.secrets") != 0) == owned) {
            return true;
        }
        usleep(25'000);
    }
    return false;
}

// One round trip to whoever owns the keyring's name: every signal it sent
// before has then reached this process's filters.
bool pingKeyring(GDBusConnection* bus) {
    // The no-auto-start flag matters: without it a ping after the daemon has gone could make the
    // bus start another one. Any failure gives false, without a test failure, as this also runs in
    // children where no test is active.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (reply) {
        g_variant_unref(reply);
    }
    return reply != nullptr;
}

// Starts the stand-in Secret Service of tests/fixtures/keyring announcing what
// it is told to (none, items, all) and waits until it owns the name; 0 when it
// did not come up.
pid_t startStandIn(GDBusConnection* bus, const std::string& signals) {
    const std::string program = LIRM_STAND_IN_SECRET_SERVICE;
    const std::string option = "--signals=" + signals;
    // The argument list is complete before the fork, so the child has nothing left to do but
    // execv. It inherits the environment and with it the address of the session bus.
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    // Owning the name is the sign that the service is ready. A pid alone would only show that the
    // fork worked, not that the program started.
    if (pid < 0 || !waitForOwner(bus, true)) {
        return 0;
    }
    return pid;
}

void stopStandIn(GDBusConnection* bus, pid_t pid) {
    ::kill(pid, SIGTERM);
    // Reaps the child, then waits until the bus has dropped the name, so that whatever comes next
    // finds the name free.
    waitpid(pid, nullptr, 0);
    waitForOwner(bus, false);
}

// Run as a child with LIRM_VAULT_TEST_RESTART=<service> inside a private
// session of its own (so no other test loses its keyring): one vault object used
// before and after the session's keyring daemon is replaced by a new one, as
// when the desktop's keyring restarts under a running application.
const int restartRan = [] {
    const char* service = std::getenv("LIRM_VAULT_TEST_RESTART");
    if (!service) {
        return 0;
    }
    // Does not return: it prints the step and ends the process with _exit. The code after a call
    // may therefore rely on the failed condition, such as a ticket that is present.
    auto failed = [](const std::string& step) {
        std::fputs(step.c_str(), stdout);
        std::fflush(stdout);
        _exit(1);
    };
    KeychainVault vault(service);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Two levels of absence: the outer optional is empty when the keyring's signals cannot vouch
    // for the cache without a call, and the pointer inside may be null. Both are checked before
    // use.
    std::optional<std::shared_ptr<const VaultConfirmation>> ticket;
    try {
        vault.write("cred:before", "before");
        // Brings in the signals of the write just made. If they arrived after the read below, they
        // would empty the cache that the ticket is meant to confirm.
        pingKeyring(bus);
        if (vault.read("cred:before") != "before") {
            failed("read back something else before the restart");
        }
        ticket = vault.confirmKeptAtOnce();
        if (!ticket || !*ticket || !vault.readKept({"cred:before"}, ticket->get())) {
            failed("the keyring's signals did not vouch for the value before the restart");
        }
    } catch (const std::exception& error) {
        failed(std::string("before the restart: ") + error.what());
    }

    // The daemon is not a child of this process, so its pid is asked from the bus, and its end is
    // seen by the name losing its owner instead of by waitpid.
    const guint32 old = bus ? ownerOf(bus, "org.freedesktop.secrets") : 0;
    if (old == 0 || ::kill(static_cast<pid_t>(old), SIGTERM) != 0 || !waitForOwner(bus, false)) {
        failed("could not stop the keyring daemon");
    }
    // The daemon's leaving has been heard by now (the bus said so before it
    // answered the wait's last question).
    if (vault.keepsAny() || vault.readKept({"cred:before"}, ticket->get())) {
        failed("a value was still kept once the keyring daemon had gone");
    }
    // The new daemon gets an empty directory for its data and configuration, so it cannot load the
    // keyring file of the old one. The password is random and passed on standard input.
    lirm::test::TempDir keyring;
    const RunResult started = run(
        {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, Hashing::randomHex(16),
        {"XDG_DATA_HOME=" + keyring.path().string(), "XDG_CONFIG_HOME=" + keyring.path().string()});
    if (started.exitCode != 0 || !waitForOwner(bus, true)) {
        failed("could not start a new keyring daemon: " + started.output);
    }

    // This text doubles as the mark of success: the exit code below compares against it, and the
    // parent test searches the output for it. A change here has to be made in all three places.
    std::string outcome = "read and wrote after the restart";
    try {
        // The new keyring is empty: absent, not an error of the old connection.
        if (vault.read("cred:before")) {
            outcome = "found an item of the old keyring";
        }
        vault.write("cred:after", "after");
        if (vault.read("cred:after") != "after") {
            outcome = "read back something else after the restart";
        }
        vault.remove("cred:after");
    } catch (const std::exception& error) {
        outcome = std::string("after the restart: ") + error.what();
    }
    // The name must be free before the next service can take it, so the second daemon is stopped
    // and its departure awaited.
    if (const guint32 fresh = ownerOf(bus, "org.freedesktop.secrets")) {
        ::kill(static_cast<pid_t>(fresh), SIGTERM);
        waitForOwner(bus, false);
    }

    // What the first daemons announced proves nothing for the next one.
    if (const pid_t silent = startStandIn(bus, "none")) {
        try {
            vault.write("cred:silent", "silent");
            pingKeyring(bus);
            if (vault.read("cred:silent") != "silent") {
                outcome = "read back something else from a silent keyring";
            } else if (vault.confirmKeptAtOnce()) {
                outcome = "a silent keyring that replaced an announcing one was taken at its signals' word";
            } else if (!vault.readKept({"cred:silent"}, vault.confirmKept().get())) {
                outcome = "a silent keyring's kept value was not confirmed";
            }
        } catch (const std::exception& error) {
            outcome = std::string("with a silent keyring: ") + error.what();
        }
        stopStandIn(bus, silent);
    } else {
        outcome = "the stand-in keyring did not start";
    }
    std::fputs(outcome.c_str(), stdout);
    std::fflush(stdout);
    _exit(outcome == "read and wrote after the restart" ? 0 : 1);
}();

// Frees the list together with the reference held on each item, so a test can drop the result of a
// search at the end of its scope.
struct ItemsFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// Every item with these two attributes, as another program would see them.
Items findItems(const std::string& service, const std::string& key) {
    GError* error = nullptr;
    // The table has no functions to free its keys and values, so it only borrows the strings,
    // which must outlive the search. That holds here because the search finishes before this
    // function returns.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(key.c_str()));
    SecretService* keyring = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // SECRET_SEARCH_ALL is needed to see duplicates; without it the search stops at one match and
    // the tests that count items could not fail. No schema is given, so the two attributes alone
    // decide.
    GList* items =
        keyring ? secret_service_search_sync(keyring, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error)
                : nullptr;
    if (keyring) {
        g_object_unref(keyring);
    }
    g_hash_table_unref(attributes);
    // An empty list is a null pointer, the same as after a failure, so an error is recorded as a
    // test failure to keep it from passing as "no items".
    if (error) {
        ADD_FAILURE() << "search: " << error->message;
        g_error_free(error);
    }
    return Items(items);
}

// Reads the label of the first item only, and gives an empty text for an empty list.
std::string labelOf(GList* items) {
    if (!items) {
        return {};
    }
    gchar* label = secret_item_get_label(static_cast<SecretItem*>(items->data));
    std::string text = label ? label : "";
    g_free(label);
    return text;
}

class KeychainVaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* skip = std::getenv("LIRM_SKIP_KEYRING_TESTS");
        // Skipping has to be asked for with the value 1. A missing session bus is a failure
        // instead, so that a run outside the wrapper script does not pass without having tested
        // anything.
        if (skip && std::string(skip) == "1") {
            GTEST_SKIP() << "LIRM_SKIP_KEYRING_TESTS=1: keyring tests skipped";
        }
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) {
            FAIL() << "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset), so there is no Secret "
                      "Service to test the keyring vault against. Run the suite under "
                      "scripts/with-keyring, or set LIRM_SKIP_KEYRING_TESTS=1 to skip these tests.";
        }
    }

    // Removes every key handed out by key(), whether or not the test wrote it, which works because
    // removing an absent key is no error. A VaultError is swallowed here so that cleaning up does
    // not hide the result of the test itself.
    void TearDown() override {
        for (const auto& key : used_) {
            try {
                vault_.remove(key);
            } catch (const VaultError&) {
            }
        }
    }

    // A key of this test; removed again at the end.
    std::string key(const std::string& name) {
        used_.push_back(name);
        return name;
    }

    lirm::test::IsolatedHome home_;
    // Must stay declared before vault_, whose initializer uses it; members are built in the order
    // of declaration. The random part gives each test object a service name of its own, so tests
    // cannot see each other's items.
    const std::string service_ = "dev.lirm.Lirm.test." + Hashing::randomHex(8);
    KeychainVault vault_{service_};
    std::vector<std::string> used_;
};

TEST_F(KeychainVaultTest, DefaultServiceIsTheApplicationsOwn) {
    EXPECT_EQ(KeychainVault().service(), "dev.lirm.Lirm.secrets");
    EXPECT_EQ(vault_.service(), service_);
}

TEST_F(KeychainVaultTest, StoresReadsOverwritesAndDeletes) {
    const std::string k = key("cred:" + Hashing::uuid());
    EXPECT_EQ(vault_.read(k), std::nullopt);
    EXPECT_NO_THROW(vault_.remove(k)); // never written

    vault_.write(k, "first");
    EXPECT_EQ(vault_.read(k), "first");
    vault_.write(k, "second");
    EXPECT_EQ(vault_.read(k), "second");

    // Looks past the vault at the keyring itself, since a read through the vault would look the
    // same with two items stored.
    const Items items = findItems(service_, k);
    EXPECT_EQ(g_list_length(items.get()), 1u) << "two writes of one key must leave one item";
    EXPECT_EQ(labelOf(items.get()), "lirm: " + k);

    // Another service holds nothing under the same key.
    EXPECT_EQ(KeychainVault(service_ + ".other").read(k), std::nullopt);

    vault_.remove(k);
    EXPECT_EQ(vault_.read(k), std::nullopt);
    EXPECT_EQ(g_list_length(findItems(service_, k).get()), 0u);
    EXPECT_NO_THROW(vault_.remove(k)); // already gone
}

TEST_F(KeychainVaultTest, ValuesComeBackByteForByte) {
    // The empty value must come back as present and empty, not as absent. The long one has 65536 +
    // 3 bytes, with an ending that would show a cut. The last is the letter e followed by U+0301,
    // which must not be merged into a single character.
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"non-ASCII", "päss wörd ✓ 秘密 🔑"},
        {"empty", ""},
        {"line breaks and edge blanks", "  line one\nline two\t\n"},
        {"long", std::string(64 * 1024, 'x') + "end"},
        {"combining mark kept as written", "e\xCC\x81"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own key, K0 to K4, so a value left over from an earlier case cannot
        // make a later one pass.
        const std::string k = key("var:" + service_ + ":K" + std::to_string(n++));
        vault_.write(k, c.value);
        EXPECT_EQ(vault_.read(k), c.value) << c.name;
    }
}

TEST_F(KeychainVaultTest, SecretToolReadsWhatTheVaultStored) {
    const std::string k = key("cred:" + Hashing::uuid());
    const std::string value = "from lirm ✓";
    vault_.write(k, value);
    // Finds the item by the attributes service and account, which fixes the layout that other
    // programs depend on. The output must equal the value exactly, with no line break added.
    const RunResult lookup = run({"secret-tool", "lookup", "service", service_, "account", k});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.output;
    EXPECT_EQ(lookup.output, value);
}

TEST_F(KeychainVaultTest, ReadsAndUpdatesWhatSecretToolStored) {
    const std::string k = key("cred:" + Hashing::uuid());
    const RunResult store =
        run({"secret-tool", "store", "--label=Stored by hand", "service", service_, "account", k},
            "from secret-tool ✓");
    ASSERT_EQ(store.exitCode, 0) << store.output;
    EXPECT_EQ(vault_.read(k), "from secret-tool ✓");

    // The update replaces the secret only: one item, the label it was given.
    vault_.write(k, "updated");
    const RunResult lookup = run({"secret-tool", "lookup", "service", service_, "account", k});
    EXPECT_EQ(lookup.output, "updated");
    const Items items = findItems(service_, k);
    EXPECT_EQ(g_list_length(items.get()), 1u);
    EXPECT_EQ(labelOf(items.get()), "Stored by hand");

    vault_.remove(k);
    // secret-tool reports an item that it cannot find with exit code 1.
    EXPECT_EQ(run({"secret-tool", "lookup", "service", service_, "account", k}).exitCode, 1);
}

TEST_F(KeychainVaultTest, InvalidUTF8FromAnotherProgramReadsWithReplacementCharacters) {
    const std::string k = key("cred:" + Hashing::uuid());
    // The byte FF never occurs in UTF-8, and C3 opens a sequence of two bytes that is cut off
    // here. The literal is split because the b would otherwise be read as another hexadecimal
    // digit of the escape before it.
    const RunResult store =
        run({"secret-tool", "store", "--label=bad bytes", "service", service_, "account", k}, "a\xFF"
                                                                                              "b\xC3");
    ASSERT_EQ(store.exitCode, 0) << store.output;
    // EF BF BD is U+FFFD in UTF-8. Each of the two bad bytes becomes one such character, and the a
    // and b around them are kept.
    EXPECT_EQ(vault_.read(k), "a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD");
}

TEST_F(KeychainVaultTest, ReadsFromAnotherThread) {
    const std::string k = key("cred:" + Hashing::uuid());
    vault_.write(k, "seen from a thread");
    std::optional<std::string> seen;
    std::string failure;
    // An exception leaving a thread would end the whole test program, so it is carried out as
    // text. The join comes before both variables are read, which makes a lock unnecessary.
    std::thread([&] {
        try {
            seen = vault_.read(k);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }).join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(seen, "seen from a thread");
}

TEST_F(KeychainVaultTest, ThreadsWithoutAMainLoopWorkAtTheSameTime) {
    // The first keyring call of this process happens on these threads.
    constexpr int threads = 4;
    std::vector<std::string> keys;
    for (int t = 0; t < threads; ++t) {
        // The keys are registered here on the main thread because key() appends to used_ without a
        // lock.
        keys.push_back(key("cred:thread-" + std::to_string(t)));
    }
    // One slot per thread: each worker writes its own and the main thread reads them after the
    // joins, so no lock is needed. GoogleTest checks also stay on the main thread this way.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                for (int round = 0; round < 5; ++round) {
                    const std::string value = "value " + std::to_string(t) + "/" + std::to_string(round);
                    vault_.write(keys[t], value);
                    if (vault_.read(keys[t]) != value) {
                        failures[t] = "read back something else in round " + std::to_string(round);
                        return;
                    }
                }
                vault_.remove(keys[t]);
                if (vault_.read(keys[t])) {
                    failures[t] = "still present after remove";
                }
            } catch (const std::exception& error) {
                failures[t] = error.what();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

TEST_F(KeychainVaultTest, RefusesKeysThatCannotBeAttributes) {
    // A NUL would cut the key short and reach another item; D-Bus carries only UTF-8.
    const std::string withNul("cred:abc\0def", 12);
    const std::string notUTF8 = "cred:\xFF";
    for (const auto& bad : {withNul, notUTF8}) {
        EXPECT_THROW(vault_.read(bad), VaultError);
        EXPECT_THROW(vault_.write(bad, "v"), VaultError);
        EXPECT_THROW(vault_.remove(bad), VaultError);
    }
    try {
        vault_.write(withNul, "v");
    } catch (const VaultError& error) {
        EXPECT_STREQ(error.what(), "Keyring error: the key must be UTF-8 text without NUL characters");
        EXPECT_EQ(error.kind(), VaultError::Kind::keychain);
    }
    // Searches for the part before the NUL, the key under which a shortened write would have been
    // stored.
    EXPECT_EQ(g_list_length(findItems(service_, "cred:abc").get()), 0u);
}

TEST_F(KeychainVaultTest, AnUnreachableKeyringIsAnErrorNotAbsence) {
    // A fresh process, so no connection of this one is reused.
    lirm::test::TempDir dir;
    // Nothing listens at this path, as the directory was just created. The entry replaces the
    // inherited bus address in the child, so its first keyring call has to fail to connect.
    const std::string address = "unix:path=" + (dir / "no-bus").string();
    const RunResult probe = run({selfExecutable()}, {},
                                {"LIRM_VAULT_TEST_PROBE=" + service_, "DBUS_SESSION_BUS_ADDRESS=" + address});
    EXPECT_EQ(probe.exitCode, probeThrewVaultError) << probe.output;
    // rfind with position 0 can match only at the start, so this is a test for the prefix; the
    // text after it may vary.
    EXPECT_EQ(probe.output.rfind("Keyring error: the Secret Service is not reachable", 0), 0u)
        << probe.output;
}

TEST_F(KeychainVaultTest, ARestartedKeyringIsReachedAgainByTheSameVault) {
    const std::string withKeyring = std::string(LIRM_TEST_FIXTURES) + "/../../scripts/with-keyring";
    // run can add or replace variables but not remove them, hence the detour through env -u. The
    // child keeps the rest of the environment and gets its own session from the wrapper script.
    const RunResult child = run({"env", "-u", "LIRM_KEYRING_SESSION", withKeyring, selfExecutable()}, {},
                                {"LIRM_VAULT_TEST_RESTART=" + service_});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("read and wrote after the restart"), std::string::npos) << child.output;
}

// A collection of its own, made, filled, locked, unlocked and deleted over
// D-Bus directly. gnome-keyring's internal interface takes the password without
// a prompt: the only way to unlock anything in a session without a display.
class LockedCollection {
public:
    // Opens a session first, because every secret sent later names the session it belongs to, the
    // password included. If a step fails, the failure is recorded and path_ stays empty, which
    // ready() reports; tests must check that before going on.
    LockedCollection() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        check(error, "bus");
        GVariant* reply = call(servicePath, "org.freedesktop.Secret.Service", "OpenSession",
                               g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (!reply) {
            return;
        }
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        // The & borrows the path from inside the reply, so it is copied into session_ before the
        // reply is released. The variant beside it is a reference of its own and is released
        // separately.
        g_variant_get(reply, "(v&o)", &output, &session);
        session_ = session;
        g_variant_unref(output);
        g_variant_unref(reply);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("Lirm test collection"));
        reply = call(servicePath, internalInterface, "CreateWithMasterPassword",
                     g_variant_new("(a{sv}@(oayays))", &properties, secret(password)), "(o)");
        if (reply) {
            const gchar* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            path_ = path;
            g_variant_unref(reply);
        }
    }

    // Unlocks before deleting because a test may end with the collection locked. Deleting it takes
    // its items along, so nothing of the test stays in the keyring.
    ~LockedCollection() {
        if (!path_.empty()) {
            unlock();
            release(call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)"));
        }
        if (bus_) {
            g_object_unref(bus_);
        }
    }

    bool ready() const { return !path_.empty(); }

    void addItem(const std::string& service, const std::string& key, const std::string& value) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        // The same two attributes that the vault searches for, so the vault finds this item
        // although it lies outside the default collection.
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", key.c_str());
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string("locked item"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attributes));
        // The FALSE asks for a new item and not for the replacement of one with equal attributes.
        release(call(path_.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
                     g_variant_new("(a{sv}@(oayays)b)", &properties, secret(value), FALSE), "(oo)"));
    }

    void lock() {
        // Lock takes a list of object paths, ended here by a null pointer. Only this collection is
        // named, so items in the default one stay readable.
        const char* paths[] = {path_.c_str(), nullptr};
        release(call(servicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths),
                     "(aoo)"));
    }

    void unlock() {
        release(call(servicePath, internalInterface, "UnlockWithMasterPassword",
                     g_variant_new("(o@(oayays))", path_.c_str(), secret(password)), "()"));
    }

private:
    static constexpr const char* servicePath = "/org/freedesktop/secrets";
    static constexpr const char* internalInterface =
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
    static constexpr const char* password = "test-only-collection-password";

    // Builds the structure in which the Secret Service passes secrets: session, algorithm
    // parameters, value and content type. The parameters are empty because the session uses the
    // algorithm "plain". The result is a floating reference that the message built around it takes
    // over.
    GVariant* secret(const std::string& value) {
        return g_variant_new(
            "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1), "text/plain");
    }

    // Takes over the floating parameters in every case: the D-Bus call consumes them, and without
    // a bus they are sunk and released here. A failed call is recorded under the method's name and
    // gives null, which release() accepts.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) {
        if (!bus_) {
            if (parameters) {
                g_variant_unref(g_variant_ref_sink(parameters));
            }
            return nullptr;
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface,
                                                      method, parameters, G_VARIANT_TYPE(replyType),
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        check(error, method);
        return reply;
    }

    static void release(GVariant* reply) {
        if (reply) {
            g_variant_unref(reply);
        }
    }

    // Takes ownership of the error: it records the message and frees it, so callers must not use
    // the error afterwards.
    static void check(GError* error, const char* what) {
        if (error) {
            ADD_FAILURE() << what << ": " << error->message;
            g_error_free(error);
        }
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
};

TEST_F(KeychainVaultTest, ALockedItemIsAnErrorForEveryOperation) {
    // Only in the private session: this creates a collection, which the user's
    // own keyring must never get, and the unlock prompt must have no display.
    const char* session = std::getenv("LIRM_KEYRING_SESSION");
    if (!session || std::string(session) != "1" || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "needs the display-less private keyring of scripts/with-keyring";
    }
    LockedCollection collection;
    ASSERT_TRUE(collection.ready());
    const std::string k = key("cred:" + Hashing::uuid());
    collection.addItem(service_, k, "kept safe");
    collection.lock();

    // The operation has to throw a VaultError with the common prefix, and the message must not
    // contain the stored value. Another type of exception is not caught here and fails the test.
    const auto expectError = [](const auto& operation, const char* name) {
        try {
            operation();
            ADD_FAILURE() << name << " of a locked item did not fail";
        } catch (const VaultError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Keyring error: ", 0), 0u) << error.what();
            EXPECT_EQ(std::string(error.what()).find("kept safe"), std::string::npos);
        }
    };
    expectError([&] { (void)vault_.read(k); }, "read");
    expectError([&] { vault_.write(k, "replacement"); }, "write");
    expectError([&] { vault_.remove(k); }, "remove");

    // Nothing was lost or written beside it.
    collection.unlock();
    // The refused write and remove must have left the old value, and the write must not have
    // avoided the lock by storing a second item elsewhere, so one item is counted.
    EXPECT_EQ(vault_.read(k), "kept safe");
    EXPECT_EQ(g_list_length(findItems(service_, k).get()), 1u);
}

} // namespace

namespace {

TEST_F(KeychainVaultTest, ReadManyAnswersEachKeyInOrder) {
    const std::string a = key("cred:" + Hashing::uuid());
    const std::string b = key("var:" + Hashing::uuid() + ":B");
    // Not registered through key() because nothing is ever stored under it.
    const std::string absent = "cred:" + Hashing::uuid();
    vault_.write(a, "alpha");
    ASSERT_EQ(run({"secret-tool", "store", "--label=b", "service", service_, "account", b}, "beta").exitCode, 0);
    EXPECT_EQ(vault_.read(a), "alpha"); // kept, so the next call mixes kept and fresh values

    // The expected answers follow the order of the request b, absent, a, b. The repeated key is
    // answered twice and the absent one holds its place with nullopt.
    const std::vector<std::optional<std::string>> expected = {"beta", std::nullopt, "alpha", "beta"};
    EXPECT_EQ(vault_.readMany({b, absent, a, b}), expected);
    EXPECT_EQ(vault_.readMany({b, absent, a, b}), expected) << "all kept";
    EXPECT_TRUE(vault_.readMany({}).empty());

    vault_.remove(a);
    EXPECT_EQ(vault_.readMany({a, b}), (std::vector<std::optional<std::string>>{std::nullopt, "beta"}));
    // One key that is not valid fails the whole call, although the other key could have been
    // answered.
    EXPECT_THROW(vault_.readMany({b, std::string("cred:\xFF")}), VaultError);
}

TEST_F(KeychainVaultTest, AKeptValueIsNotAnsweredOnceItsCollectionLocks) {
    const char* session = std::getenv("LIRM_KEYRING_SESSION");
    if (!session || std::string(session) != "1" || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "needs the display-less private keyring of scripts/with-keyring";
    }
    LockedCollection collection;
    ASSERT_TRUE(collection.ready());
    const std::string k = key("cred:" + Hashing::uuid());
    collection.addItem(service_, k, "kept safe");
    EXPECT_EQ(vault_.read(k), "kept safe");
    EXPECT_EQ(vault_.readMany({k}).front(), "kept safe");

    // The value was read twice before the lock and may be in memory. The reads must still fail,
    // since answering from memory would get round the lock.
    collection.lock();
    EXPECT_THROW((void)vault_.read(k), VaultError);
    EXPECT_THROW((void)vault_.readMany({k}), VaultError);
    collection.unlock();
    EXPECT_EQ(vault_.read(k), "kept safe");
}

using Values = std::vector<std::optional<std::string>>;

// Counts the messages this process sends on the shared session connection, the
// one libsecret's service (and so every call of the vault) goes out on.
class SentMessages {
public:
    // g_bus_get_sync hands out one shared connection per process, which is why a filter here sees
    // the vault's messages too. The counter is static and keeps the totals of earlier objects, so
    // the first sinceLast() only sets the starting point.
    SentMessages() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (bus_) {
            filter_ = g_dbus_connection_add_filter(bus_, &SentMessages::onMessage, nullptr, nullptr);
        }
        (void)sinceLast();
    }
    ~SentMessages() {
        if (bus_) {
            g_dbus_connection_remove_filter(bus_, filter_);
            g_object_unref(bus_);
        }
    }
    SentMessages(const SentMessages&) = delete;
    SentMessages& operator=(const SentMessages&) = delete;

    // Those sent since the last call. A round trip of its own (not counted)
    // comes first: outgoing messages pass the filter in the order they leave,
    // so by its answer every earlier one has been counted.
    int sinceLast() {
        if (!bus_) {
            ADD_FAILURE() << "no session bus";
            return -1;
        }
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr,
                                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                      nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
        } else {
            ADD_FAILURE() << "the bus did not answer GetId";
        }
        const int now = sent().load();
        // Takes off the GetId call made above. If the last total was 10 and the vault has sent two
        // messages since, the counter now stands at 13 and the result is 13 - 10 - 1 = 2.
        const int since = now - last_ - 1;
        last_ = now;
        return since;
    }

private:
    // Outlives the filter, which may still run on GDBus's thread as it is removed.
    static std::atomic<int>& sent() {
        static std::atomic<int> count{0};
        return count;
    }
    // GDBus runs filters on its own thread, hence the atomic counter. Returning the message lets
    // it pass on unchanged; returning null would drop it.
    static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (!incoming) {
            ++sent();
        }
        return message;
    }

    GDBusConnection* bus_;
    guint filter_ = 0;
    int last_ = 0;
};

// One round trip to the keyring daemon on the vault's connection: every signal
// it sent before (for a change another program has finished) has then reached
// the vault.
void keyringRoundTrip() {
    // Does the same as pingKeyring, but a failure here counts against the running test. Without
    // the round trip a test could look at the cache before the signal of a change had arrived.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        ADD_FAILURE() << "ping: " << error->message;
        g_error_free(error);
    }
    g_object_unref(bus);
}

// Signals that claim to be the keyring's, sent by another connection straight to
// this process's own; they are routed before the bus answers the last call.
void forgeKeyringSignals(GDBusConnection* target) {
    // A connection of its own is needed, since g_bus_get_sync would return the shared one and the
    // signals would come from this process's own bus name. The bus stamps each message with its
    // real sender, which is how the receiver can tell these from the keyring's.
    GDBusConnection* forger = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!forger) {
        return;
    }
    const char* to = g_dbus_connection_get_unique_name(target);
    const char* collection = "/org/freedesktop/secrets/collection/login";
    // One signal for each kind of announcement: an item created, and a collection's Locked
    // property changed. With the service that announces items only, the second kind is the one
    // that it never sends itself.
    g_dbus_connection_emit_signal(forger, to, collection, "org.freedesktop.Secret.Collection", "ItemCreated",
                                  g_variant_new("(o)", "/org/freedesktop/secrets/collection/login/99"),
                                  nullptr);
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Locked", g_variant_new_boolean(FALSE));
    g_dbus_connection_emit_signal(
        forger, to, collection, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.Secret.Collection", &changed, nullptr), nullptr);
    // The bus handles the messages of one connection in order, so its answer to this call means
    // that both signals have been passed on.
    GVariant* reply = g_dbus_connection_call_sync(forger, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
        g_variant_unref(reply);
    }
    g_object_unref(forger);
}

// Run as a child with LIRM_VAULT_TEST_STAND_IN=<none|items|all> inside a
// private session with no keyring: the stand-in Secret Service owns the name,
// announcing only what it is told to. Prints the messages each of three
// confirmations of a kept value sent; the exit code says whether every check held.
const int standInRan = [] {
    const char* signals = std::getenv("LIRM_VAULT_TEST_STAND_IN");
    if (!signals) {
        return 0;
    }
    std::string failures;
    // Collects the failures instead of stopping at the first, so that the service is still shut
    // down and the parent sees everything that went wrong.
    const auto check = [&](bool held, const char* what) {
        if (!held) {
            failures += std::string(what) + "; ";
        }
    };
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const pid_t standIn = bus ? startStandIn(bus, signals) : 0;
    if (!standIn) {
        std::fputs("the stand-in keyring did not start", stdout);
        std::fflush(stdout);
        _exit(1);
    }
    std::string counts;
    try {
        KeychainVault vault("dev.lirm.Lirm.test.stand-in");
        vault.write("cred:a", "alpha");
        pingKeyring(bus);
        check(vault.read("cred:a") == "alpha", "read back something else");
        if (std::string(signals) == "items") {
            // What it lacks, claimed by someone else: emptied, never believed.
            forgeKeyringSignals(bus);
            // After this round trip the signals have been handled. They must empty the cache, yet
            // not count as proof that this keyring announces collections; the counts printed below
            // would otherwise be 0. The read that follows fills the cache again for them.
            pingKeyring(bus);
            check(!vault.keepsAny(), "a signal claiming to be the keyring's left the cache full");
            check(vault.read("cred:a") == "alpha", "read back something else after the forgery");
        }
        SentMessages sent;
        // The first sinceLast() discards what went before, so the number added covers confirmKept
        // alone. Three rounds give a text such as "1 1 1 " and show that one confirmation does not
        // make the next one free of calls.
        for (int i = 0; i < 3; ++i) {
            (void)sent.sinceLast();
            const auto ticket = vault.confirmKept();
            counts += std::to_string(sent.sinceLast()) + " ";
            check(vault.readKept({"cred:a"}, ticket.get()) == Values{"alpha"},
                  "a kept value was not answered");
        }
        check(vault.confirmKeptAtOnce().has_value() == (std::string(signals) == "all"),
              "confirmKeptAtOnce disagreed with confirmKept");

        // A lock ends what is kept whether it is announced (once that has
        // arrived) or found by the confirmation's round trip.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "Lock",
            g_variant_new(
                "(^ao)",
                std::vector<const char*>{"/org/freedesktop/secrets/collection/login", nullptr}.data()),
            G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        check(reply != nullptr, "the stand-in did not lock");
        if (reply) {
            g_variant_unref(reply);
        }
        pingKeyring(bus);
        const auto locked = vault.confirmKept();
        check(!vault.readKept({"cred:a"}, locked.get()), "a kept value was answered after the lock");
    } catch (const std::exception& error) {
        failures += error.what();
    }
    stopStandIn(bus, standIn);
    // The counts are printed after a failure as well, since the parent searches for them
    // separately from the exit code.
    std::fputs(("confirmations sent " + counts + (failures.empty() ? "" : "failed: " + failures)).c_str(),
               stdout);
    std::fflush(stdout);
    _exit(failures.empty() ? 0 : 1);
}();

TEST_F(KeychainVaultTest, OnlyAKeyringSeenToAnnounceItemsAndCollectionsIsTakenAtItsSignalsWord) {
    // Announcing items alone costs one message per confirmation, the same as announcing nothing,
    // because a collection's lock would go unheard. Only a service that announces both kinds lets
    // a confirmation do without a call.
    const struct {
        const char* signals;
        const char* sent;
    } cases[] = {
        {"none", "confirmations sent 1 1 1 "},
        {"items", "confirmations sent 1 1 1 "},
        {"all", "confirmations sent 0 0 0 "},
    };
    for (const auto& c : cases) {
        // dbus-run-session starts an empty session bus for the child, so the service there can
        // take the keyring's name without displacing a real one.
        const RunResult child = run({"dbus-run-session", "--", selfExecutable()}, {},
                                    {std::string("LIRM_VAULT_TEST_STAND_IN=") + c.signals});
        EXPECT_EQ(child.exitCode, 0) << c.signals << ": " << child.output;
        EXPECT_NE(child.output.find(c.sent), std::string::npos) << c.signals << ": " << child.output;
    }
}

TEST_F(KeychainVaultTest, AKeptValueIsNeverAnsweredOnceTheSignalOfItsChangeArrived) {
    // Rounds, because a kept value that outlives a change would show only
    // when the change signal is late.
    const std::string k = key("cred:" + Hashing::uuid());
    const std::vector<std::string> store = {"secret-tool", "store", "--label=by hand", "service", service_,
                                            "account",     k};
    SentMessages sent;
    for (int round = 0; round < 8; ++round) {
        const std::string value = "round " + std::to_string(round);
        ASSERT_EQ(run(store, value).exitCode, 0);
        keyringRoundTrip(); // so that the store's own signals do not empty what the read keeps
        EXPECT_EQ(vault_.read(k), value);
        (void)sent.sinceLast();
        // The second read must come from memory: the same value, with no message sent in between.
        EXPECT_EQ(vault_.read(k), value) << "a read from memory";
        EXPECT_EQ(sent.sinceLast(), 0) << "the kept value was not answered on the signals' word";
        const auto ticket = vault_.confirmKeptAtOnce();
        ASSERT_TRUE(ticket && *ticket);
        // Shows that the ticket was good before the change, so the refusal after it can only come
        // from the change.
        ASSERT_EQ(vault_.readKept({k}, ticket->get()), Values{value});

        ASSERT_EQ(run(store, value + " changed").exitCode, 0);
        keyringRoundTrip();
        // The old ticket must be refused although it was valid a moment ago. readKept then gives
        // nullopt for the call, and the caller falls back to read, which fetches the new value.
        EXPECT_EQ(vault_.readKept({k}, ticket->get()), std::nullopt) << "round " << round;
        EXPECT_EQ(vault_.read(k), value + " changed") << "round " << round;
        ASSERT_EQ(run({"secret-tool", "clear", "service", service_, "account", k}).exitCode, 0);
        keyringRoundTrip();
        EXPECT_EQ(vault_.read(k), std::nullopt) << "round " << round;
    }
}

TEST_F(KeychainVaultTest, ConfirmedValuesAreAnsweredFromMemoryAlone) {
    const std::string a = key("cred:" + Hashing::uuid());
    const std::string b = key("var:" + Hashing::uuid() + ":B");
    const std::string notKept = key("cred:" + Hashing::uuid());
    vault_.write(a, "alpha");
    vault_.write(b, "beta");
    vault_.write(notKept, "never read");
    keyringRoundTrip(); // so that the writes' own signals do not empty what the reads keep
    SentMessages sent;

    {
        KeychainVault fresh(service_);
        // A new vault object has an empty cache, even though another one has already read from the
        // same service. The ticket is then null, and no message is spent to find that out.
        EXPECT_FALSE(fresh.confirmKept());
        EXPECT_EQ(sent.sinceLast(), 0) << "nothing kept, so nothing to confirm";
    }

    // First, as its first read has the keyring announce a change of its own,
    // which empties every cache.
    KeychainVault other(service_);
    ASSERT_EQ(other.read(a), "alpha");
    const auto otherTicket = other.confirmKept();
    ASSERT_TRUE(otherTicket);
    EXPECT_EQ(other.readKept({a}, otherTicket.get()), Values{"alpha"});

    ASSERT_EQ(vault_.readMany({a, b}), (Values{"alpha", "beta"}));
    (void)sent.sinceLast();
    const auto ticket = vault_.confirmKept();
    ASSERT_TRUE(ticket);
    EXPECT_EQ(sent.sinceLast(), 0)
        << "gnome-keyring announces its changes, so its signals vouch for the cache";
    const auto atOnce = vault_.confirmKeptAtOnce();
    ASSERT_TRUE(atOnce && *atOnce);
    EXPECT_EQ(vault_.readKept({a}, atOnce->get()), Values{"alpha"});
    EXPECT_EQ(vault_.readKept({b, a, b}, ticket.get()), (Values{"beta", "alpha", "beta"}));
    // An empty list of keys under a valid ticket gives an empty answer, which is different from
    // the refusal nullopt.
    EXPECT_EQ(vault_.readKept({}, ticket.get()), Values{});

    (void)sent.sinceLast();

    // Each case asks for the key a, which is kept, so the refusal has to come from the ticket or
    // from the other key. An answer is all or nothing: one key that is not in memory refuses the
    // whole list. The key with a NUL has 8 bytes, 6 before it and 1 after.
    const struct {
        const char* name;
        std::vector<std::string> keys;
        const VaultConfirmation* ticket;
    } refused[] = {
        {"no ticket", {a}, nullptr},
        {"another vault's ticket", {a}, otherTicket.get()},
        {"a key written but not read", {a, notKept}, ticket.get()},
        {"a key that holds nothing", {a, "cred:" + Hashing::uuid()}, ticket.get()},
        {"a key that is not UTF-8", {a, "cred:\xFF"}, ticket.get()},
        {"a key with NUL", {a, std::string("cred:a\0b", 8)}, ticket.get()},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(vault_.readKept(c.keys, c.ticket), std::nullopt) << c.name;
    }
    EXPECT_EQ(vault_.readKept({a, b}, ticket.get()), (Values{"alpha", "beta"})) << "a refusal spoils nothing";
    EXPECT_EQ(sent.sinceLast(), 0) << "readKept made a call";
}

TEST_F(KeychainVaultTest, AConfirmationNeverAnswersAValueWhoseChangeItHasHeardOf) {
    const std::string k = key("cred:" + Hashing::uuid());
    const std::vector<std::string> store = {"secret-tool", "store", "--label=by hand", "service", service_,
                                            "account",     k};
    // Another program's change is seen once its signal is delivered (a round
    // trip brings it in); this vault's own, as soon as the call returns.
    const struct {
        // after is what a fresh read gives once the change is done, with nullopt for an item that
        // is gone. The two changes from outside end with a round trip so that their signals have
        // arrived.
        const char* name;
        std::function<void()> change;
        std::optional<std::string> after;
    } changes[] = {
        {"stored by another program",
         [&] {
             ASSERT_EQ(run(store, "changed").exitCode, 0);
             keyringRoundTrip();
         },
         "changed"},
        {"cleared by another program",
         [&] {
             ASSERT_EQ(run({"secret-tool", "clear", "service", service_, "account", k}).exitCode, 0);
             keyringRoundTrip();
         },
         std::nullopt},
        {"written by this vault", [&] { vault_.write(k, "changed"); }, "changed"},
        {"removed by this vault", [&] { vault_.remove(k); }, std::nullopt},
    };
    // Rounds, because a change the confirmation missed would show only when
    // its signal is late.
    for (int round = 0; round < 4; ++round) {
        for (const auto& c : changes) {
            const std::string before = "before " + std::to_string(round);
            ASSERT_EQ(run(store, before).exitCode, 0);
            keyringRoundTrip(); // so that the store's own signals do not empty what the read keeps
            ASSERT_EQ(vault_.read(k), before);
            c.change();
            const auto ticket = vault_.confirmKept();
            const auto answer = vault_.readKept({k}, ticket.get());
            // With the change before the confirmation, a refusal and an answer are both allowed,
            // but an answer must hold the new state. A null ticket ends in a refusal too.
            EXPECT_NE(answer, Values{before}) << c.name << " before the confirmation, round " << round;
            if (answer) {
                EXPECT_EQ(*answer, Values{c.after}) << c.name;
            }

            // Stores the old value once more, because the first half has changed or removed it.
            // This time the confirmation comes before the change.
            ASSERT_EQ(run(store, before).exitCode, 0);
            keyringRoundTrip();
            ASSERT_EQ(vault_.read(k), before);
            const auto confirmed = vault_.confirmKept();
            ASSERT_TRUE(confirmed);
            c.change();
            keyringRoundTrip();
            // Here a refusal is the only right outcome, even for the vault's own write, whose new
            // value would be known. A ticket does not outlive a change.
            EXPECT_EQ(vault_.readKept({k}, confirmed.get()), std::nullopt)
                << c.name << " after the confirmation, round " << round;
            EXPECT_EQ(vault_.read(k), c.after) << c.name;
        }
    }
}

TEST_F(KeychainVaultTest, ALockedCollectionIsNeverAnsweredFromMemory) {
    const char* session = std::getenv("LIRM_KEYRING_SESSION");
    if (!session || std::string(session) != "1" || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "needs the display-less private keyring of scripts/with-keyring";
    }
    LockedCollection collection;
    ASSERT_TRUE(collection.ready());
    const std::string k = key("cred:" + Hashing::uuid());
    const std::string elsewhere = key("cred:" + Hashing::uuid()); // in the default collection
    collection.addItem(service_, k, "kept safe");
    vault_.write(elsewhere, "kept beside it");
    ASSERT_EQ(vault_.readMany({k, elsewhere}), (Values{"kept safe", "kept beside it"}));
    SentMessages sent;
    const auto ticket = vault_.confirmKept();
    ASSERT_TRUE(ticket);
    EXPECT_EQ(sent.sinceLast(), 0) << "not the signals' word";
    EXPECT_EQ(vault_.readKept({k, elsewhere}, ticket.get()), (Values{"kept safe", "kept beside it"}));

    // Locked after the confirmation: readKept asks nothing, so only the lock's
    // signal can have stopped it, for every kept value.
    collection.lock();
    keyringRoundTrip();
    EXPECT_EQ(vault_.readKept({k}, ticket.get()), std::nullopt);
    // This item lies in a collection that was not locked, but the lock of the other one empties
    // the whole cache. The value is still available through a normal read.
    EXPECT_EQ(vault_.readKept({elsewhere}, ticket.get()), std::nullopt);
    EXPECT_FALSE(vault_.keepsAny());
    EXPECT_FALSE(vault_.confirmKept());
    // The first key is readable and the second is locked, so the call throws as a whole. The next
    // check makes sure that the failed call left nothing of the locked item in memory.
    EXPECT_THROW((void)vault_.readMany({elsewhere, k}), VaultError);
    EXPECT_EQ(vault_.readKept({k}, vault_.confirmKept().get()), std::nullopt)
        << "a value of the locked collection was kept";

    // Locked before it.
    collection.unlock();
    ASSERT_EQ(vault_.read(k), "kept safe");
    collection.lock();
    // The cache was filled again by the read above and the lock comes before the confirmation,
    // with no round trip in between. The confirmation itself must not vouch for the locked value.
    const auto late = vault_.confirmKept();
    EXPECT_EQ(vault_.readKept({k}, late.get()), std::nullopt);
    EXPECT_THROW((void)vault_.read(k), VaultError);
}

TEST_F(KeychainVaultTest, ConcurrentConfirmationsNeverAnswerAValueOlderThanTheLastWrite) {
    const std::string k = key("cred:" + Hashing::uuid());
    constexpr int writes = 30;
    vault_.write(k, "0");
    // Raised only after a write has returned, so it is a lower limit: a read that starts later may
    // see this number or a higher one, never a lower one.
    std::atomic<int> written{0}; // the last write that has returned
    std::atomic<bool> done{false};
    // Its size also sets the number of reader threads, and each reader writes to its own slot
    // only.
    std::vector<std::string> failures(4);
    std::atomic<int> answeredFromMemory{0};
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        readers.emplace_back([&, t] {
            try {
                while (!done && failures[t].empty()) {
                    // The limit is taken before the read. If it says 7, the answers 7 and 8 are
                    // right and 6 is stale; taken after the read, it could have moved on and a
                    // correct answer would look old.
                    const int floor = written;
                    const auto read = vault_.read(k);
                    if (!read || std::stoi(*read) < floor) {
                        failures[t] = "read " + read.value_or("nothing") + " after write " + std::to_string(floor);
                    }
                    // Taken anew before the confirmation, since the writer may have moved on
                    // during the read. The kept value has to reach this later limit, so a ticket
                    // must not cover a value replaced before it was issued.
                    const int confirmedFloor = written;
                    const auto ticket = vault_.confirmKept();
                    if (const auto kept = vault_.readKept({k}, ticket.get())) {
                        ++answeredFromMemory;
                        if (!kept->front() || std::stoi(*kept->front()) < confirmedFloor) {
                            failures[t] = "kept " + kept->front().value_or("nothing") + " after write " +
                                          std::to_string(confirmedFloor);
                        }
                    }
                }
            } catch (const std::exception& error) {
                failures[t] = error.what();
            }
        });
    }
    for (int i = 1; i <= writes; ++i) {
        vault_.write(k, std::to_string(i));
        written = i;
        // The pause gives the readers time between two writes to read, confirm and answer. With
        // writes back to back the cache might never stay filled long enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    for (std::size_t t = 0; t < failures.size(); ++t) {
        EXPECT_EQ(failures[t], "") << "reader " << t;
    }
    // A refusal is allowed at any time, so readers that were always refused would report no
    // failure. At least one answer from memory is needed for the checks above to mean something.
    EXPECT_GT(answeredFromMemory, 0) << "no confirmation ever held, so nothing was tested";
}

} // namespace
