// A command of the built helper that the policy holds, answered through the sheets' view
// models as the window would: it shows up as the sheet to present, and Approve or Deny
// reaches the helper. A real hub on a real socket, with the system clock.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "App/Shell/Sheets/ApprovalSheetModel.hpp"
#include "App/Shell/Sheets/PendingSheetsModel.hpp"

#include <gtest/gtest.h>

namespace lirm {
namespace {

class SheetEndToEndTest : public test::LiveHubTest {};

TEST_F(SheetEndToEndTest, ACommandThatAsksIsAnsweredThroughTheSheet) {
    struct Case {
        const char* name;
        bool approve;
    };
    startedHub();
    PendingSheetsModel sheets;
    sheets.setServices(&hub());
    for (const Case& c : {Case{"approve", true}, Case{"deny", false}}) {
        SCOPED_TRACE(c.name);
        auto waiting = helper({"exec", "fakecli", "--account", "prod", "--", "exit", "3"}, world.project());
        ASSERT_TRUE(test::pumpUntil([&] { return sheets.sheet() == "approval"; }));

        ApprovalSheetModel sheet;
        sheet.setServices(&hub());
        sheet.setRequestId(sheets.requestId());
        ASSERT_TRUE(test::pumpUntil([&] { return sheet.canApprove(); }));
        EXPECT_EQ(sheet.command(), "fakecli exit 3");
        EXPECT_EQ(sheet.accounts(), "fakecli/prod");
        EXPECT_TRUE(sheet.biometric());

        if (c.approve) {
            sheet.approve();
        } else {
            sheet.deny();
        }
        const test::ProcessResult ran = waiting->finish();
        EXPECT_FALSE(sheet.pending());
        EXPECT_EQ(sheets.sheet(), "");
        if (c.approve) {
            EXPECT_EQ(ran.exitCode, 3) << ran.err;
            EXPECT_NE(ran.out.find("FAKE_TOKEN=" + world.prodToken + "\n"), std::string::npos) << ran.out;
        } else {
            EXPECT_EQ(ran.exitCode, 77);
            EXPECT_EQ(ran.err, "lirm: Not approved by the user.\n");
        }
    }
    EXPECT_EQ(ownerAuth->reasons(), std::vector<std::string>{"approve: Approve this command?"});
}

} // namespace
} // namespace lirm
