/*
 * Checks a job's life from start to finish and how callers wait for it. A job starts running,
 * collects a message and output, and finishes with a state and a time; its JSON form carries a
 * shortened tail of the output. The center owns the jobs it is given, finds them by id and answers
 * waits. A wait ends when the job finishes, the time-out passes or a stop is requested, and the
 * last two leave the job running. Timers and pending waits advance only while the test runs the
 * event loop.
 */
#include "App/Jobs/JobCenter.hpp"

#include "App/Terminal/TerminalTestSupport.hpp"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <stop_token>
#include <string>

namespace lirm {
namespace {

using namespace std::chrono_literals;

// Ownership moves to the center. The returned pointer is borrowed and must not be used after the
// center is gone.
Job* addJob(JobCenter& center, const std::string& kind = "login", const std::string& platform = "gh") {
    return center.add(std::make_unique<Job>(kind, platform));
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(JobState, TextsAreExact) {
    // Round trip over all states: each text must parse back to the state it came from.
    for (JobState state : allJobStates) {
        EXPECT_EQ(jobStateFromString(toString(state)), state);
    }
    EXPECT_EQ(toString(JobState::succeeded), "succeeded");
    EXPECT_EQ(toString(JobState::cancelled), "cancelled");
    // Parsing is case-sensitive, and an unknown word gives an empty optional instead of some
    // default state.
    EXPECT_FALSE(jobStateFromString("Running").has_value());
    EXPECT_FALSE(jobStateFromString("done").has_value());
}

TEST(Job, StartsRunningWithAFreshLowerCaseId) {
    Job job("install", "npm-tool");
    EXPECT_TRUE(std::regex_match(job.id(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << job.id();
    EXPECT_NE(Job("install", "npm-tool").id(), job.id());
    EXPECT_EQ(job.state(), JobState::running);
    EXPECT_EQ(job.kind(), "install");
    EXPECT_EQ(job.platform(), "npm-tool");
    EXPECT_TRUE(job.message().empty());
    EXPECT_TRUE(job.output().empty());
    EXPECT_FALSE(job.finishedAt().has_value());
}

TEST(Job, JSONHasTheEightKeysWithNullForWhatIsAbsent) {
    Job job("login", "gh");
    Json json = job.json().toJSON();
    // Account and identity are null until set, whereas message and output_tail are empty strings
    // from the start. A reader can count on all the keys being there.
    EXPECT_EQ(json, (Json{{"job_id", job.id()},
                          {"kind", "login"},
                          {"platform", "gh"},
                          {"state", "running"},
                          {"account", nullptr},
                          {"identity", nullptr},
                          {"message", ""},
                          {"output_tail", ""}}));

    job.setAccountRef("gh/work");
    job.setIdentity("octocat");
    job.setOutput("Logged in as octocat");
    job.finish(JobState::succeeded, "Logged in.");
    json = job.json().toJSON();
    EXPECT_EQ(json["account"], "gh/work");
    EXPECT_EQ(json["identity"], "octocat");
    EXPECT_EQ(json["state"], "succeeded");
    EXPECT_EQ(json["message"], "Logged in.");
    EXPECT_EQ(json["output_tail"], "Logged in as octocat");
    EXPECT_EQ(json.size(), 8u);
}

// The limit counts characters as a reader sees them, not bytes or code points, so a cut never
// splits a letter from its accent or a joined emoji. The accented letter is 3 bytes and the emoji
// pair 11, yet each counts as one.
TEST(Job, OutputTailKeepsTheLast1500UserPerceivedCharacters) {
    const std::string accent = "e\xCC\x81"; // e + combining acute: one character
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"; // man ZWJ woman
    struct Case {
        const char* what;
        std::string output;
        std::string tail;
    };
    // The last row has 10 + 1499 + 1 = 1510 characters, so the ten "y" go and 1499 emoji plus "z"
    // remain. In the accent row "A" is character 1501 from the end and is dropped, leaving 4500
    // bytes.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"exactly the limit", repeated("x", 1500), repeated("x", 1500)},
        {"one over", "A" + repeated("x", 1500), repeated("x", 1500)},
        {"combining marks count with their letter", "A" + repeated(accent, 1500), repeated(accent, 1500)},
        {"joined emoji count once", repeated("y", 10) + repeated(family, 1499) + "z",
         repeated(family, 1499) + "z"},
    };
    for (const Case& c : cases) {
        Job job("install", "tool");
        job.setOutput(c.output);
        const std::string tail = job.json().toJSON()["output_tail"].get<std::string>();
        // Compared whole, reported by size: the texts are too long to print.
        EXPECT_TRUE(tail == c.tail) << c.what << ": " << tail.size() << " bytes instead of " << c.tail.size();
    }
}

TEST(Job, FinishingTwiceKeepsTheSecondStateMessageAndTime) {
    Job job("login", "gh");
    job.finish(JobState::failed, "first");
    // Copied out now because the second finish overwrites the time. The comparisons below allow
    // equality, since both calls may fall on the same clock tick.
    const Date first = *job.finishedAt();
    job.finish(JobState::succeeded, "second");
    EXPECT_EQ(job.state(), JobState::succeeded);
    EXPECT_EQ(job.message(), "second");
    EXPECT_GE(*job.finishedAt(), first);
    EXPECT_GE(first, job.startedAt());
}

TEST(Job, OnlyARealChangeNotifies) {
    Job job("login", "gh");
    int messages = 0, states = 0;
    QObject::connect(&job, &Job::messageChanged, [&] { ++messages; });
    QObject::connect(&job, &Job::stateChanged, [&] { ++states; });
    job.setMessage("Installing with: npm i -g tool");
    job.setMessage("Installing with: npm i -g tool");
    // The job is already running, so this sets the same state again and must stay silent.
    job.setState(JobState::running);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(states, 0);
    // Finishing with the message already shown notifies about the state alone: each property is
    // compared on its own.
    job.finish(JobState::failed, "Installing with: npm i -g tool");
    EXPECT_EQ(states, 1);
    EXPECT_EQ(messages, 1);
}

TEST(JobCenter, RunningListsRunningJobsOldestFirst) {
    JobCenter center;
    EXPECT_TRUE(center.running().empty());
    Job* older = addJob(center);
    // Finished below while it sits between two running jobs, so the list must skip it and still
    // keep the order.
    Job* done = addJob(center);
    Job* newer = addJob(center, "install", "tool");
    done->finish(JobState::succeeded, "ok");
    EXPECT_EQ(center.running(), (std::vector<Job*>{older, newer}));
    EXPECT_EQ(center.get(newer->id()), newer);
    EXPECT_EQ(center.get("no-such-job"), nullptr);
    // A finished job leaves running() but stays registered, which is what lets a late wait still
    // find it.
    EXPECT_EQ(center.jobs().size(), 3u);
}

TEST(JobCenter, WaitAnswersAtOnceWhenThereIsNothingToWaitFor) {
    JobCenter center;
    Job* finished = addJob(center);
    finished->finish(JobState::failed, "no");
    Job* running = addJob(center);
    struct Case {
        const char* what;
        std::string id;
        double timeout;
        Job* answer;
    };
    // An unknown id answers null, while a time-out of zero or less answers the job as it stands.
    // The first two rows pass 30 seconds to show that the time-out plays no part when the answer
    // is already known.
    const std::vector<Case> cases = {
        {"unknown id", "never-registered", 30, nullptr},
        {"already finished", finished->id(), 30, finished},
        {"time-out 0", running->id(), 0, running},
        {"negative time-out", running->id(), -5, running},
    };
    for (const Case& c : cases) {
        QCoro::Task<Job*> task = center.wait(c.id, c.timeout);
        // Checked before the event loop runs, so an answer that needed even a zero-length timer
        // would fail here.
        EXPECT_TRUE(task.isReady()) << c.what << ": answered without sleeping";
        EXPECT_EQ(QCoro::waitFor(task), c.answer) << c.what;
    }
}

TEST(JobCenter, WaitAnswersSoonAfterTheJobFinishes) {
    JobCenter center;
    Job* job = addJob(center);
    // The timer cannot fire until waitFor spins the event loop, so the task is sure to be pending
    // at the check below.
    QTimer::singleShot(100ms, [job] { job->finish(JobState::succeeded, "done"); });
    QCoro::Task<Job*> task = center.wait(job->id(), 30);
    EXPECT_FALSE(task.isReady());
    Job* answer = QCoro::waitFor(task);
    ASSERT_EQ(answer, job);
    EXPECT_EQ(answer->state(), JobState::succeeded);
}

TEST(JobCenter, WaitAnswersTheRunningJobAtTheDeadlineOrWhenCancelled) {
    JobCenter center;
    Job* job = addJob(center);
    // At the deadline the answer is the job, not null, so a caller has to look at its state to
    // tell a time-out from a finish.
    EXPECT_EQ(QCoro::waitFor(center.wait(job->id(), 0.5)), job);
    EXPECT_EQ(job->state(), JobState::running);

    std::stop_source stop;
    QTimer::singleShot(50ms, [&stop] { stop.request_stop(); });
    bool answered = false;
    Job* answer = nullptr;
    // A whole minute of time-out: only the cancellation can end this wait in time.
    QCoro::connect(center.wait(job->id(), 60, stop.get_token()), &center, [&](Job* j) {
        answer = j;
        answered = true;
    });
    // The 5 second limit is far below the 60 second time-out, so a wait that ignored the stop
    // request would fail here.
    EXPECT_TRUE(test::runUntil([&] { return answered; }, 5s));
    EXPECT_EQ(answer, job);
    // Stopping the wait gives up on waiting alone; the job itself is not cancelled.
    EXPECT_EQ(job->state(), JobState::running);
}

} // namespace
} // namespace lirm
