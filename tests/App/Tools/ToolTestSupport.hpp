#pragma once
// The scenery of the tool-center tests: a hub on a SQLite store in a temporary home, whose
// catalog is the test's own, whose package sources are a small HTTP server on 127.0.0.1
// (LocalRegistry), whose watch clock moves only when told, whose notifier keeps what it was
// asked to post, and whose silent updates run through zsh. Catalog tools are the stand-in
// tests/fixtures/faketools/tool, put in ~/.local/bin (always on the login shell's PATH) with
// a version of the test's choosing; the Homebrew stand-in beside it updates and installs them.
// Terminal tabs stay open after a clean exit.
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Desktop/DesktopFakes.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {

inline std::filesystem::path fakeToolsFolder() {
    return std::filesystem::path(LIRM_TEST_FIXTURES) / "faketools";
}

// Answers GET requests by path with a canned status and body; a path it does not know gets 404,
// and a path marked as hanging gets no answer at all. Notes every request it read.
class LocalRegistry {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool hang = false;
    };
    struct Seen {
        std::string path;
        std::string userAgent;
    };

    LocalRegistry() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        if (!server_.listen(QHostAddress::LocalHost, 0)) {
            ADD_FAILURE() << "the local registry cannot listen";
        }
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    void answer(const std::string& path, Answer answer) { answers_[path] = std::move(answer); }
    const std::vector<Seen>& seen() const { return seen_; }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        Seen noted{request.value(1).toStdString(), ""};
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("user-agent:")) {
                noted.userAgent = line.mid(11).trimmed().toStdString();
            }
        }
        buffers_.erase(socket);
        seen_.push_back(noted);
        const auto found = answers_.find(noted.path);
        const Answer reply =
            found == answers_.end() ? Answer{404, R"({"error":"Not found"})", false} : found->second;
        if (reply.hang) {
            return;
        }
        const std::string text = "HTTP/1.1 " + std::to_string(reply.status) +
                                 " Canned\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 reply.body;
        socket->write(text.data(), static_cast<qint64>(text.size()));
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<std::string, Answer> answers_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::vector<Seen> seen_;
};

// A catalog entry of the test's own.
inline ToolEntry testTool(std::string id, std::vector<ToolInstall> install,
                          std::optional<std::string> update = std::nullopt) {
    ToolEntry tool;
    tool.id = id;
    tool.name = "Tool " + id;
    tool.category = "Test";
    tool.summary = "A stand-in";
    tool.binaries = {id};
    tool.install = std::move(install);
    tool.homepage = "https://example.invalid/" + id;
    tool.update = std::move(update);
    return tool;
}

inline ToolInstall brewMethod(std::string pkg) {
    return ToolInstall(ToolInstall::Via::brew, std::move(pkg), std::nullopt);
}

inline ToolInstall scriptMethod(std::string command) {
    return ToolInstall(ToolInstall::Via::script, std::nullopt, std::move(command));
}

class ToolCenterHubTest : public ::testing::Test {
protected:
    ToolCenterHubTest() {
        home.env().set("LIRM_HOME", (home.path() / "support").string());
        home.env().set("FAKE_TOOLS", tools().string());
        home.env().set("FAKE_LOG", (home.path() / "fake-calls.log").string());
        for (const char* name :
             {"FAKE_BREW_EXIT", "FAKE_BREW_VERSION", "FAKE_BREW_PLACE", "FAKE_TOOL_SLEEP", "ZDOTDIR"}) {
            home.env().unset(name);
        }
        std::filesystem::create_directories(localBin());
        std::filesystem::create_directories(tools());
        defaults.setBool("terminals.autoClose", false);
        // The login shell's own PATH; ~/.local/bin comes after it whatever the shell says.
        const std::filesystem::path shell = home.path() / "login-shell";
        writeFile(shell, "#!/bin/sh\nprintf '%s\\n' '__LIRM_PATH__=/usr/bin:/bin'\n");
        std::filesystem::permissions(shell, std::filesystem::perms(0755));
        LoginShell::userPATH(shell.string(), true);
    }

    ~ToolCenterHubTest() override {
        if (hub_) {
            for (TerminalTab* tab : std::vector<TerminalTab*>(hub_->terminals().tabs())) {
                hub_->terminals().close(tab);
            }
        }
    }

    std::filesystem::path localBin() const { return home.path() / ".local/bin"; }
    std::filesystem::path tools() const { return home.path() / "tools"; }
    std::string calls() const {
        const auto log = home.path() / "fake-calls.log";
        return std::filesystem::exists(log) ? readFile(log) : std::string();
    }

    void provideBrew() { std::filesystem::create_symlink(fakeToolsFolder() / "brew", localBin() / "brew"); }

    // The stand-in installed under that name as Homebrew installs it (origin brew), printing
    // that version, or none.
    void installFake(const std::string& name, const std::optional<std::string>& version) {
        const std::filesystem::path cellar = tools() / "Cellar" / name / "bin";
        std::filesystem::create_directories(cellar);
        std::filesystem::create_symlink(fakeToolsFolder() / "tool", cellar / name);
        std::filesystem::create_symlink(cellar / name, localBin() / name);
        setVersion(name, version);
    }

    void setVersion(const std::string& name, const std::optional<std::string>& version) {
        const auto file = tools() / (name + ".version");
        if (version) {
            writeFile(file, *version + "\n");
        } else {
            std::filesystem::remove(file);
        }
    }

    std::vector<AuditEntry> entries(const std::string& action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(1000)) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Built on first use, after the test has set the catalog and the options.
    AppServices& hub() {
        if (!hub_) {
            AppServices::Options options;
            options.store = store;
            options.vault = std::make_shared<MemoryVault>();
            options.defaults = &defaults;
            options.ownerAuth = std::make_shared<FakeOwnerAuth>();
            options.clock = std::make_shared<ManualApprovalClock>();
            options.connectivity = std::make_shared<FakeConnectivity>();
            options.sleepDetector = std::make_shared<FakeSleepDetector>();
            options.notifier = notifier;
            options.loginClock = std::make_shared<ManualApprovalClock>();
            options.log = [](std::string_view, std::string_view) {};
            options.tools.catalog = catalog;
            options.tools.latestBases =
                LatestBases{registry.base(), registry.base() + "/npm", registry.base() + "/gh"};
            options.tools.requestTimeout = requestTimeout;
            options.tools.clock = toolClock;
            options.tools.shell = "/bin/zsh";
            options.tools.probeLimit = probeLimit;
            hub_ = std::make_unique<AppServices>(std::move(options));
            hub_->model().reload();
        }
        return *hub_;
    }

    void dropHub() { hub_.reset(); }

    IsolatedHome home;
    std::shared_ptr<Store> store =
        std::make_shared<Store>(Store::init((home.path() / "lirm.sqlite").string()));
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<ManualApprovalClock> toolClock = std::make_shared<ManualApprovalClock>();
    LocalRegistry registry;
    std::vector<ToolEntry> catalog;
    std::chrono::milliseconds requestTimeout{5000};
    int probeLimit = 4;

private:
    std::unique_ptr<AppServices> hub_;
};

} // namespace lirm::test
