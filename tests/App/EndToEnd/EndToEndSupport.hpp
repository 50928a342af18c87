#pragma once
// The scenery of the end-to-end tests: a world of one fake CLI (tests/fixtures/fakecli,
// which prints its arguments and environment) with its accounts, tokens, a variable set
// and a project folder bound through a `.lirm.toml`, seeded into a store before anything
// reads it; the built helper run as a real process with exactly the environment given;
// and a service hub of this process serving a real socket in a temporary support folder.
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/TrustTestSupport.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "LirmIPC/IPCClient.hpp"
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/UnixSocket.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lirm {

inline void PrintTo(const JSONValue& value, std::ostream* os) {
    *os << value.compactString();
}

} // namespace lirm

namespace lirm::test {

namespace fs = std::filesystem;

// The built helper beside the built application (the test target does not build it).
inline fs::path helperExecutable() {
    const fs::path helper =
        (fs::path(LIRM_APP_EXECUTABLE).parent_path() / "../libexec/lirm/lirm").lexically_normal();
    if (!fs::exists(helper)) {
        ADD_FAILURE() << helper << " is missing: build the target lirm first";
    }
    return helper;
}

inline fs::path fakeCliFolder() {
    return fs::path(LIRM_TEST_FIXTURES);
}

// Runs the main loop until `done` holds or the limit passes; answers `done()`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

struct ProcessResult {
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it
    std::string out;
    std::string err;
};

// A child process with exactly the given words, environment and folder; its output goes
// to files beside `scratch`, read once it has ended. Killed when still running at the end.
class Child {
public:
    Child(std::vector<std::string> words, std::vector<std::string> environment, const fs::path& cwd,
          const fs::path& scratch) {
        static int serial = 0;
        const std::string stem = "child-" + std::to_string(++serial);
        out_ = scratch / (stem + ".out");
        err_ = scratch / (stem + ".err");
        std::vector<char*> argv, envp;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const std::string folder = cwd.string(), out = out_.string(), err = err_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here on: this process has other threads.
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = ::open("/dev/null", O_RDONLY);
            if (o < 0 || e < 0 || in < 0 || ::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Without blocking.
    bool ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
        }
        return ended_;
    }

    // Waits (running the main loop meanwhile, so a hub of this process can answer).
    ProcessResult finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const bool done = pumpUntil([this] { return ended(); }, limit);
        EXPECT_TRUE(done) << "the child did not end in time";
        if (!done) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            ended_ = true;
        }
        ProcessResult result;
        if (WIFEXITED(status_)) {
            result.exitCode = WEXITSTATUS(status_);
        } else if (WIFSIGNALED(status_)) {
            result.signal = WTERMSIG(status_);
        }
        result.out = readFile(out_);
        result.err = readFile(err_);
        return result;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    fs::path out_, err_;
};

// The records of the world, as seeded.
struct World {
    fs::path root;    // HOME of everything
    fs::path support; // LIRM_HOME
    fs::path project() const { return root / "src/project"; }
    fs::path other() const { return root / "src/other"; }
    std::string workToken, personalToken, prodToken;
    std::vector<std::string> vaultKeys;

    // The helper's environment: the fake CLI on PATH, no way to start an application.
    std::vector<std::string> helperEnvironment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> environment = {
            "PATH=" + fakeCliFolder().string() + ":/usr/bin:/bin",
            "HOME=" + root.string(),
            "LIRM_HOME=" + support.string(),
            "LIRM_APP=" + (root / "no-app").string(),
            "LANG=C.UTF-8",
        };
        environment.insert(environment.end(), extra.begin(), extra.end());
        return environment;
    }
};

// Seeds into the store: the platform fakecli ("Fake CLI", token in FAKE_TOKEN, its
// account folder in FAKECLI_CONFIG), the accounts fakecli/work (identity
// work@example.com), fakecli/personal (the default) and fakecli/prod (production, asks
// before every run), a token for each in the vault, the variable set "common"
// (REGION=eu-west), a project folder whose `.lirm.toml` binds work with the set and
// STAGE=dev (a known folder), and another folder bound to nothing. Every vault key is
// new, so worlds never share keyring items.
inline World seedWorld(Store& store, Vault& vault, const fs::path& root, const fs::path& support) {
    World world{root,
                support,
                "work-" + Hashing::randomHex(8),
                "personal-" + Hashing::randomHex(8),
                "prod-" + Hashing::randomHex(8),
                {}};
    fs::create_directories(world.project());
    fs::create_directories(world.other());
    const Date created = JSONCoding::parseDate("2025-03-01T12:00:00Z");

    Isolation isolation;
    isolation.method = IsolationMethod::env;
    isolation.env = "FAKECLI_CONFIG";
    store.savePlatform(Platform{PlatformManifest("fakecli", "Fake CLI", std::vector<std::string>{"fakecli"},
                                                 std::nullopt, "fakecli login", "fakecli whoami", true,
                                                 {{"token", "FAKE_TOKEN"}}, {}, isolation),
                                false, created});

    const std::string serial = Hashing::randomHex(6);
    auto account = [&](const std::string& name, int order, bool isDefault, const std::string& token) {
        const std::string id = "acc-" + name;
        Account made{id,
                     "fakecli",
                     name,
                     std::nullopt,
                     {},
                     std::nullopt,
                     {},
                     true,
                     isDefault,
                     (support / "accounts/fakecli" / id).string(),
                     Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                     AccountStatus::verified,
                     created + std::chrono::hours(order),
                     std::nullopt};
        const std::string credential = "cred-" + name + "-" + serial;
        store.saveCredential(Credential{credential, id, "full", "token", Hashing::fingerprint(token),
                                        std::nullopt, created + std::chrono::hours(order), std::nullopt});
        vault.write("cred:" + credential, token);
        world.vaultKeys.push_back("cred:" + credential);
        return made;
    };
    Account work = account("work", 1, false, world.workToken);
    work.identity = "work@example.com";
    Account personal = account("personal", 2, true, world.personalToken);
    Account prod = account("prod", 3, false, world.prodToken);
    prod.policy = Policy{ApproveMode::always, AIAccess::yes, true, {}, std::nullopt};
    for (const Account& made : {work, personal, prod}) {
        store.saveAccount(made);
    }

    VarSet common{"set-common", "common", {}, {}, created};
    common.upsert(Var("REGION", VarKind::config, "eu-west"));
    store.saveVarSet(common);

    writeFile(world.project() / ".lirm.toml",
              "varsets = [\"common\"]\n\n[accounts]\nfakecli = \"work\"\n\n[vars]\nSTAGE = \"dev\"\n");
    trustFolderFile(store, world.project() / ".lirm.toml");
    store.addFolder(world.project().string());
    return world;
}

