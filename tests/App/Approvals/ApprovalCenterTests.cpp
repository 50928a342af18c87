/*
 * Drives an ApprovalCenter through the life of its requests: queued, then answered once by the
 * user, a time-out, an auto-approve mode, a withdrawal or the center's end. Each call returns a
 * coroutine whose answers are collected by test::watch, so a test can see that a caller still
 * waits or resumed exactly once. Time comes from a manual clock that moves only when a test
 * advances it, and owner checks come from a fake whose reply the test chooses. The fixture records
 * log lines and callbacks in order. The last two tests use the system clock and therefore wait on
 * the event loop.
 */
#include "App/Approvals/ApprovalCenter.hpp"

#include "App/Desktop/FakeOwnerAuth.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "TestSupport/TestEnvironment.hpp"
#include "tests/App/Approvals/ApprovalTestSupport.hpp"

#include <QCoro/QCoroTask>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace lirm {
namespace {

// Every call makes a new id, so two requests with the same title remain separate. Tests keep the
// returned object and reuse its id to answer it, and compare it whole with the pending list.
ApprovalRequest makeRequest(std::string title, bool biometric = false) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    request.title = std::move(title);
    request.reason = "Risky command (push) on gh/work.";
    request.command = "gh repo delete";
    request.accounts = {"gh/work"};
    request.cwd = "/tmp/project";
    request.caller = Caller::ai;
    request.biometric = biometric;
    return request;
}

class ApprovalCenterTest : public ::testing::Test {
protected:
    ApprovalCenterTest() { recreate(); }

    ~ApprovalCenterTest() override {
        // No caller is left suspended at the end of a test.
        if (center) {
            // Works on a copy of the list, because resolve takes the request out of the pending
            // list while the loop runs.
            for (const auto& request : std::vector(center->pending())) {
                center->resolve(request.id, false);
            }
        }
    }

    // A new center on a store read again from disk, as after a restart.
    void recreate() {
        // The center holds a reference to the settings store, so it has to go before the store is
        // replaced. The new store reads the same file, so only what was written to disk carries
        // over; the clock and the owner check stay the same objects.
        center.reset();
        defaults = std::make_unique<UserDefaults>(home.path() / "defaults.json");
        center = std::make_unique<ApprovalCenter>(
            *defaults, auth, clock, [this](std::string_view level, std::string_view line) {
                log.push_back(std::string(level) + " " + std::string(line));
            });
        // The count is taken inside the callback, so "new:1" also shows that the request was
        // already in the list when it was announced.
        center->onNew = [this] { events.push_back("new:" + std::to_string(center->pending().size())); };
        center->onAutoApproved = [this](const ApprovalRequest& request) {
            events.push_back("auto:" + request.title);
        };
    }

    // Starts the request and returns without waiting. An empty list of answers means the caller is
    // still suspended; one entry means it resumed with that value.
    test::Answers<bool> ask(const ApprovalRequest& request, double timeout = 300,
                            ApprovalCancel cancel = {}) {
        return test::watch(center->request(request, timeout, std::move(cancel)));
    }

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    test::IsolatedHome home;
    std::shared_ptr<FakeOwnerAuth> auth = std::make_shared<FakeOwnerAuth>();
    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>();
    std::unique_ptr<UserDefaults> defaults;
    // Declared after the store, so it is destroyed before the store it refers to.
    std::unique_ptr<ApprovalCenter> center;
    std::vector<std::string> log;
    std::vector<std::string> events;
};

TEST_F(ApprovalCenterTest, WaitsForTheUserUntilTheTimeOutAnswersFalse) {
    auto request = makeRequest("Approve this command?");
    auto answers = ask(request, 300);

    ASSERT_EQ(center->pending(), std::vector{request});
    EXPECT_EQ(events, std::vector<std::string>{"new:1"});
    // One second short of the limit nothing happens; the next step reaches exactly 300 seconds,
    // and that is enough to end the wait.
    clock->advance(299s);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(center->pending().size(), 1u);

    clock->advance(1s);
    EXPECT_EQ(answers.all(), std::vector{false});
    EXPECT_TRUE(center->pending().empty());

    // A deny or an approve after the time-out changes nothing.
    center->resolve(request.id, false);
    center->resolve(request.id, true);
    EXPECT_EQ(answers.all(), std::vector{false});
}

