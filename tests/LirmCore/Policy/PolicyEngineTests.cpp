/*
 * Checks the decision whether a command may run at once, needs approval or is refused. Risky-word
 * matching and login detection are tested by themselves first, then the full evaluation that
 * combines them with the caller, the account's policy and the production flag. Expected decisions
 * are compared with their reason text and biometric flag, so a changed wording fails as well. Two
 * helpers supply an account and a manifest that differ only in the parts the rules look at.
 */
#include "LirmCore/Policy/PolicyEngine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lirm {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of PolicyDecision. With it, a failed comparison shows kind, reason and flag.
inline void PrintTo(const PolicyDecision& decision, std::ostream* os) {
    *os << toString(decision.kind()) << "(\"" << decision.reason() << "\", biometric "
        << (decision.biometric() ? "true" : "false") << ")";
}
} // namespace lirm

using namespace lirm;

namespace {

using Words = std::vector<std::string>;

// The platform "gh" and the label "work" are what the expected messages show as "gh/work". The
// risky words given here are the account's own and are added to the built-in ones.
Account account(ApproveMode approve, AIAccess ai, bool prod, Words risky = {}) {
    return Account{"id-work",
                   "gh",
                   "work",
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   true,
                   false,
                   "/cfg",
                   Policy{approve, ai, prod, std::move(risky), std::nullopt},
                   AccountStatus::verified,
                   Date{},
                   std::nullopt};
}

// A login of std::nullopt means the manifest names no login command, which is not the same input
// as an empty text. Both are tested below.
PlatformManifest gh(std::optional<std::string> login = "gh auth login --web", Words risky = {}) {
    return PlatformManifest("gh", "GitHub", Words{"gh"}, std::nullopt, std::move(login), std::nullopt, true,
                            {}, {}, Isolation::home(), {}, {}, {}, std::move(risky));
}

} // namespace

// The order matters as well as the content: matches are reported in list order, and a prompt names
// only the first three.
TEST(PolicyEngine, DefaultRiskyIsTheBuiltInListInOrder) {
    const Words expected = {"delete",  "destroy",  "drop",  "remove",   "rm",     "purge",   "reset",
                            "migrate", "truncate", "prune", "rollback", "revoke", "--force", "force"};
    EXPECT_EQ(PolicyEngine::defaultRisky(), expected);
}

