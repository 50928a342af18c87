/*
 * Runs AccountVerification::verify against a hub whose CLI is a shell script with prepared
 * answers, and checks what each outcome leaves in the store, the audit log, the warnings and the
 * banner. A test stores an account, sets the answers and starts the check. Where a second try is
 * due, it waits until a timer is armed on the login clock and then moves that clock by hand, so no
 * pause takes real time. The script records each call before it answers, which lets a test count
 * the tries or act while one is running. The output shortening is tested by itself, without a hub.
 */
#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/VerificationTestSupport.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Model/ServiceError.hpp"

#include <gtest/gtest.h>

using namespace lirm;
using namespace std::chrono_literals;

namespace {

class Verification : public test::VerificationHubTest {
protected:
    // Starts a verification and returns once it waits on the login clock or has ended.
    test::Answers<VerifyResult> start(const std::string& id, Caller caller = Caller::user) {
        // For checks that reach the pause: the caller keeps the answers and moves the login clock
        // itself.
        return test::watch(AccountVerification::verify(hub(), id, caller));
    }

    // Suits only checks that end on the first try or throw. Nothing moves the login clock here, so
    // a try that finds no login would stay in its pause.
    VerifyResult run(const std::string& id, Caller caller = Caller::user) {
        return test::finish(AccountVerification::verify(hub(), id, caller));
    }
};

TEST_F(Verification, FirstTryThatFindsALoginChecksOnce) {
    Account account = addAccount("acc-1", "work", AccountStatus::unverified, "tok-work-5150");
    // Old values that show how results are merged: the identity and "org" are found again and
    // replaced, while "kept" is not in the output and has to survive.
    account.identity = "old@example.com";
    account.fields = {{"org", "old"}, {"kept", "yes"}};
    // The hub is built on its first use, inside run(), and loads the accounts then, so a save made
    // before that needs no reload.
    store->saveAccount(account);

    const VerifyResult result = run("acc-1");
    EXPECT_EQ(result.outcome, CheckOutcome::loggedIn);
    EXPECT_EQ(result.identity.identity, "ada@example.com");
    // The check ran once, in the account's folder, with its token.
    EXPECT_EQ(calls(), std::vector<std::string>{"config=" + account.configDir + " token=tok-work-5150"});

    const Account saved = *stored("acc-1");
    EXPECT_EQ(saved.status, AccountStatus::verified);
    EXPECT_TRUE(saved.verifiedAt.has_value());
    EXPECT_EQ(saved.identity, "ada@example.com");
    // "email" is new and comes from the identity that the check found.
    EXPECT_EQ(saved.fields, (std::map<std::string, std::string>{
                                {"email", "ada@example.com"}, {"kept", "yes"}, {"org", "acme"}}));
    EXPECT_EQ(hub().model().account("acc-1")->status, AccountStatus::verified) << "the model reloaded";

    const auto verified = entries("account.verify");
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].caller, Caller::user);
    EXPECT_EQ(verified[0].command, "fakewho status");
    EXPECT_EQ(verified[0].accounts, std::vector<std::string>{"fakewho/work"});
    EXPECT_EQ(verified[0].decision, "ok");
    EXPECT_EQ(verified[0].exitCode, 0);
    EXPECT_EQ(verified[0].detail, std::nullopt);
    EXPECT_TRUE(warnings().empty());
}

// One caller and the time that must pass between its first and second try.
struct PauseCase {
    Caller caller;
    std::chrono::milliseconds pause;
};

class VerificationPause : public Verification, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(VerificationPause, SecondTryComesAfterThePause) {
    addAccount("acc-1", "work", AccountStatus::failed);
    // The queue holds one answer per try: logged out first, then logged in.
    answer({test::fakeWhoLoggedOut, test::fakeWhoLoggedIn});

    auto verifying = start("acc-1", GetParam().caller);
    // Stops one millisecond short of the pause, at 1999 ms for a pause of 2 s. The single
    // millisecond below then starts the second try, which pins the pause from both sides.
    settleThenAdvance(GetParam().pause - 1ms);
    EXPECT_EQ(calls().size(), 1u) << "no second try before the pause is over";
    loginClock->advance(1ms);
    ASSERT_TRUE(test::spinUntil([&] { return !verifying.empty(); }, 60s));

    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(verifying.only().outcome, CheckOutcome::loggedIn);
    EXPECT_EQ(stored("acc-1")->status, AccountStatus::verified);
    EXPECT_TRUE(warnings().empty()) << "a second try that finds the login logs nothing";
}

// A person or an AI waits for the answer and gets the short pause; the app's own checks wait 10 s.
INSTANTIATE_TEST_SUITE_P(Callers, VerificationPause,
                         ::testing::Values(PauseCase{Caller::user, 2s}, PauseCase{Caller::ai, 2s},
                                           PauseCase{Caller::app, 10s}));

