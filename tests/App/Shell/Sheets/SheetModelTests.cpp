// The sheets' view models against the real centers of a test hub: answers reach the
// waiting requester, Approve arms late, the owner check can keep a request waiting, the
// texts are masked and escaped, and a half-typed secret outlives its sheet.
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/Sheets/ApprovalSheetModel.hpp"
#include "App/Shell/Sheets/PendingSheetsModel.hpp"
#include "App/Shell/Sheets/RequestAnnouncer.hpp"
#include "App/Shell/Sheets/SecretPromptSheetModel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace lirm {
namespace {

using namespace std::chrono_literals;

// Requests and prompts are queued in the centers of a test hub and then answered through view
// models bound to that same hub. The helpers ask and prompt return the requester's end, which
// stays empty while the question is open, so a test can compare what the sheet shows with what the
// requester received. A sheet's model gets its services first and its id second, and its texts
// count only once it is ready. The hub's clock is moved by hand, so Approve stays unarmed until a
// test advances it by armingDelay after the sheet was made.
class SheetModelTest : public test::RequestHubTest {
protected:
    // The defaults give an ordinary request, which approveFor may answer. The folder stays unset
    // and the user-only mark is not touched, so a test that needs them changes the returned value
    // before it calls ask.
    ApprovalRequest request(std::string id, bool biometric = false, Caller caller = Caller::ai) {
        ApprovalRequest made;
        made.id = std::move(id);
        made.title = "An AI agent wants to run a command";
        made.reason = "fakecli/work asks before every run.";
        made.command = "fakecli deploy";
        made.accounts = {"fakecli/work"};
        made.caller = caller;
        made.biometric = biometric;
        return made;
    }

    // The requester's answer, once it has come.
    test::Answers<bool> ask(ApprovalRequest made) {
        return test::watch(hub().approvals().request(std::move(made), 300, ApprovalCancel{}));
    }

    test::Answers<std::optional<std::string>> prompt(std::string id) {
        SecretPrompt made{std::move(id), "Token for fakecli/work", "Paste the token.",
                          SecretTarget::credential("fakecli/work", "full", "token"), true};
        // These 900 are the seconds by which the time-out test advances the clock to end a prompt.
        return test::watch(hub().prompts().request(std::move(made), 900, ApprovalCancel{}));
    }

    // A sheet's model as the window makes it, with its texts shown.
    std::unique_ptr<ApprovalSheetModel> sheetFor(const std::string& id) {
        auto model = std::make_unique<ApprovalSheetModel>();
        model->setServices(&hub());
        model->setRequestId(QString::fromStdString(id));
        // Readiness comes through the event loop, so it has to be spun for. A fatal ASSERT cannot
        // be used in a function that returns a value: if the wait fails, the model is still
        // returned and the test goes on.
        EXPECT_TRUE(test::spinUntil([&] { return model->ready(); }));
        return model;
    }

    // May be called again for an id whose earlier model is gone. The new model then starts from
    // the draft kept in the prompt center, which is how a reopened sheet gets its text back.
    std::unique_ptr<SecretPromptSheetModel> promptSheetFor(const std::string& id) {
        auto model = std::make_unique<SecretPromptSheetModel>();
        model->setServices(&hub());
        model->setPromptId(QString::fromStdString(id));
        EXPECT_TRUE(test::spinUntil([&] { return model->ready(); }));
        return model;
    }
};

TEST_F(SheetModelTest, ApproveAndDenyReachTheWaitingRequesterOnce) {
    struct Case {
        const char* name;
        bool approve;
    };
    for (const Case& c : {Case{"approve", true}, Case{"deny", false}}) {
        SCOPED_TRACE(c.name);
        // A separate id per case, so the deny pass does not meet the request that the approve pass
        // has settled.
        const std::string id = std::string("req-") + c.name;
        auto answers = ask(request(id));
        auto sheet = sheetFor(id);
        int answered = 0;
        QObject::connect(sheet.get(), &ApprovalSheetModel::answered, [&] { ++answered; });
        ASSERT_TRUE(sheet->pending());

        // Advancing by exactly armingDelay is enough. Only Approve depends on it; Deny works from
        // the start.
        clock->advance(ApprovalSheetModel::armingDelay);
        if (c.approve) {
            sheet->approve();
        } else {
            sheet->deny();
        }
        // No spinning here: without an owner check the answer reaches the requester during the
        // call itself.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.all().front(), c.approve);
        EXPECT_FALSE(sheet->pending());
        EXPECT_FALSE(sheet->canApprove());
        EXPECT_EQ(answered, 1);
        EXPECT_TRUE(hub().approvals().pending().empty());
        // A second click finds nothing to answer.
        sheet->approve();
        sheet->deny();
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_EQ(answered, 1);
    }
}

// A Return meant for something else must not approve a request that just appeared.
TEST_F(SheetModelTest, ApproveArmsOnlyASecondAfterTheRequestWasShown) {
    auto answers = ask(request("req-1"));
    auto sheet = sheetFor("req-1");
    EXPECT_FALSE(sheet->armed());
    EXPECT_FALSE(sheet->canApprove());
    // Both ways to approve must be ignored while unarmed. approveFor would do the greater harm,
    // since it would also leave auto-approval switched on for later requests.
    sheet->approve();
    sheet->approveFor("1 hour");
    // One millisecond short of the delay still counts as too early; the next advance of 1ms lands
    // exactly on it and arms the button.
    clock->advance(ApprovalSheetModel::armingDelay - 1ms);
    sheet->approve();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(hub().approvals().autoApprove(), AutoApprove::off());

    clock->advance(1ms);
    EXPECT_TRUE(sheet->armed());
    EXPECT_TRUE(sheet->canApprove());
    sheet->approve();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.all().front());

