// The Accounts page's sections (stored tools and the offered core tools, in the page's
// order) and its approval rows against the real hub.
#include "App/Accounts/Page/AccountsPageModel.hpp"

#include "App/Accounts/Page/AccountsPageTestSupport.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <set>

namespace lirm {
namespace {

using Section = AccountsPageModel::Section;

// Only name and display name are set, and the entries keep the order they are given. The order is
// alphabetical by id in the shared catalog below, so an expected "claude github vercel cloudflare"
// can't come from the input order.
std::vector<PlatformManifest> catalog(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::vector<PlatformManifest> list;
    for (const auto& [name, display] : entries) {
        list.emplace_back(name, display);
    }
    return list;
}

// Puts a whole section list into one string, with "+" after each added tool, so one comparison
// covers which tools are there, their order and their added state. A stored github between two
// offered tools reads "claude github+ vercel"; no sections give "".
std::string order(const std::vector<Section>& sections) {
    std::string text;
    for (const Section& section : sections) {
        text += (text.empty() ? "" : " ") + section.manifest.name + (section.added ? "+" : "");
    }
    return text;
}

// The cases fix four groups in this order: core tools with accounts, other tools with accounts,
// core tools without accounts, then the remaining stored tools. Core tools keep the order claude,
// github, vercel, cloudflare; the others sort by display name. A catalog tool that is neither core
// nor stored, such as aws, is left out.
TEST(AccountsPageSections, ToolsWithAccountsLeadThenCoreOrderThenDisplayName) {
    const auto core = catalog({{"aws", "AWS"}, {"claude", "Claude Code"}, {"cloudflare", "Cloudflare"},
                               {"github", "GitHub"}, {"vercel", "Vercel"}});
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> stored;
        // Ids for which the account lookup answers true. An id may be here without being stored,
        // as claude is in the last case, where it still shows as offered.
        std::set<std::string> withAccounts;
        std::vector<PlatformManifest> builtin;
        std::string expected;
    };
    // The display names are chosen to tell the sort keys apart. "Railway" comes before "aws"
    // because the comparison is by character code, and "Zed" stays ahead of "Y" because core tools
    // ignore their display names.
    const std::vector<Case> cases{
        {"nothing stored: the four core tools, offered", {}, {}, core, "claude github vercel cloudflare"},
        {"a catalog without core tools: nothing", {}, {}, catalog({{"aws", "AWS"}, {"neon", "Neon"}}), ""},
        {"a stored core tool is listed once, as added", {{"github", "GitHub"}}, {}, core,
         "claude github+ vercel cloudflare"},
        {"a tool with accounts before an offered core tool", {{"railway", "Railway"}}, {"railway"}, core,
         "railway+ claude github vercel cloudflare"},
        {"capital letters sort before small ones", {{"aws", "aws"}, {"railway", "Railway"}}, {"aws", "railway"},
         {}, "railway+ aws+"},
        {"core tools keep their order whatever their names",
         {{"cloudflare", "A Cloud"}, {"vercel", "B Vercel"}}, {}, catalog({{"claude", "Zed"}, {"github", "Y"}}),
         "claude github vercel+ cloudflare+"},
        {"core tools with accounts before others with accounts",
         {{"neon", "Neon"}, {"vercel", "Vercel"}, {"fly", "Fly"}}, {"neon", "vercel", "fly"}, {},
         "vercel+ fly+ neon+"},
        {"without accounts: core first, then by display name", {{"neon", "Neon"}, {"fly", "Fly"}},
         {"claude"}, core, "claude github vercel cloudflare fly+ neon+"},
    };
    for (const Case& c : cases) {
        std::vector<Platform> platforms;
        for (const auto& [name, display] : c.stored) {
            platforms.push_back(test::makePlatform(name, display));
        }
        // Stands in for the real account lookup, so the sorting is tested without a hub or any
        // stored accounts.
        const auto has = [&](const std::string& id) { return c.withAccounts.count(id) > 0; };
        EXPECT_EQ(order(AccountsPageModel::sortedSections(platforms, has, c.builtin)), c.expected) << c.name;
    }
}

// Feeds requests straight into the hub's approval center and reads them back through the page's
// rows, so each test covers the path from request to row and from answer to removal.
class AccountsPageModelTest : public test::AccountsPageHubTest {
protected:
    // Title and reason are derived from the id, so a row can be traced to its request: id "b"
    // without a command must show "Reason of b". The time comes from the fixture's clock.
    ApprovalRequest request(std::string id, std::optional<std::string> command, bool biometric = false) {
        ApprovalRequest made;
        made.id = std::move(id);
        made.title = "Run for " + made.id;
        made.reason = "Reason of " + made.id;
        made.command = std::move(command);
        made.biometric = biometric;
        made.created = clock->now();
        return made;
    }