// The conditions during the check, and the outcome and stored status they must lead to.
struct MatrixCase {
    const char* name;
    bool online;
    std::chrono::milliseconds sleptDuringCheck;
    CheckOutcome outcome;
    AccountStatus status;
};

class VerificationMatrix : public Verification, public ::testing::WithParamInterface<MatrixCase> {};

// Both tries say "logged out"; whether that is believed depends on the network and on
// whether the computer slept during the check.
TEST_P(VerificationMatrix, LoggedOutIsBelievedOnlyOnlineAndAwake) {
    const MatrixCase& c = GetParam();
    // The account starts as verified, so "failed" is a real change and "verified" shows that the
    // status was left alone.
    Account account = addAccount("acc-1", "work", AccountStatus::verified);
    account.verifiedAt = test::at("2025-04-01T00:00:00Z");
    store->saveAccount(account);
    // The queue is empty, so this answer serves both tries.
    setDefaultAnswer(test::fakeWhoLoggedOut);
    connectivity->setOnline(c.online);
    sleep->sleepBetweenReadings(c.sleptDuringCheck);

    auto verifying = start("acc-1");
    // start() defaults to Caller::user, whose pause is the one used here.
    settleThenAdvance(AccountVerification::retryPause);
    ASSERT_TRUE(test::spinUntil([&] { return !verifying.empty(); }, 60s));

    const VerifyResult& result = verifying.only();
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.exitCode, 1);
    const Account saved = *stored("acc-1");
    EXPECT_EQ(saved.status, c.status) << c.name;
    // The time of the last good check stays, even when the status turns to failed.
    EXPECT_EQ(saved.verifiedAt, account.verifiedAt) << c.name;

    const auto verified = entries("account.verify");
    // Two tries make one verification, and so one audit entry.
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].decision, "error");
    EXPECT_EQ(verified[0].exitCode, 1);
    // An inconclusive check ends with the same exit code as a believed one, so the detail is what
    // tells a reader of the log that the status was not touched.
    EXPECT_EQ(verified[0].detail, c.outcome == CheckOutcome::inconclusive
                                      ? std::optional<std::string>("Could not check; status not changed")
                                      : std::nullopt);
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"login check: fakewho/work " + std::string(toString(c.outcome)) +
                                       ", exit 1: You are not logged in. Run fakewho login."});
}