    // Each request arms on its own: a sheet moved on to the next one starts over.
    auto next = ask(request("req-2"));
    // The same model object is reused and the clock has not moved since, so canApprove could be
    // true here only if the arming of req-1 had carried over.
    sheet->setRequestId("req-2");
    ASSERT_TRUE(test::spinUntil([&] { return sheet->ready(); }));
    EXPECT_FALSE(sheet->canApprove());
}

TEST_F(SheetModelTest, AFailingOwnerCheckKeepsTheRequestWaitingAndSaysWhy) {
    // The fake owner check now refuses. It is asked only because the request below is made with
    // biometric set.
    ownerAuth->setGrants(false);
    auto answers = ask(request("req-prod", true, Caller::user));
    auto sheet = sheetFor("req-prod");
    EXPECT_TRUE(sheet->biometric());
    EXPECT_EQ(sheet->icon(), "exclamationmark.shield.fill");
    clock->advance(ApprovalSheetModel::armingDelay);

    sheet->approve();
    // The check finishes later than the call to approve, so the test waits for authenticating to
    // drop before it looks at the outcome.
    ASSERT_TRUE(test::spinUntil([&] { return !sheet->authenticating(); }));
    // The reason put to the owner is built from the request's title, here behind the prefix
    // "approve: ".
    EXPECT_EQ(ownerAuth->reasons(), std::vector<std::string>{"approve: An AI agent wants to run a command"});
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(sheet->pending());
    EXPECT_FALSE(sheet->message().isEmpty());
    EXPECT_EQ(hub().approvals().pending().size(), 1u);
    // Auto-approval is not on offer for it.
    sheet->approveFor("Always");
    EXPECT_EQ(hub().approvals().autoApprove(), AutoApprove::off());

    // While the question is open Approve cannot start a second one; then it grants.
    ownerAuth->hold();
    sheet->approve();
    EXPECT_TRUE(sheet->authenticating());
    EXPECT_FALSE(sheet->canApprove());
    EXPECT_TRUE(sheet->message().isEmpty());
    sheet->approve();
    // The second approve has added nothing: one open question, although the button was pressed
    // twice.
    EXPECT_EQ(ownerAuth->waiting(), 1u);
    ownerAuth->release(true);
    ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); }));
    EXPECT_TRUE(answers.all().front());
    EXPECT_FALSE(sheet->pending());
}

TEST_F(SheetModelTest, AQuestionOnlyTheUserMayAnswerOffersNoAutoApproveAndApprovesOnce) {
    ApprovalRequest made = request("req-trust");
    // This mark alone takes auto-approval off the sheet; the request is otherwise ordinary, with
    // no owner check asked for by biometric.
    made.userOnly = true;
    auto answers = ask(std::move(made));
    auto sheet = sheetFor("req-trust");
    EXPECT_FALSE(sheet->offersAutoApprove());
    clock->advance(ApprovalSheetModel::armingDelay);

    // Choosing a mode here would switch auto-approve on while answering nothing more.
    sheet->approveFor("Always");
    EXPECT_EQ(hub().approvals().autoApprove(), AutoApprove::off());
    EXPECT_TRUE(answers.empty());

    sheet->approve();
    ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); }));
    EXPECT_TRUE(answers.all().front());
    EXPECT_EQ(hub().approvals().autoApprove(), AutoApprove::off());
}

