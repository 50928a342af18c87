/*
 * Drives SecretPromptCenter through the tasks its request() returns. A caller waits there until a
 * submit, the time limit, a cancel handle, withdrawAll() or the end of the center resumes it, and
 * each wait may be answered once only. Time is moved by hand through a ManualApprovalClock, so a
 * 900-second limit passes without real waiting. Answers land in a vector shared with the
 * collecting coroutine, where a second resume would show as a second element. Cancels are sent
 * from other threads, so those tests spin the main loop before they check the outcome.
 */
#include "App/Approvals/SecretPromptCenter.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "TestSupport/TestEnvironment.hpp"
#include "tests/App/Approvals/ApprovalTestSupport.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace lirm {
namespace {

using Entered = std::optional<std::string>;

// Each prompt needs a fresh id because submit() finds its prompt by id, and the loops below open
// many prompts under one title.
SecretPrompt makePrompt(std::string title) {
    SecretPrompt prompt;
    prompt.id = Hashing::uuid();
    prompt.title = std::move(title);
    prompt.message = "Paste the token; it is stored in your keyring, never shown to the agent.";
    prompt.target = SecretTarget::credential("gh/work", "full", "token");
    prompt.fromAgent = true;
    return prompt;
}

class SecretPromptCenterTest : public ::testing::Test {
protected:
    SecretPromptCenterTest() {
        // Records how many prompts were pending at the moment of each announcement. A first entry
        // of 1 therefore also shows that the prompt was already listed when onNew ran.
        center.onNew = [this] { joined.push_back(center.pending().size()); };
    }
    ~SecretPromptCenterTest() override {
        // Walks a copy, because submit() takes the prompt out of the center's own list. Answering
        // the rest with none lets callers that still wait run to their end.
        for (const auto& prompt : std::vector(center.pending())) {
            center.submit(prompt.id, std::nullopt);
        }
    }

    // The returned Answers shares its vector with the waiting coroutine, so an answer that comes
    // long after this call still shows up in the test's copy.
    test::Answers<Entered> ask(const SecretPrompt& prompt, double timeout = 900, ApprovalCancel cancel = {}) {
        return test::watch(center.request(prompt, timeout, std::move(cancel)));
    }

    test::IsolatedHome home;
    // Must stay above center: members are initialised in declaration order, and center is built
    // from this pointer.
    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>();
    SecretPromptCenter center{clock};
    std::vector<std::size_t> joined;
};

// Values here are made up; a real token never appears in a test.
TEST_F(SecretPromptCenterTest, TheValueIsTrimmedAndNothingLeftCountsAsCancel) {
    struct Case {
        const char* name;
        Entered submitted;
        Entered answered;
    };
    // Only the ends are trimmed, so the blank in "fake value 1" stays. The trim has to go by whole
    // characters: U+2003 is the three bytes E2 80 83 in UTF-8, so a lone E2 is no space, and the
    // blank before it is no longer at the end.
    const std::vector<Case> cases{
        {"plain", "fake-value", "fake-value"},
        {"surrounding blanks and line breaks", "  \tfake value 1\r\n", "fake value 1"},
        {"Unicode spaces at the ends", "\u00A0\u2003fake\u3000", "fake"},
        {"spaces and a new line only", "   \n", std::nullopt},
        {"empty", "", std::nullopt},
        {"cancel", std::nullopt, std::nullopt},
        {"bytes that are not UTF-8 inside are kept", " a\xff\xfe b ", "a\xff\xfe b"},
        {"a lone lead byte at the end stops the trim", "x \xe2", "x \xe2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prompt = makePrompt(c.name);
        auto answers = ask(prompt);
        // The answer is checked right after this call without spinning the loop, so submit() has
        // to resume the caller before it returns.
        center.submit(prompt.id, c.submitted);
        // Compared without printing the values.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers.only() == c.answered);
        EXPECT_TRUE(center.pending().empty());
    }
}

TEST_F(SecretPromptCenterTest, APromptNotAnsweredInTimeAnswersNoneAndLaterSubmitsDoNothing) {
    auto prompt = makePrompt("Token for gh/work");
    auto answers = ask(prompt, 900);
    EXPECT_EQ(center.pending(), std::vector{prompt});
    EXPECT_EQ(joined, std::vector<std::size_t>{1});

    // The limit is inclusive: at 899 of 900 seconds the prompt is still open, and one more second
    // ends it.
    clock->advance(899s);
    EXPECT_TRUE(answers.empty());
    clock->advance(1s);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.only().has_value());
    EXPECT_TRUE(center.pending().empty());

    center.submit(prompt.id, "late-value");
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.only().has_value());
}