TEST_F(ApprovalCenterTest, AnAnswerGivenByThePendingRequestsOwnIdReachesItsWaiter) {
    // The id passed below belongs to the very entry that resolve removes, so the waiter must still
    // be found although its request is leaving the list.
    auto answers = ask(makeRequest("Approve this command?"), 300);
    ASSERT_EQ(center->pending().size(), 1u);
    // The id read straight from the list the answer empties.
    center->resolve(center->pending().front().id, true);
    EXPECT_EQ(answers.all(), std::vector{true});
    EXPECT_TRUE(center->pending().empty());
}

TEST_F(ApprovalCenterTest, TheFirstAnswerWinsAndLaterOnesDoNothing) {
    // The later step gets the center, the request, the clock and the cancel handle, so one table
    // covers every way a second answer can come.
    struct Case {
        const char* name;
        bool first;
        std::function<void(ApprovalCenter&, const ApprovalRequest&, ManualApprovalClock&, ApprovalCancel&)>
            later;
    };
    const std::vector<Case> cases{
        {"approve, then deny", true, [](auto& c, auto& r, auto&, auto&) { c.resolve(r.id, false); }},
        {"deny, then approve", false, [](auto& c, auto& r, auto&, auto&) { c.resolve(r.id, true); }},
        {"approve, then the time-out", true, [](auto&, auto&, auto& clk, auto&) { clk.advance(400s); }},
        {"deny, then a disconnect", false, [](auto&, auto&, auto&, auto& cancel) { cancel.cancel(); }},
        {"approve, then a disconnect", true, [](auto&, auto&, auto&, auto& cancel) { cancel.cancel(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = makeRequest(c.name);
        ApprovalCancel cancel;
        auto answers = ask(request, 300, cancel);
        center->resolve(request.id, c.first);
        ASSERT_EQ(answers.all(), std::vector{c.first});
        // The answer also ends the time-out.
        EXPECT_EQ(clock->scheduled(), 0u);

        // This second request shows that a late event does not hit the wrong one. Its limit is
        // 1000 seconds so that the 400 second step in the table leaves it 600 to go.
        auto other = makeRequest("still waiting");
        auto otherAnswers = ask(other, 1000);
        c.later(*center, request, *clock, cancel);
        test::spinUntil([] { return false; }, 30ms); // a queued withdrawal would run here
        EXPECT_EQ(answers.all(), std::vector{c.first});
        EXPECT_EQ(center->pending(), std::vector{other});
        // Ends its timer too; without this the next round would find one scheduled where it
        // expects none.
        center->resolve(other.id, false);
    }
}

TEST_F(ApprovalCenterTest, ARequesterThatGoesAwayWithdrawsItsRequest) {
    auto kept = makeRequest("kept");
    auto gone = makeRequest("gone");
    ApprovalCancel keptCancel;
    ApprovalCancel goneCancel;
    auto keptAnswers = ask(kept, 300, keptCancel);
    auto goneAnswers = ask(gone, 300, goneCancel);

    // The connection's own thread sees its peer close.
    std::thread([goneCancel] { goneCancel.cancel(); }).join();
    ASSERT_TRUE(test::spinUntil([&] { return !goneAnswers.empty(); }));

    EXPECT_EQ(goneAnswers.all(), std::vector{false});
    EXPECT_EQ(center->pending(), std::vector{kept});
    EXPECT_TRUE(logged("INFO approval withdrawn, the requester has gone: gone"));
    EXPECT_EQ(clock->scheduled(), 1u); // only the kept request's time-out is left

    // Nothing answers it again: not the user, the time-out or another cancel.
    center->resolve(gone.id, true);
    goneCancel.cancel();
    clock->advance(300s);
    EXPECT_EQ(goneAnswers.all(), std::vector{false});
    EXPECT_EQ(keptAnswers.all(), std::vector{false}); // its own time-out
}

TEST_F(ApprovalCenterTest, CancelOnTheMainThreadWithdrawsAtOnce) {
    auto request = makeRequest("gone at once");
    ApprovalCancel cancel;
    auto answers = ask(request, 300, cancel);
    // Unlike a cancel from another thread, this one takes effect inside the call, so the checks
    // below need no wait.
    cancel.cancel();
    EXPECT_EQ(answers.all(), std::vector{false});
    EXPECT_TRUE(center->pending().empty());
}

TEST_F(ApprovalCenterTest, NoCallerOutlivesAWithdrawnRequestOrTheCenter) {
    test::LiveFrames frames;
    // 200 separate handles, so each request can be withdrawn without touching the others. With the
    // 20 calls to ask below, which have no handle, 220 coroutine frames are alive.
    std::vector<ApprovalCancel> requesters(200);
    for (const ApprovalCancel& requester : requesters) {
        frames.hold(center->request(makeRequest("withdrawn"), 300, requester));
    }
    for (int i = 0; i < 20; ++i) {
        frames.hold(center->ask(makeRequest("left waiting"), 300));
    }
    ASSERT_EQ(frames.live(), 220);

    // While the center runs: the requesters go, half of them from their own threads.
    for (std::size_t i = 0; i < requesters.size(); ++i) {
        // Even numbers cancel on this thread and odd ones on a thread of their own, 100 each, so
        // both the immediate and the queued way have to free their frames.
        if (i % 2 == 0) {
            requesters[i].cancel();
        } else {
            std::thread([requester = requesters[i]] { requester.cancel(); }).join();
        }
    }
    ASSERT_TRUE(test::spinUntil([&] { return frames.live() == 20; })) << frames.live() << " frames";
    EXPECT_EQ(center->pending().size(), 20u);

    // The center ends with callers still waiting: each resumes, refused, and is gone.
    std::vector<std::string> answered;
    // The lambda captures nothing and takes its references as parameters. The closure itself is
    // gone at the end of this statement while the coroutine is still suspended, so a captured
    // variable would dangle.
    frames.hold([](ApprovalCenter& from, std::vector<std::string>& into) -> QCoro::Task<void> {
        into.push_back(co_await from.request(makeRequest("last"), 300) ? "approved" : "refused");
    }(*center, answered));
    center.reset();
    // No wait comes before this check: the remaining callers must have resumed and finished by the
    // time the center's destructor returned.
    EXPECT_EQ(frames.live(), 0);
    EXPECT_EQ(answered, std::vector<std::string>{"refused"});
}

TEST_F(ApprovalCenterTest, AfterWithdrawAllEveryRequestIsRefusedAtOnce) {
    auto waiting = ask(makeRequest("waiting"));
    center->withdrawAll();
    EXPECT_EQ(waiting.all(), std::vector{false});
    EXPECT_TRUE(center->pending().empty());
    EXPECT_EQ(clock->scheduled(), 0u);

    // Drops the announcement of the first request, so an empty list below means the late one was
    // never announced.
    events.clear();
    auto late = ask(makeRequest("late"));
    EXPECT_EQ(late.all(), std::vector{false});
    EXPECT_TRUE(center->pending().empty());
    EXPECT_TRUE(events.empty());
    // Not even the auto-approve mode answers for a center that has ended.
    center->setAutoApprove(AutoApprove::session());
    // An ended center is checked before the mode: the same request under the session mode would
    // otherwise be approved.
    EXPECT_EQ(ask(makeRequest("auto")).all(), std::vector{false});
}

TEST_F(ApprovalCenterTest, ARequesterAlreadyGoneIsNeverQueued) {
    ApprovalCancel cancel;
    cancel.cancel();
    auto answers = ask(makeRequest("too late"), 300, cancel);
    EXPECT_EQ(answers.all(), std::vector{false});
    EXPECT_TRUE(center->pending().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(clock->scheduled(), 0u);
}

TEST_F(ApprovalCenterTest, ASecondRequestUnderAWaitingIdIsRefusedAndTheFirstStillAnswered) {
    auto request = makeRequest("first");
    auto first = ask(request);
    // The same id is asked twice. The second caller gets false at once and must not take the place
    // of the first, whose answer still has to reach it.
    auto second = ask(request);
    EXPECT_EQ(second.all(), std::vector{false});
    EXPECT_EQ(center->pending().size(), 1u);
    center->resolve(request.id, true);
    EXPECT_EQ(first.all(), std::vector{true});
}

TEST_F(ApprovalCenterTest, AlwaysModeAnswersAtOnceExceptBiometricRequests) {
    center->setAutoApprove(AutoApprove::always());
    auto plain = makeRequest("Run gh?");
    auto answers = ask(plain);
    EXPECT_EQ(answers.all(), std::vector{true});
    EXPECT_TRUE(center->pending().empty());
    // The only event is the automatic approval. A "new" event here would mean the request was
    // queued and announced although nobody needs to decide it.
    EXPECT_EQ(events, std::vector<std::string>{"auto:Run gh?"});
    EXPECT_TRUE(logged("INFO auto-approved: Run gh?"));
    EXPECT_EQ(clock->scheduled(), 0u);

    // The biometric flag keeps this request waiting even in the always mode.
    auto owner = makeRequest("Remove production account?", true);
    auto ownerAnswers = ask(owner);
    EXPECT_TRUE(ownerAnswers.empty());
    EXPECT_EQ(center->pending(), std::vector{owner});
}

TEST_F(ApprovalCenterTest, TurningAutoApproveOnApprovesTheWaitingRequestsButNotBiometricOnes) {
    auto a = makeRequest("a");
    auto b = makeRequest("b", true);
    auto c = makeRequest("c");
    auto aAnswers = ask(a);
    auto bAnswers = ask(b);
    auto cAnswers = ask(c);
    // Each approved request is reported before its caller resumes.
    center->onAutoApproved = [&](const ApprovalRequest& request) {
        events.push_back("auto:" + request.title +
                         " answered:" + std::to_string(aAnswers.size() + cAnswers.size()));
    };
    // Removes the three announcements, leaving only what turning the mode on causes.
    events.clear();

    center->setAutoApprove(AutoApprove::session());

    EXPECT_EQ(events, (std::vector<std::string>{"auto:a answered:0", "auto:c answered:1"}));
    EXPECT_EQ(aAnswers.all(), std::vector{true});
    EXPECT_EQ(cAnswers.all(), std::vector{true});
    EXPECT_TRUE(bAnswers.empty());
    EXPECT_EQ(center->pending(), std::vector{b});
    EXPECT_TRUE(logged("INFO auto-approve: on until Lirm quits"));
}

// A question only the user may answer (trusting a folder's file): no mode answers it,
// neither when it is asked while a mode is on nor when a mode is turned on while it
// waits, and the user's approve needs no owner check.
TEST_F(ApprovalCenterTest, UserOnlyRequestsWaitForTheUserWhateverTheMode) {
    auto userOnly = [](std::string title) {
        ApprovalRequest request = makeRequest(std::move(title));
        request.userOnly = true;
        return request;
    };
    const ApprovalRequest waiting = userOnly("waiting");
    // Calls the center's ask instead of the fixture's, because the fixture's gives only true or
    // false and the checks below tell approved from autoApproved.
    auto waitingAnswers = test::watch(center->ask(waiting, 300));
    center->setAutoApprove(AutoApprove::always());
    const ApprovalRequest later = userOnly("later");
    auto laterAnswers = test::watch(center->ask(later, 300));
    center->setAutoApprove(AutoApprove::session());

    EXPECT_TRUE(waitingAnswers.empty());
    EXPECT_TRUE(laterAnswers.empty());
    EXPECT_EQ(center->pending(), (std::vector{waiting, later}));
    EXPECT_EQ(events, (std::vector<std::string>{"new:1", "new:2"}));
    EXPECT_FALSE(logged("INFO auto-approved: later"));

    const OwnerAuthResult result = QCoro::waitFor(center->approve(later));
    EXPECT_TRUE(result.authenticated);
    // No reason was passed to the owner check, so being reserved for the user does not by itself
    // ask for a password.
    EXPECT_TRUE(auth->reasons().empty());
    EXPECT_EQ(laterAnswers.all(), std::vector{ApprovalAnswer::approved});
    center->resolve(waiting.id, false);
    EXPECT_EQ(waitingAnswers.all(), std::vector{ApprovalAnswer::denied});
}

TEST_F(ApprovalCenterTest, TheAnswerTellsTheUsersApprovalFromTheAutoApproveModes) {
    // Hides the fixture's function of the same name, so that the answers here keep their kind
    // instead of becoming a bool.
    auto ask = [&](const ApprovalRequest& request) { return test::watch(center->ask(request, 300)); };
    using Answer = ApprovalAnswer;

    auto byUser = makeRequest("user");
    auto userAnswers = ask(byUser);
    center->resolve(byUser.id, true);
    EXPECT_EQ(userAnswers.all(), std::vector{Answer::approved});

    auto denied = makeRequest("denied");
    auto deniedAnswers = ask(denied);
    center->resolve(denied.id, false);
    EXPECT_EQ(deniedAnswers.all(), std::vector{Answer::denied});

    // Waiting when the mode is turned on, and asked while it is on.
    auto waiting = makeRequest("waiting");
    auto waitingAnswers = ask(waiting);
    center->setAutoApprove(AutoApprove::session());
    EXPECT_EQ(waitingAnswers.all(), std::vector{Answer::autoApproved});
    EXPECT_EQ(ask(makeRequest("later")).all(), std::vector{Answer::autoApproved});

    // The plain request() says true for either approval.
    EXPECT_EQ(test::watch(center->request(makeRequest("plain"), 300)).all(), std::vector{true});
}

TEST_F(ApprovalCenterTest, AnUntilModeEndsAtItsMomentWhileStayingUntil) {
    center->setAutoApprove(AutoApprove::until(clock->now() + 30s));
    // Half a minute is left, and the text rounds it up to 1.
    EXPECT_EQ(center->autoText(), "on for 1 more min");
    EXPECT_EQ(ask(makeRequest("during")).all(), std::vector{true});

    clock->advance(30s);
    // The end moment itself no longer counts as active. The stored kind stays until, as the next
    // check shows, so code that wants to know whether the mode applies must compare with the time
    // and not look at the kind alone.
    EXPECT_EQ(center->autoText(), "off");
    EXPECT_EQ(center->autoApprove().kind, AutoApprove::Kind::until);
    auto after = ask(makeRequest("after"));
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(center->pending().size(), 1u);

    // An until moment already past approves nothing that waits.
    center->setAutoApprove(AutoApprove::until(clock->now() - 1s));
    // The request from above is still unanswered after a mode was set that had already run out.
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(center->pending().size(), 1u);
}

TEST(AutoApproveText, ReadsTheModeAndTheMinutesLeftRoundedUp) {
    const Date now = Date(std::chrono::seconds(1'800'000'000));
    struct Case {
        AutoApprove mode;
        const char* text;
        bool active;
    };
    // Minutes are rounded up: 500 ms and 60 s both give 1, 61 s gives 2 and 3600 s gives 60. With
    // nothing left the text is "off", so "0 more min" never appears.
    const std::vector<Case> cases{
        {AutoApprove::off(), "off", false},
        {AutoApprove::session(), "on until Lirm quits", true},
        {AutoApprove::always(), "always on", true},
        {AutoApprove::until(now + 500ms), "on for 1 more min", true},
        {AutoApprove::until(now + 60s), "on for 1 more min", true},
        {AutoApprove::until(now + 61s), "on for 2 more min", true},
        {AutoApprove::until(now + 3600s), "on for 60 more min", true},
        {AutoApprove::until(now), "off", false},
        {AutoApprove::until(now - 5s), "off", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.mode.text(now), c.text);
        EXPECT_EQ(c.mode.isActive(now), c.active);
    }
    // Two until modes are equal only when their moments are, so moving the end by a second counts
    // as a different mode.
    EXPECT_EQ(AutoApprove::until(now), AutoApprove::until(now));
    EXPECT_FALSE(AutoApprove::until(now) == AutoApprove::until(now + 1s));
}

TEST_F(ApprovalCenterTest, OnlyAlwaysIsStoredAndSurvivesARestart) {
    struct Case {
        const char* name;
        AutoApprove mode;
        bool stored;
        AutoApprove::Kind afterRestart;
    };
    const std::vector<Case> cases{
        {"always", AutoApprove::always(), true, AutoApprove::Kind::always},
        {"session", AutoApprove::session(), false, AutoApprove::Kind::off},
        {"until", AutoApprove::until(clock->now() + 900s), false, AutoApprove::Kind::off},
        {"off", AutoApprove::off(), false, AutoApprove::Kind::off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets always first, so the store holds true before each case. Session, until and off must
        // then write false over it; otherwise always would come back after the restart.
        center->setAutoApprove(AutoApprove::always());
        center->setAutoApprove(c.mode);
        EXPECT_EQ(defaults->getJSON("approvals.autoAlways"), Json(c.stored));
        recreate();
        EXPECT_EQ(center->autoApprove().kind, c.afterRestart);
    }
}

TEST_F(ApprovalCenterTest, ObserversHearOnlyRealChangesButEveryWriteIsStoredAndLogged) {
    int changes = 0;
    QObject::connect(center.get(), &ApprovalCenter::autoApproveChanged, [&] { ++changes; });
    // The mode is already off, so no signal is sent, yet false is written and the line is logged.
    center->setAutoApprove(AutoApprove::off());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(defaults->getJSON("approvals.autoAlways"), Json(false));
    center->setAutoApprove(AutoApprove::always());
    center->setAutoApprove(AutoApprove::always());
    EXPECT_EQ(changes, 1);
    // Two log lines stand against one signal: the second call changed nothing but was still
    // recorded.
    EXPECT_EQ(std::count(log.begin(), log.end(), "INFO auto-approve: always on"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "INFO auto-approve: off"), 1);
}

TEST_F(ApprovalCenterTest, AskOnLoginIsTrueUnlessTheBooleanFalseIsStored) {
    EXPECT_TRUE(ApprovalCenter::askOnLogin(*defaults));
    // A string is not the boolean false, so the default of asking stays, even though the word
    // reads as a refusal.
    defaults->setString("approvals.askOnLogin", "no");
    EXPECT_TRUE(ApprovalCenter::askOnLogin(*defaults));
    defaults->setBool("approvals.askOnLogin", false);
    EXPECT_FALSE(ApprovalCenter::askOnLogin(*defaults));
}

TEST_F(ApprovalCenterTest, ApprovingABiometricRequestAsksTheOwnerFirst) {
    auto request = makeRequest("Remove gh/prod?", true);
    auto answers = ask(request);

    auth->setGrants(false);
    auto refused = QCoro::waitFor(center->approve(request));
    EXPECT_FALSE(refused.authenticated);
    EXPECT_EQ(refused.message, "Your password was not confirmed.");
    // A failed check gives no answer to the caller. The request stays queued, so the user can try
    // again, as happens next.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(center->pending(), std::vector{request});
    EXPECT_TRUE(logged("WARN not approved, the owner check failed for \"Remove gh/prod?\": "
                       "Your password was not confirmed."));

    auth->setGrants(true);
    EXPECT_TRUE(QCoro::waitFor(center->approve(request)).authenticated);
    EXPECT_EQ(answers.all(), std::vector{true});
    // The same reason appears twice, once for the refused attempt and once for the granted one: an
    // earlier check is not reused.
    EXPECT_EQ(auth->reasons(),
              (std::vector<std::string>{"approve: Remove gh/prod?", "approve: Remove gh/prod?"}));
}

TEST_F(ApprovalCenterTest, ADeniedOwnerCheckLeavesTheRequestToItsTimeOut) {
    auto request = makeRequest("Loosen the policy?", true);
    auto answers = ask(request, 300);
    auth->setGrants(false);
    // The result is left aside here; what counts is that the failed check neither answered the
    // request nor stopped its timer.
    QCoro::waitFor(center->approve(request));
    clock->advance(300s);
    EXPECT_EQ(answers.all(), std::vector{false});
}

TEST_F(ApprovalCenterTest, APasswordGivenAfterTheTimeOutApprovesNothing) {
    auto request = makeRequest("Move the login folder?", true);
    auto answers = ask(request, 300);
    // Keeps the owner check open, so approve stays suspended while the time-out answers the
    // request. The password then arrives for a request that has already been refused.
    auth->hold();
    auto approving = test::watch(center->approve(request));
    clock->advance(300s);
    ASSERT_EQ(answers.all(), std::vector{false});
    auth->release(true);
    // The approve call must still finish once the check is released, even though it has nothing
    // left to answer.
    ASSERT_EQ(approving.size(), 1u);
    EXPECT_EQ(answers.all(), std::vector{false});
}

TEST_F(ApprovalCenterTest, PlainApprovalsNeedNoOwnerCheckButACopyCannotDropIt) {
    auto plain = makeRequest("plain");
    auto plainAnswers = ask(plain);
    EXPECT_TRUE(QCoro::waitFor(center->approve(plain)).authenticated);
    EXPECT_EQ(plainAnswers.all(), std::vector{true});
    EXPECT_TRUE(auth->reasons().empty());

    auto owner = makeRequest("owner", true);
    auto ownerAnswers = ask(owner);
    auth->setGrants(false);
    // The copy has the same id but its flag is cleared. The owner is asked all the same, so
    // approve goes by the queued request and not by the one passed in.
    auto copy = owner;
    copy.biometric = false;
    QCoro::waitFor(center->approve(copy));
    EXPECT_TRUE(ownerAnswers.empty());
    EXPECT_EQ(auth->reasons(), std::vector<std::string>{"approve: owner"});
}

TEST(ApprovalClockSystem, FiresOnTheMainLoopAndNotOnceCancelled) {
    auto clock = ApprovalClock::system();
    int fired = 0;
    int cancelledFired = 0;
    auto timer = clock->after(20ms, [&] { ++fired; });
    auto cancelled = clock->after(10ms, [&] { ++cancelledFired; });
    // Letting go of the handle cancels the timer. This one was due at 10 ms, before the other at
    // 20 ms, so it would have fired by the time the wait below ends.
    cancelled.reset();
    ASSERT_TRUE(test::spinUntil([&] { return fired > 0; }));
    // Keeps the loop running for twice the timer's delay, which would show a timer that repeats.
    test::spinUntil([] { return false; }, 40ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
}

TEST(ApprovalClockSystem, ARealTimeOutDeniesAndTheHandleMayGoFromItsOwnCallback) {
    test::IsolatedHome home;
    UserDefaults defaults(home.path() / "defaults.json");
    ApprovalCenter center(defaults, std::make_shared<FakeOwnerAuth>(), ApprovalClock::system(),
                          [](std::string_view, std::string_view) {});
    // The limit is in seconds, so 0.05 is 50 ms of real time. The timer's callback answers the
    // request and lets go of that same timer's handle.
    auto answers = test::watch(center.request(makeRequest("real"), 0.05));
    ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers.all(), std::vector{false});
    EXPECT_TRUE(center.pending().empty());
    test::spinUntil([] { return false; }, 30ms); // the notifier's deferred deletion runs
}

} // namespace
} // namespace lirm