// An authenticated connection that writes request lines as they are given and reads
// answers as they come, so envelopes and ids can be checked whole. Reading runs the
// main loop meanwhile.
class RawPeer {
public:
    explicit RawPeer(const fs::path& support)
        : client_(IPCClient::connect((support / "lirm.sock").string(), (support / "ipc-token").string())),
          reader_(client_.fd()) {
        // A read never outlives the test that waits for it.
        UnixSocket::setReceiveTimeout(client_.fd(), 30.0);
    }

    void send(const std::string& line) { UnixSocket::writeAll(client_.fd(), line + "\n"); }

    void request(const JSONValue& id, const std::string& method, const JSONValue& params) {
        send(JSONValue(JSONValue::Object{{"id", id}, {"method", JSONValue(method)}, {"params", params}})
                 .compactString());
    }

    // The next line from the application; none when it ended the connection or
    // nothing came in time.
    std::optional<std::string> nextLine() {
        std::future<std::optional<std::string>> line = std::async(std::launch::async, [this] {
            try {
                return reader_.readLine();
            } catch (const std::exception&) {
                return std::optional<std::string>();
            }
        });
        pumpUntil([&] { return line.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::seconds(35));
        return line.get();
    }

    // The next answer, parsed; null when none came.
    JSONValue nextAnswer() {
        const std::optional<std::string> line = nextLine();
        return line ? JSONValue::parse(*line) : JSONValue();
    }

    int fd() const { return client_.fd(); }

private:
    IPCClient client_;
    LineReader reader_;
};

// What a line of the hub's log said.
struct LogLine {
    std::string level;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "[" << line.level << "] " << line.message;
}

class LogCapture {
public:
    AppServices::LogSink sink() {
        return [this](std::string_view level, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({std::string(level), std::string(message)});
        };
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const LogLine& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// A hub of this process on the seeded world (memory vault, fake owner check, a log of
// its own), started: it serves <support>/lirm.sock. The main loop must run (pumpUntil,
// Child::finish) for it to answer.
class LiveHubTest : public ::testing::Test {
protected:
    LiveHubTest() {
        home.env().set("LIRM_HOME", support().string());
        world = seedWorld(*store, *vault, home.path(), support());
    }

    // The support folder as the hub would make it, with the store in it.
    static std::shared_ptr<Store> openStore(const fs::path& support) {
        fs::create_directories(support);
        fs::permissions(support, fs::perms::owner_all);
        return std::make_shared<Store>(Store::init((support / "lirm.sqlite").string()));
    }

    fs::path support() const { return home.path() / "support"; }

    AppServices& hub() {
        if (!hub_) {
            AppServices::Options options;
            options.store = store;
            options.vault = vault;
            options.defaults = &defaults;
            options.ownerAuth = ownerAuth;
            options.log = log.sink();
            hub_ = std::make_unique<AppServices>(std::move(options));
        }
        return *hub_;
    }

    // Started, and its start-up passes (aliases, shims, installed CLIs) ended, so
    // that nothing they write lands in the middle of a test's own steps.
    AppServices& startedHub() {
        hub().start();
        EXPECT_TRUE(pumpUntil([this] { return hub_->startupSettled(); }));
        return *hub_;
    }

    void endHub() { hub_.reset(); }

    // The helper with its words, in the folder, with the world's environment.
    std::unique_ptr<Child> helper(const std::vector<std::string>& args, const fs::path& cwd,
                                  const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> words{helperExecutable().string()};
        words.insert(words.end(), args.begin(), args.end());
        return std::make_unique<Child>(words, world.helperEnvironment(extraEnvironment), cwd, home.path());
    }

    ProcessResult runHelper(const std::vector<std::string>& args, const fs::path& cwd,
                            const std::vector<std::string>& extraEnvironment = {}) {
        return helper(args, cwd, extraEnvironment)->finish();
    }

    IsolatedHome home;
    std::shared_ptr<Store> store = openStore(home.path() / "support");
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<FakeOwnerAuth> ownerAuth = std::make_shared<FakeOwnerAuth>();
    LogCapture log;
    World world;

private:
    std::unique_ptr<AppServices> hub_;
};

} // namespace lirm::test