TEST_F(SecretPromptCenterTest, TwoPromptsAreAnsweredEachByItsOwnId) {
    auto first = makePrompt("first");
    auto second = makePrompt("second");
    second.target = SecretTarget::variable("work", "API_KEY");
    auto firstAnswers = ask(first);
    auto secondAnswers = ask(second);
    EXPECT_EQ(center.pending(), (std::vector{first, second}));

    // The newer prompt is answered first, so a center that simply served the oldest one would fail
    // here.
    center.submit(second.id, "value-2");
    EXPECT_TRUE(firstAnswers.empty());
    EXPECT_EQ(center.pending(), std::vector{first});
    center.submit(first.id, "value-1");
    EXPECT_TRUE(firstAnswers.only() == Entered("value-1"));
    EXPECT_TRUE(secondAnswers.only() == Entered("value-2"));
    // An answer also ends the prompt's time-out.
    EXPECT_EQ(clock->scheduled(), 0u);
}

TEST_F(SecretPromptCenterTest, ARequesterThatGoesAwayWithdrawsItsPromptOnce) {
    auto prompt = makePrompt("withdrawn");
    ApprovalCancel cancel;
    auto answers = ask(prompt, 900, cancel);
    std::thread([cancel] { cancel.cancel(); }).join();
    // join() only shows that the cancel call has returned; the answer may still need a turn of the
    // main loop.
    ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); }));
    EXPECT_FALSE(answers.only().has_value());
    EXPECT_TRUE(center.pending().empty());

    center.submit(prompt.id, "late-value");
    // Passes the original limit as well, to show that the time-out of a withdrawn prompt cannot
    // answer a second time.
    clock->advance(900s);
    EXPECT_EQ(answers.size(), 1u);

    // A handle that is already cancelled never shows a prompt.
    auto never = ask(makePrompt("never"), 900, cancel);
    ASSERT_EQ(never.size(), 1u);
    EXPECT_FALSE(never.only().has_value());
    EXPECT_TRUE(center.pending().empty());
    // Still the single entry of the first prompt, so onNew did not run for the second.
    EXPECT_EQ(joined.size(), 1u);
}

TEST_F(SecretPromptCenterTest, NoCallerOutlivesAWithdrawnPromptOrTheCenter) {
    test::LiveFrames frames;
    std::vector<ApprovalCancel> requesters(200);
    for (const ApprovalCancel& requester : requesters) {
        frames.hold(center.request(makePrompt("withdrawn"), 900, requester));
    }
    for (const ApprovalCancel& requester : requesters) {
        std::thread([requester] { requester.cancel(); }).join();
    }
    // Waits for the frames to be gone, which asks more than an answer: a caller that was never
    // resumed would keep the count above 0.
    ASSERT_TRUE(test::spinUntil([&] { return frames.live() == 0; })) << frames.live() << " frames";
    EXPECT_TRUE(center.pending().empty());

    // A center that ends with prompts open answers each with none, and every later one at once.
    auto ending = std::make_unique<SecretPromptCenter>(clock);
    for (int i = 0; i < 20; ++i) {
        frames.hold(ending->request(makePrompt("open"), 900));
    }
    auto last = test::watch(ending->request(makePrompt("last"), 900));
    const std::string lastId = ending->pending().back().id;
    ending->setDraft(lastId, "typed-so-far");
    // 20 and not 21, because the last prompt is collected by watch(), which does not count frames.
    ASSERT_EQ(frames.live(), 20);
    ending->withdrawAll();
    EXPECT_EQ(frames.live(), 0);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_FALSE(last.only().has_value());
    EXPECT_TRUE(ending->pending().empty());
    EXPECT_EQ(ending->draft(lastId), "");
    EXPECT_FALSE(test::watch(ending->request(makePrompt("late"), 900)).only().has_value());

    // This prompt stays open past the end of the test, until the fixture's destructor answers it.
    // Its frame holds a share of the counter, so counting down is still valid after `frames` has
    // gone.
    frames.hold(center.request(makePrompt("at the end"), 900));
    auto more = std::make_unique<SecretPromptCenter>(clock);
    frames.hold(more->request(makePrompt("at the end"), 900));
    more.reset();
    EXPECT_EQ(frames.live(), 1); // the fixture's center still waits
}

TEST_F(SecretPromptCenterTest, ADisconnectAfterTheAnswerChangesNothing) {
    auto prompt = makePrompt("answered");
    ApprovalCancel cancel;
    auto answers = ask(prompt, 900, cancel);
    center.submit(prompt.id, "value");
    std::thread([cancel] { cancel.cancel(); }).join();
    // The condition never holds, so this runs the loop for the full 30 ms and gives a late cancel
    // the chance to arrive.
    test::spinUntil([] { return false; }, 30ms);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.only() == Entered("value"));
}

} // namespace
} // namespace lirm