// Sleep of exactly 1000 ms still counts as awake and the answer is believed; 1500 ms makes it
// inconclusive. Being offline has the same effect without any sleep.
INSTANTIATE_TEST_SUITE_P(Table, VerificationMatrix,
                         ::testing::Values(MatrixCase{"online and awake", true, 0ms, CheckOutcome::loggedOut,
                                                      AccountStatus::failed},
                                           MatrixCase{"slept exactly one second", true, 1000ms,
                                                      CheckOutcome::loggedOut, AccountStatus::failed},
                                           MatrixCase{"offline", false, 0ms, CheckOutcome::inconclusive,
                                                      AccountStatus::verified},
                                           MatrixCase{"slept during the check", true, 1500ms,
                                                      CheckOutcome::inconclusive, AccountStatus::verified}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Verification, FieldsWithoutIdentityKeepTheOldIdentity) {
    Account account = addAccount("acc-1", "work", AccountStatus::verified);
    account.identity = "ada";
    store->saveAccount(account);
    // Exit code 0 with a field but no identity in the text.
    setDefaultAnswer("0 0 org: acme");

    // The result reports only what this check found, so its identity is empty although the stored
    // account keeps "ada".
    EXPECT_EQ(run("acc-1").identity.identity, std::nullopt);
    const Account saved = *stored("acc-1");
    EXPECT_EQ(saved.identity, "ada");
    EXPECT_EQ(saved.fields.at("org"), "acme");
}

TEST_F(Verification, OnlyTokensWithAVariableAndAValueReachTheCheck) {
    addAccount("acc-1", "work", AccountStatus::verified);
    // A role the manifest has no variable for, with a value; and a token without one.
    store->saveCredential(Credential{"cred-key", "acc-1", "full", "api_key", "0123456789abcdef", std::nullopt,
                                     test::at("2025-03-02T00:00:00Z"), std::nullopt});
    vault->write("cred:cred-key", "api-key-value-77");
    // This role does have a variable, but the vault gets no value for it, so there is nothing to
    // pass on.
    store->saveCredential(Credential{"cred-tok", "acc-1", "full", "token", "0123456789abcdef", std::nullopt,
                                     test::at("2025-03-02T00:00:00Z"), std::nullopt});

    run("acc-1");
    ASSERT_EQ(calls().size(), 1u);
    // The script prints an empty text for an unset variable, so a line ending in "token=" means
    // that neither credential reached it.
    EXPECT_TRUE(calls()[0].ends_with(" token=")) << calls()[0];
}

TEST_F(Verification, UnknownAccountOrPlatformRunsAndWritesNothing) {
    Account orphan = addAccount("acc-orphan", "orphan", AccountStatus::verified);
    // The account exists but its platform does not. It gets the same error as an unknown account.
    orphan.platform = "gone";
    store->saveAccount(orphan);
    for (const char* id : {"no-such-account", "acc-orphan"}) {
        try {
            run(id);
            ADD_FAILURE() << id << " did not throw";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
            EXPECT_STREQ(error.what(), "Not found: account");
        }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(entries("account.verify").empty());
}

// A vault that cannot be read. Writing does nothing rather than throw, so addAccount() can still
// set up an account with a token.
class FailingVault final : public Vault {
public:
    std::optional<std::string> read(std::string_view) const override {
        throw VaultError::keychain(2, "locked");
    }
    void write(std::string_view, std::string_view) override {}
    void remove(std::string_view) override {}
};

TEST_F(Verification, VaultErrorStopsBeforeTheCheck) {
    // Has to come before the first hub(), which takes over the vault pointer when it builds the
    // services; a later change would leave the hub with the memory vault.
    vault = std::make_shared<FailingVault>();
    addAccount("acc-1", "work", AccountStatus::verified, "tok-1234");
    EXPECT_THROW(run("acc-1"), VaultError);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(entries("account.verify").empty());
    // A vault that cannot be read says nothing about the login, so the status stays as it was.
    EXPECT_EQ(stored("acc-1")->status, AccountStatus::verified);
}

TEST_F(Verification, AccountRemovedDuringTheCheckIsNotSavedBack) {
    addAccount("acc-1", "work", AccountStatus::verified);
    // The delay of one second keeps the check running while the account is deleted.
    setDefaultAnswer("0 1 Logged in to fakewho as ada");
    auto verifying = start("acc-1");
    // The script writes its call line before it sleeps, so a first line means the check has
    // started and has not answered yet.
    ASSERT_TRUE(test::spinUntil([&] { return !calls().empty(); }, 60s));
    store->deleteAccount("acc-1");
    hub().model().reload();
    ASSERT_TRUE(test::spinUntil([&] { return !verifying.empty(); }, 60s));

    // The caller still gets the outcome and the audit log its entry; only the account row is not
    // written again.
    EXPECT_EQ(verifying.only().outcome, CheckOutcome::loggedIn);
    EXPECT_FALSE(stored("acc-1").has_value());
    EXPECT_EQ(entries("account.verify").size(), 1u);
}

TEST_F(Verification, GitIdentityErrorOnlyReachesTheBanner) {
    addAccount("acc-1", "work", AccountStatus::unverified);
    // A ~/.gitconfig that cannot be read as a file.
    std::filesystem::create_directories(home.path() / ".gitconfig");
    // The login was found, so trouble with the Git identity must not turn the result, the status
    // or the audit entry into a failure.
    EXPECT_EQ(run("acc-1").outcome, CheckOutcome::loggedIn);
    EXPECT_EQ(stored("acc-1")->status, AccountStatus::verified);
    EXPECT_TRUE(hub().model().banner().has_value());
    EXPECT_EQ(entries("account.verify").size(), 1u);
}

TEST(VerificationOutputTail, JoinsLinesAndKeepsTheEnd) {
    // Empty lines and the "\r" of Windows line ends are dropped before the rest is joined with " |
    // ".
    EXPECT_EQ(AccountVerification::outputTail("a\n\nb\r\nc\n\r\n"), "a | b | c");
    EXPECT_EQ(AccountVerification::outputTail(""), "");
    std::string many;
    for (int i = 0; i < 100; ++i) {
        many += "line " + std::to_string(i) + "\n";
    }
    const std::string tail = AccountVerification::outputTail(many);
    // The 100 lines joined come to 987 characters (690 of text and 99 separators of 3), so the
    // start is cut off and the last 300 remain.
    EXPECT_EQ(tail.size(), 300u);
    EXPECT_TRUE(tail.ends_with("line 98 | line 99"));
    // Characters, not bytes: a two-byte letter is never cut apart.
    const std::string wide =
        AccountVerification::outputTail(std::string(400, 'x') + "\xc3\xa9" + std::string(299, 'y'));
    // 400 + 1 + 299 characters go in and the last 300 stay: the accented letter and 299 times "y",
    // which is 301 bytes. Counting 300 bytes would have begun in the middle of that letter.
    EXPECT_EQ(wide, "\xc3\xa9" + std::string(299, 'y'));
}

} // namespace
