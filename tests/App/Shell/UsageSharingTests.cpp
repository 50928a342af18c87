// Usage sharing: the switch, the report's body and address, and what reaches a
// real listening socket on 127.0.0.1.
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/Usage/UsageSharing.hpp"
#include "App/Shell/Usage/UsageStats.hpp"
#include "App/Shell/Usage/UsageUploader.hpp"
#include "BuildInfo.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <gtest/gtest.h>

namespace lirm {
namespace {

using test::at;

// Follows usage sharing from the stored switch, through the report's address and body, to a real
// socket. The first tests call UsageStats and UsageUploader directly; the fixture then runs
// UsageSharing::sendUsage against a local Listener and judges the outcome by how many connections
// arrive. The listener cannot complete a TLS handshake, so a connection shows only that a request
// was attempted. The stored defaults link the steps: they hold the switch, the start of sharing
// and the token.
TEST(UsageStats, SharingIsOffUntilTheUserTurnsItOn) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    EXPECT_FALSE(UsageStats::on(defaults));
    // A string is not consent, whatever it says: only a stored boolean true turns the switch on.
    defaults.setString("shareUsage", "yes");
    EXPECT_FALSE(UsageStats::on(defaults));
    defaults.setBool("shareUsage", true);
    EXPECT_TRUE(UsageStats::on(defaults));

    // The first read fixes the start; later reads keep it.
    const Date first = at("2025-03-07T10:00:00Z");
    // The 400 ms are dropped because the start is stored as text in whole seconds, so the first
    // answer equals the one read back later.
    EXPECT_EQ(UsageStats::since(defaults, first + std::chrono::milliseconds(400)), first);
    EXPECT_EQ(UsageStats::since(defaults, at("2025-04-01T00:00:00Z")), first);
    // A second UserDefaults on the same file shows that the start reached the disk and not just
    // the first object's memory.
    EXPECT_EQ(UserDefaults(dir / "defaults.json").getString("shareUsageSince", ""), "2025-03-07T10:00:00Z");
    // A start of the wrong type counts as none, so the next call returns the time it is given.
    defaults.setInt("shareUsageSince", 5);
    EXPECT_EQ(UsageStats::since(defaults, at("2025-04-01T00:00:00Z")), at("2025-04-01T00:00:00Z"));

    const std::string token = UsageStats::token(defaults);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(UsageStats::token(defaults), token);
}

TEST(UsageUploader, ReportsGoOnlyToAnHttpsSite) {
    // Each pair is a site and the address expected from it. Port and path are kept and a closing
    // slash is not doubled; another scheme, a missing host, user info, a query or a fragment
    // refuses the whole site.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://lirm.dev", "https://lirm.dev/api/usage"},
        {"https://lirm.dev/", "https://lirm.dev/api/usage"},
        {"https://lirm.dev/base", "https://lirm.dev/base/api/usage"},
        {"https://lirm.dev:8443/base/", "https://lirm.dev:8443/base/api/usage"},
        {"", ""},
        {"http://lirm.dev", ""},
        {"ftp://lirm.dev", ""},
        {"lirm.dev", ""},
        {"https://", ""},
        {"https://user:pw@lirm.dev", ""},
        {"https://lirm.dev/?a=1", ""},
        {"https://lirm.dev/#top", ""},
        {"not a url at all", ""},
    };
    for (const auto& [site, expected] : cases) {
        SCOPED_TRACE(site);
        std::optional<QUrl> url = UsageUploader::endpoint(site);
        EXPECT_EQ(url ? url->toString().toStdString() : std::string(), expected);
    }
}

TEST(UsageUploader, TheBodyHoldsTheTokenVersionSystemAndDays) {
    UsageReport report{
        "0.1.0", "6", {UsageReport::Day{"2025-03-07", 3, 2, {{"claude", 2}}, {{"GitHub", 3}}}}};
    // Both sides are parsed before they are compared, so key order and spacing do not matter here.
    const Json body = Json::parse(UsageUploader::body(report, "0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(body, Json::parse(R"({"token": "0123456789abcdef0123456789abcdef", "version": "0.1.0",
        "macos": "6", "days": [{"day": "2025-03-07", "runs": 3, "agentRuns": 2,
        "agents": {"claude": 2}, "tools": {"GitHub": 3}}]})"));
    // Compact, as it travels.
    EXPECT_EQ(UsageUploader::body(report, "t").find_first_of(" \n"), std::string::npos);
}

// A socket that only counts who connects; it speaks neither HTTP nor TLS.
struct Listener {
    // With no port given, the system picks a free one, and url() reads it back from the server.
    Listener() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    std::string url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(server.serverPort());
    }
    QTcpServer server;
    int connections = 0;
};

class UsageSharingTest : public test::RequestHubTest {
protected:
    // An entry one hour old lies after a start set 48 hours back but before a start set to now;
    // the tests move the start to count it or leave it out.
    void ranToday(Caller caller) {
        AuditEntry entry = test::makeEntry(Hashing::uuid(), now - std::chrono::hours(1));
        entry.command = "fakecli whoami";
        entry.caller = caller;
        store->appendAudit(entry);
    }
    void send(UsageUploader& uploader) { test::finish(UsageSharing::sendUsage(hub(), uploader, now)); }

    // Cut to whole seconds because the start passes through formatDate, and fixed once so that
    // entries, start and send agree on the time.
    const Date now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    Listener listener;
};

TEST_F(UsageSharingTest, NothingIsSentByDefaultOrInTheClear) {
    defaults.setString("shareUsageSince", JSONCoding::formatDate(now - std::chrono::hours(48)));
    ranToday(Caller::ai);
    UsageUploader plain(listener.url("http"));
    UsageUploader secure(listener.url("https"));

    // Off: the default.
    send(plain);
    send(secure);
    // With sharing off, not even a token may be made.
    EXPECT_FALSE(defaults.contains("shareUsageToken"));
    // On, to a plain-http site: refused.
    defaults.setBool("shareUsage", true);
    send(plain);
    // The build's own site: none unless the build was configured with one.
    if (std::string(BuildInfo::siteURL).empty()) {
        EXPECT_EQ(UsageUploader::endpoint(UsageSharing::uploader().siteURL()), std::nullopt);
        send(UsageSharing::uploader());
    }
    // Lets the listener accept a connection that is still waiting, so that a count of zero means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(listener.connections, 0);
}

TEST_F(UsageSharingTest, WithSharingOnAReportGoesToAnHttpsSite) {
    defaults.setBool("shareUsage", true);
    defaults.setString("shareUsageSince", JSONCoding::formatDate(now - std::chrono::hours(48)));
    UsageUploader secure(listener.url("https"));

    // No counted activity: no request.
    send(secure);
    QCoreApplication::processEvents();
    EXPECT_EQ(listener.connections, 0);

    ranToday(Caller::user);
    send(secure);
    EXPECT_EQ(listener.connections, 1);
    EXPECT_EQ(UsageStats::token(defaults).size(), 32u);

    // Activity from before sharing began never counts.
    defaults.setString("shareUsageSince", JSONCoding::formatDate(now));
    // The entry is an hour older than the new start, so the count stays at 1.
    send(secure);
    EXPECT_EQ(listener.connections, 1);
}

} // namespace
} // namespace lirm