    // Starts the request and returns without waiting for an answer, so several requests can be
    // pending at once.
    void ask(ApprovalRequest made) {
        tasks.push_back(services().approvals().request(std::move(made), 300));
    }

    // Reads the "line" role of each row in row order, so comparing the result checks the text, the
    // count and the order together.
    std::vector<std::string> lines(const AccountsPageModel& page) {
        std::vector<std::string> shown;
        for (int row = 0; row < page.approvals()->count(); ++row) {
            shown.push_back(page.approvals()->get(row, QStringLiteral("line")).toString().toStdString());
        }
        return shown;
    }

    // Keeps the request tasks beyond the ask call that made them. Their results are not read here;
    // the tests watch the rows and the pending list instead.
    std::vector<QCoro::Task<bool>> tasks;
};

// Offered tools appear as sections without being stored. The count is taken before the page
// exists, so a write made while the services are set would show up as a difference.
TEST_F(AccountsPageModelTest, ShowingThePageWritesNothing) {
    const std::size_t before = store->platforms().size();
    AccountsPageModel page;
    page.setServices(&services());
    // The stored fake tool and the offered core tools of the shipped catalog.
    EXPECT_GE(page.sections()->count(), 2);
    // The fake tool leads because it is stored with accounts, while the offered core tools have
    // none.
    EXPECT_EQ(page.sections()->get(0, QStringLiteral("platformId")).toString(), "fakecli");
    EXPECT_EQ(store->platforms().size(), before);
    EXPECT_FALSE(page.empty());
}

TEST_F(AccountsPageModelTest, ApprovalRowsShowTheCommandElseTheReasonAndLeaveWhenAnswered) {
    AccountsPageModel page;
    page.setServices(&services());
    ask(request("a", "fakecli deploy"));
    ask(request("b", std::nullopt));
    ask(request("c", "fakecli rm"));
    EXPECT_EQ(lines(page), (std::vector<std::string>{"fakecli deploy", "Reason of b", "fakecli rm"}));

    // Denying and approving both take the row away. The requests are answered out of order, which
    // shows that answers go by id and not by row.
    page.deny(QStringLiteral("b"));
    page.approve(QStringLiteral("a"));
    // Answers may take effect only once the event loop runs, so the test waits for the count to
    // fall from three to one before reading the rows.
    EXPECT_TRUE(test::spinUntil([&] { return page.approvals()->count() == 1; }));
    EXPECT_EQ(lines(page), std::vector<std::string>{"fakecli rm"});
}

// A biometric request needs the owner check to pass before an approval counts. A refused check is
// not a denial: the request stays pending and can be approved again.
TEST_F(AccountsPageModelTest, ARefusedOwnerCheckKeepsTheApprovalRow) {
    AccountsPageModel page;
    page.setServices(&services());
    ask(request("prod", "fakecli deploy --prod", true));
    ownerAuth->setGrants(false);
    page.approve(QStringLiteral("prod"));
    // One recorded reason proves that the check was really asked for. Without this wait, the row
    // could still be there merely because nothing had happened yet.
    EXPECT_TRUE(test::spinUntil([&] { return ownerAuth->reasons().size() == 1; }));
    EXPECT_EQ(page.approvals()->count(), 1);
    // The row and the center must agree, so the request itself has to be pending too, not only its
    // row.
    EXPECT_EQ(services().approvals().pending().size(), 1u);

    ownerAuth->setGrants(true);
    page.approve(QStringLiteral("prod"));
    EXPECT_TRUE(test::spinUntil([&] { return page.approvals()->count() == 0; }));
}

} // namespace
} // namespace lirm