TEST_F(SheetModelTest, TextsAreMaskedAndEscapedAndTheFolderIsShortened) {
    ApprovalRequest made = request("req-text");
    made.title = "Run\nthis?";
    // The reason may span lines, so its newline survives, while the escape byte becomes the
    // visible text \x1B. In the title and the command even line breaks are spelled out:
    // "Run\nthis?" is shown on one line with a backslash and an n.
    made.reason = std::string("first reason\nsecond \x1b[2Kreason with ") + test::workToken;
    made.command = std::string("curl -H 'Authorization: ") + test::workToken + "' \xe2\x80\xae" + "txt.exe\r";
    made.accounts = {"fakecli/work", "fakecli/personal"};
    made.cwd = (home.path() / "src/project").string();
    auto answers = ask(made);

    // Built by hand instead of with sheetFor, which would wait for readiness and so skip the state
    // checked next.
    ApprovalSheetModel sheet;
    sheet.setServices(&hub());
    sheet.setRequestId("req-text");
    // Nothing is shown before every known secret can be masked.
    if (!sheet.ready()) {
        EXPECT_TRUE(sheet.command().isEmpty());
        EXPECT_FALSE(sheet.canApprove());
    }
    ASSERT_TRUE(test::spinUntil([&] { return sheet.ready(); }));
    EXPECT_EQ(sheet.title().toStdString(), "Run\\nthis?");
    EXPECT_EQ(sheet.reason().toStdString(), "first reason\nsecond \\x1B[2Kreason with ***");
    EXPECT_TRUE(sheet.hasCommand());
    EXPECT_EQ(sheet.command().toStdString(), "curl -H 'Authorization: ***' \\u202Etxt.exe\\r");
    EXPECT_EQ(sheet.accounts().toStdString(), "fakecli/work, fakecli/personal");
    EXPECT_EQ(sheet.folder().toStdString(), "~/src/project");
    EXPECT_EQ(sheet.icon(), "sparkles");
    EXPECT_TRUE(sheet.fromAgent());

    ApprovalRequest bare = request("req-bare");
    // request() always fills in a command and an account, so both are removed to see that missing
    // parts give empty texts and not placeholders.
    bare.command.reset();
    bare.accounts.clear();
    auto bareAnswers = ask(bare);
    auto plain = sheetFor("req-bare");
    EXPECT_FALSE(plain->hasCommand());
    EXPECT_TRUE(plain->accounts().isEmpty());
    EXPECT_TRUE(plain->folder().isEmpty());
}

TEST_F(SheetModelTest, ApproveForAnswersEveryOrdinaryRequestAndTheModeFollowsTheCenter) {
    auto first = ask(request("req-a"));
    auto second = ask(request("req-b"));
    // Needs an owner check, so no auto-approve mode may answer it. It stays open through both mode
    // changes below.
    auto production = ask(request("req-p", true, Caller::user));
    PendingSheetsModel sheets;
    sheets.setServices(&hub());
    // Of three waiting requests the one asked first is presented.
    EXPECT_EQ(sheets.requestId(), "req-a");

    auto sheet = sheetFor("req-a");
    int modeChanges = 0;
    QObject::connect(sheet.get(), &ApprovalSheetModel::autoChanged, [&] { ++modeChanges; });
    EXPECT_EQ(sheet->autoMode(), "off");
    clock->advance(ApprovalSheetModel::armingDelay);
    // One choice on one sheet settles req-a and also req-b, which has no sheet of its own here.
    sheet->approveFor("1 hour");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(first.all().front());
    EXPECT_TRUE(second.all().front());
    EXPECT_TRUE(production.empty());
    // The clock has not moved since the choice, so the end is exactly 3600 seconds from now and
    // the text below reads 60 minutes.
    EXPECT_EQ(hub().approvals().autoApprove(), AutoApprove::until(clock->now() + std::chrono::seconds(3600)));
    EXPECT_EQ(modeChanges, 1);
    EXPECT_EQ(sheet->autoMode(), "until");
    EXPECT_EQ(sheet->autoText(), "on for 60 more min");
    EXPECT_EQ(sheets.sheet(), "approval");
    // With both ordinary requests gone, the presented id moves on to the one still waiting.
    EXPECT_EQ(sheets.requestId(), "req-p");

    // Changed elsewhere (the sidebar, the settings page): the sheet follows.
    auto next = sheetFor("req-p");
    int nextModeChanges = 0;
    QObject::connect(next.get(), &ApprovalSheetModel::autoChanged, [&] { ++nextModeChanges; });
    hub().approvals().setAutoApprove(AutoApprove::always());
    EXPECT_EQ(nextModeChanges, 1);
    EXPECT_EQ(next->autoMode(), "always");
    EXPECT_TRUE(next->autoActive());
    // Even "always" leaves the production request for the user.
    EXPECT_TRUE(next->pending());
}