TEST(PolicyEngine, RiskyMatchesOnWholeWords) {
    Words withDrop = PolicyEngine::defaultRisky();
    // The trailing blank is deliberate. It is ignored when matching but kept when the pattern is
    // reported, so "drop" and "Drop " both appear in the result.
    withDrop.push_back("Drop ");
    const Words builtIn = PolicyEngine::defaultRisky();
    struct Case {
        Words argv;
        Words patterns;
        Words expected;
    };
    // A pattern starting with a dash also accepts "=value", and a single plain word also accepts
    // ":suffix". So "--force=yes" matches "--force" and "delete:all" matches "delete", but
    // "--force:x" and "delete=1" match nothing. The built-in list holds both "--force" and
    // "force", yet the argument "--force" reports only the first. A pattern of several words takes
    // no suffix, which is why "reset:all" does not complete "db reset".
    const std::vector<Case> cases = {
        // One argument holding blanks is split into words.
        {{"wrangler", "d1", "execute", "DB", "--command", "DROP TABLE x"}, builtIn, {"drop"}},
        // A match is reported as it stands in the list, and once per listing.
        {{"wrangler", "d1", "execute", "DB", "--command", "DROP TABLE x"}, withDrop, {"drop", "Drop "}},
        {{"x", "rm"}, {"rm", "RM", "rm"}, {"rm", "RM", "rm"}},
        // Flags match themselves and "=value", never the plain word.
        {{"vercel", "deploy", "--force"}, builtIn, {"--force"}},
        {{"vercel", "deploy", "--force=yes"}, builtIn, {"--force"}},
        {{"vercel", "deploy", "-f"}, builtIn, {}},
        {{"vercel", "deploy", "--forced"}, builtIn, {}},
        {{"vercel", "deploy", "--force:x"}, {"--force"}, {}},
        // Plain words match themselves and ":suffix", case-insensitively.
        {{"tool", "RM", "x"}, {"rm"}, {"rm"}},
        {{"tool", "rmdir"}, {"rm"}, {}},
        {{"docker", "run", "--rm"}, {"rm"}, {}},
        {{"tool", "delete:all"}, {"delete"}, {"delete"}},
        {{"tool", "deleted"}, {"delete"}, {}},
        {{"tool", "db:delete"}, {"delete"}, {}},
        {{"tool", "delete=1"}, {"delete"}, {}},
        // The executable is a word too.
        {{"rm", "-r", "x"}, {"rm"}, {"rm"}},
        // Full Unicode lower-casing on both sides.
        {{"tool", "LÖSCHEN"}, {"Löschen"}, {"Löschen"}},
        // Word separators inside one argument.
        {{"sh", "-c", "echo hi;rm(x)\nreset"}, {"rm", "reset"}, {"rm", "reset"}},
        // Several words: a consecutive run, in order, across or inside arguments.
        {{"supabase", "db", "reset"}, {"db reset"}, {"db reset"}},
        {{"supabase", "db reset"}, {"db reset"}, {"db reset"}},
        {{"supabase", "DB", "Reset"}, {"  db   RESET "}, {"  db   RESET "}},
        {{"supabase", "db", "--linked", "reset"}, {"db reset"}, {}},
        {{"supabase", "reset", "db"}, {"db reset"}, {}},
        {{"db"}, {"db reset"}, {}},
        {{"supabase", "db", "reset:all"}, {"db reset"}, {}},
        // A tab separates pattern words like a space.
        {{"supabase", "db", "reset"}, {"db\treset"}, {"db\treset"}},
        // Blank patterns are skipped; no arguments, no words.
        {{"tool", "rm"}, {"", "   ", "\t", "\u00a0", "rm"}, {"rm"}},
        {{}, builtIn, {}},
        {{"", " ", ";"}, builtIn, {}},
        // The list order is kept, not the command's order.
        {{"tool", "rm", "delete"}, builtIn, {"delete", "rm"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PolicyEngine::riskyMatches(c.argv, c.patterns), c.expected)
            << testing::PrintToString(c.argv) << " with " << testing::PrintToString(c.patterns);
    }
}

TEST(PolicyEngine, RiskyMatchesSeeCommandsBehindShellOperatorsAndPaths) {
    struct Case {
        Words argv;
        bool matches;
    };
    // Shell operators end a word even without blanks around them, so "a&&rm -rf x" yields a
    // separate "rm". A word that is a path also counts by its last component, which makes
    // "/bin/rm" match. "/bin/rm/" ends in a slash and does not, and the value in "--out=/tmp/rm"
    // is not taken apart.
    const std::vector<Case> cases = {
        {{"sh", "-c", "a && rm -rf x"}, true},
        {{"bash", "-c", "a&&rm -rf x"}, true},
        {{"zsh", "-c", "true||rm x"}, true},
        {{"sh", "-c", "a|rm"}, true},
        {{"sh", "-c", "sleep 1&rm x"}, true},
        {{"sh", "-c", "a;rm x"}, true},
        {{"sh", "-c", "echo\nrm x"}, true},
        {{"sh", "-c", "echo `rm x`"}, true},
        {{"sh", "-c", "echo $(rm x)"}, true},
        {{"/bin/rm", "-rf", "x"}, true},
        {{"sh", "-c", "cd x && /usr/bin/RM -rf ."}, true},
        {{"env", "X=1", "rm", "x"}, true},
        {{"env", "X=1", "/bin/rm", "x"}, true},
        // Today's word rules still hold at every new position.
        {{"sh", "-c", "a && firmware update"}, false},
        {{"sh", "-c", "a|tool --rm-cache"}, false},
        {{"sh", "-c", "a && /usr/bin/rmdir x"}, false},
        {{"tool", "/bin/rm/"}, false},
        {{"tool", "--out=/tmp/rm"}, false},
        {{"docker", "run", "--rm", "img"}, false},
    };
    for (const Case& c : cases) {
        // With a single pattern, the result can hold one entry at most, so its size serves as a
        // yes or no.
        EXPECT_EQ(PolicyEngine::riskyMatches(c.argv, {"rm"}).size(), c.matches ? 1u : 0u)
            << testing::PrintToString(c.argv);
    }
    // A path's own component comes right after it, so a run of words stays a run.
    EXPECT_EQ(PolicyEngine::riskyMatches({"/opt/bin/supabase", "db", "reset"}, {"supabase db reset"}),
              Words{"supabase db reset"});
}

TEST(PolicyEngine, IsLoginComparesTheLoginWords) {
    struct Case {
        std::optional<PlatformManifest> manifest;
        Words argv;
        bool expected;
    };
    // The login words are those after the executable, up to the first option: "gh auth login
    // --web" gives auth and login. They must open the command's arguments in that order, whatever
    // the case, and more may follow. The executable is not compared by its full path. Unlike risky
    // matching, an argument "auth login" is not split. When there are no login words the answer
    // must be false, or an empty list would match every command.
    const std::vector<Case> cases = {
        {gh(), {"gh", "auth", "login"}, true},
        {gh(), {"gh", "AUTH", "Login", "--hostname", "x"}, true},
        {gh(), {"gh", "auth", "login", "extra"}, true},
        {gh(), {"/usr/local/bin/gh", "auth", "login"}, true},
        {gh(), {"gh", "login", "auth"}, false},
        {gh(), {"gh", "auth"}, false},
        {gh(), {"gh", "auth login"}, false},
        {gh(), {}, false},
        {gh("gh \"Auth\" 'login' --web"), {"gh", "auth", "login"}, true},
        {gh("GH AUTH LOGIN"), {"gh", "auth", "login"}, true},
        // The executable alone, or an option right after it: no login words.
        {gh("gh"), {"gh"}, false},
        {gh("gh"), {"gh", "auth"}, false},
        {gh("gh --web auth"), {"gh", "auth"}, false},
        {gh("gh --web auth"), {"gh", "--web", "auth"}, false},
        {gh(""), {"gh"}, false},
        {gh(std::nullopt), {"gh", "auth", "login"}, false},
        {std::nullopt, {"gh", "auth", "login"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PolicyEngine::isLogin(c.argv, c.manifest), c.expected)
            << (c.manifest ? c.manifest->login.value_or("(no login)") : "(no manifest)") << " / "
            << testing::PrintToString(c.argv);
    }
}

// For an AI, refused access comes first, then the login question, then the always mode, then risky
// words. For other callers, an account that is not in production allows everything. In production
// a risky word asks first, and the always mode asks only if no word matched.
TEST(PolicyEngine, EvaluateFollowsTheRulesInOrder) {
    using D = PolicyDecision;
    const auto never = ApproveMode::never;
    const auto risky = ApproveMode::risky;
    const auto always = ApproveMode::always;
    const auto yes = AIAccess::yes;
    const Words login = {"gh", "auth", "login"};
    const Words plain = {"gh", "pr", "list"};
    // Matches one built-in word in second place, so it shows that the arguments are searched and
    // not just the executable.
    const Words rm = {"gh", "rm", "x"};
    struct Case {
        const char* name;
        Words argv;
        Account account;
        Caller caller;
        bool askOnLogin;
        PolicyDecision expected;
    };
    // Approval for an AI asks for biometrics exactly when the account is in production, except for
    // a login, which never does. In the case with three names, four words match: delete, drop, rm
    // and purge in list order. The message stops after the third, so purge is missing although it
    // comes before rm in the command. In the case with repeats, the built-in "rm" and the
    // account's "rm" are shown once, while "RM" stays as a different spelling.
    const std::vector<Case> cases = {
        {"AI refused before the login rule", login, account(never, AIAccess::no, false), Caller::ai, true,
         D::deny("gh/work does not allow AI use.")},
        {"AI refused on a production account", rm, account(always, AIAccess::no, true), Caller::ai, false,
         D::deny("gh/work does not allow AI use.")},
        {"read-only access plays no part", plain, account(risky, AIAccess::readOnly, true), Caller::ai, true,
         D::allow()},
        {"AI login never needs authentication", login, account(never, yes, true), Caller::ai, true,
         D::approve("An AI agent wants to log in to gh/work.", false)},
        {"AI login without askOnLogin, mode never", login, account(never, yes, false), Caller::ai, false,
         D::allow()},
        {"AI login without askOnLogin, mode always", login, account(always, yes, false), Caller::ai, false,
         D::approve("gh/work asks before every AI run.", false)},
        {"AI always on production, risky word", rm, account(always, yes, true), Caller::ai, true,
         D::approve("gh/work asks before every AI run.", true)},
        {"AI risky mode on production", rm, account(risky, yes, true), Caller::ai, true,
         D::approve("Risky command (rm) on gh/work.", true)},
        {"AI risky mode names three matches",
         {"gh", "delete", "drop", "purge", "rm"},
         account(risky, yes, false),
         Caller::ai,
         true,
         D::approve("Risky command (delete, drop, rm) on gh/work.", false)},
        {"AI risky mode, word and flag",
         {"gh", "repo", "delete", "x", "--force"},
         account(risky, yes, false),
         Caller::ai,
         true,
         D::approve("Risky command (delete, --force) on gh/work.", false)},
        {"AI risky mode, repeats shown once", rm, account(risky, yes, false, {"rm", "RM"}), Caller::ai, true,
         D::approve("Risky command (rm, RM) on gh/work.", false)},
        {"AI risky mode, no match", plain, account(risky, yes, true), Caller::ai, true, D::allow()},
        {"AI never mode, production, match", rm, account(never, yes, true), Caller::ai, true,
         D::approve("Risky command (rm) on production account gh/work.", true)},
        {"AI never mode, not production", rm, account(never, yes, false), Caller::ai, true, D::allow()},
        {"AI never mode, production, no match", plain, account(never, yes, true), Caller::ai, true,
         D::allow()},
        {"account pattern",
         {"gh", "release", "Publish"},
         account(risky, yes, false, {"publish"}),
         Caller::ai,
         true,
         D::approve("Risky command (publish) on gh/work.", false)},
        {"user, not production, always",
         {"gh", "delete"},
         account(always, yes, false),
         Caller::user,
         true,
         D::allow()},
        {"user login, not production", login, account(always, AIAccess::no, false), Caller::user, true,
         D::allow()},
        {"shim, production, never",
         {"rm", "x"},
         account(never, yes, true),
         Caller::shim,
         true,
         D::approve("Risky command (rm) on production account gh/work.", true)},
        {"app, production, always, no match", plain, account(always, yes, true), Caller::app, true,
         D::approve("gh/work asks before every run.", true)},
        {"user, production, always, match", rm, account(always, yes, true), Caller::user, true,
         D::approve("Risky command (rm) on production account gh/work.", true)},
        {"user, production, risky, no match", plain, account(risky, yes, true), Caller::user, true,
         D::allow()},
        {"user ignores AI access", plain, account(never, AIAccess::no, true), Caller::user, true, D::allow()},
    };
    // Needs a name because its address is passed below. The pointer form and the optional form of
    // evaluate must give the same decision for each case.
    const PlatformManifest manifest = gh();
    for (const Case& c : cases) {
        EXPECT_EQ(PolicyEngine::evaluate(c.argv, c.account, gh(), c.caller, c.askOnLogin), c.expected)
            << c.name;
        EXPECT_EQ(PolicyEngine::evaluate(c.argv, c.account, &manifest, c.caller, c.askOnLogin), c.expected)
            << c.name << " (manifest in place)";
    }
}

TEST(PolicyEngine, EvaluateUsesTheManifestWhenPresent) {
    // Risky mode, so that a matching word alone decides between asking and allowing.
    const Account work = account(ApproveMode::risky, AIAccess::yes, false);
    const Words deploy = {"gh", "deploy"};
    // No built-in word fits "deploy". The next check adds it through the manifest's own list, and
    // the reason shows the manifest's spelling, "Deploy".
    EXPECT_EQ(PolicyEngine::evaluate(deploy, work, std::nullopt, Caller::ai, true), PolicyDecision::allow());
    EXPECT_EQ(PolicyEngine::evaluate(deploy, work, gh("gh auth login", {"Deploy"}), Caller::ai, true),
              PolicyDecision::approve("Risky command (Deploy) on gh/work.", false));
    // Without a manifest there is no login command to ask about.
    EXPECT_EQ(PolicyEngine::evaluate({"gh", "auth", "login"}, work, std::nullopt, Caller::ai, true),
              PolicyDecision::allow());
    // A null pointer is accepted and means the same as std::nullopt.
    EXPECT_EQ(PolicyEngine::evaluate({"gh", "auth", "login"}, work, nullptr, Caller::ai, true),
              PolicyDecision::allow());
}

TEST(PolicyEngine, UnknownValuesNeverAllowAnAIRun) {
    // Values outside the enumerations (a corrupt or newer record) must not open a way around the rules.
    const Words plain = {"gh", "pr", "list"};
    // 42 stands for no named value, so each check below reaches the path taken when no known case
    // applies.
    const auto unknownAccess = static_cast<AIAccess>(42);
    const auto unknownMode = static_cast<ApproveMode>(42);
    const auto unknownCaller = static_cast<Caller>(42);
    // Unknown access counts as no access. With the never mode and no production flag, any weaker
    // reading would allow the run.
    EXPECT_TRUE(PolicyEngine::evaluate(plain, account(ApproveMode::never, unknownAccess, false), gh(),
                                       Caller::ai, true)
                    .isDeny());
    // An unknown mode counts as always. The command has no risky word, so under the risky or never
    // mode it would be allowed.
    EXPECT_EQ(
        PolicyEngine::evaluate(plain, account(unknownMode, AIAccess::yes, true), gh(), Caller::ai, true),
        PolicyDecision::approve("gh/work asks before every AI run.", true));
    // An unknown caller is held to the AI rules. Treated as a user, it would be allowed here,
    // because the account is not in production.
    EXPECT_TRUE(PolicyEngine::evaluate(plain, account(ApproveMode::never, AIAccess::no, false), gh(),
                                       unknownCaller, true)
                    .isDeny());
}

TEST(PolicyDecision, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(PolicyDecision::allow(), PolicyDecision::allow());
    EXPECT_EQ(PolicyDecision::approve("r", true), PolicyDecision::approve("r", true));
    EXPECT_NE(PolicyDecision::approve("r", true), PolicyDecision::approve("r", false));
    // Same reason and same biometric flag, so only the kind tells these two apart.
    EXPECT_NE(PolicyDecision::approve("r", false), PolicyDecision::deny("r"));
    EXPECT_NE(PolicyDecision::deny("r"), PolicyDecision::deny("s"));
    // The accessors can be called on every kind of decision: a refusal reports no biometrics, and
    // an allowance has an empty reason.
    EXPECT_FALSE(PolicyDecision::deny("r").biometric());
    EXPECT_TRUE(PolicyDecision::allow().reason().empty());
}