TEST_F(SheetModelTest, PendingSheetsShowApprovalsFirstAndPromptsOnlyWhileNoneWaits) {
    PendingSheetsModel sheets;
    sheets.setServices(&hub());
    EXPECT_EQ(sheets.sheet(), "");
    auto value = prompt("prompt-1");
    EXPECT_EQ(sheets.sheet(), "prompt");
    EXPECT_EQ(sheets.promptId(), "prompt-1");

    auto answers = ask(request("req-1"));
    EXPECT_EQ(sheets.sheet(), "approval");
    EXPECT_EQ(sheets.requestId(), "req-1");
    // The prompt still waits, but its id is withheld while an approval is presented, so only one
    // of the two ids is set at a time.
    EXPECT_EQ(sheets.promptId(), "");

    hub().approvals().resolve("req-1", false);
    EXPECT_EQ(sheets.sheet(), "prompt");
    EXPECT_EQ(sheets.promptId(), "prompt-1");
    hub().prompts().submit("prompt-1", std::nullopt);
    EXPECT_EQ(sheets.sheet(), "");
}

// The sheet of a prompt goes while an approval is answered; the text typed so far stays.
TEST_F(SheetModelTest, AHalfTypedSecretOutlivesASheetThatAnApprovalDisplaced) {
    auto value = prompt("prompt-1");
    {
        auto sheet = promptSheetFor("prompt-1");
        EXPECT_TRUE(sheet->fromAgent());
        EXPECT_EQ(sheet->title(), "Token for fakecli/work");
        EXPECT_FALSE(sheet->canSave());
        sheet->setValue("  ");
        EXPECT_FALSE(sheet->canSave());
        // The draft keeps the outer blanks as typed. Only submit trims them, so "  half-typed "
        // reaches the requester as "half-typed".
        sheet->setValue("  half-typed ");
        EXPECT_TRUE(sheet->canSave());
    }
    auto approval = ask(request("req-1"));
    hub().approvals().resolve("req-1", true);

    // The first model was destroyed at the end of its block, so the text can only come from the
    // center.
    auto again = promptSheetFor("prompt-1");
    EXPECT_EQ(again->value(), "  half-typed ");
    int answered = 0;
    QObject::connect(again.get(), &SecretPromptSheetModel::answered, [&] { ++answered; });
    again->submit();
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value.only(), std::optional<std::string>("half-typed"));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(again->value(), "");
    // Once answered, the secret must not linger in the center either.
    EXPECT_EQ(hub().prompts().draft("prompt-1"), "");
}

TEST_F(SheetModelTest, ABlankSubmitCancelAndTimeOutEndThePromptWithNoValueAndDropTheDraft) {
    enum class End { submit, cancel, timeout };
    struct Case {
        const char* name;
        const char* typed;
        End end;
    };
    for (const Case& c : {Case{"blank submit", " \n ", End::submit}, Case{"cancel", "abc", End::cancel},
                          Case{"time-out", "abc", End::timeout}}) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("prompt-") + c.name;
        auto value = prompt(id);
        auto sheet = promptSheetFor(id);
        sheet->setValue(c.typed);
        // Typing alone stores the raw text, blanks included, so the later check for an empty draft
        // proves that it was dropped.
        EXPECT_EQ(hub().prompts().draft(id), c.typed);
        if (c.end == End::cancel) {
            sheet->cancel();
        } else if (c.end == End::submit) {
            // Blank text disables saving, yet submit still ends the prompt: " \n " trims to
            // nothing and arrives as no value, not as an empty string.
            sheet->submit();
        } else {
            clock->advance(std::chrono::seconds(900));
        }
        ASSERT_EQ(value.size(), 1u);
        EXPECT_EQ(value.only(), std::nullopt);
        EXPECT_FALSE(sheet->pending());
        EXPECT_EQ(hub().prompts().draft(id), "");
    }
}

TEST_F(SheetModelTest, ANewRequestIsAnnouncedByANotificationWithoutItsCommand) {
    // Installed before anything is asked, so both questions below are seen as new.
    RequestAnnouncer::install(hub());
    ApprovalRequest made = request("req-1");
    made.title = "Deploy\x1b]0;owned\x07";
    made.command = std::string("fakecli --token ") + test::workToken;
    auto answers = ask(made);
    auto value = prompt("prompt-1");
    ASSERT_EQ(notifier->posted.size(), 2u);
    // The title is escaped as on the sheet, with 1b and 07 spelled out. The body is a fixed text,
    // so the token in the command cannot reach the notification.
    EXPECT_EQ(notifier->posted[0],
              (test::FakeNotifier::Posted{"Deploy\\x1B]0;owned\\x07", RequestAnnouncer::approvalBody}));
    EXPECT_EQ(notifier->posted[1],
              (test::FakeNotifier::Posted{"Token for fakecli/work", RequestAnnouncer::promptBody}));
}

} // namespace
} // namespace lirm
