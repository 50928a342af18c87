/*
 * Tests how VarEvaluator turns a list of variables into values, expanding ${...} references to
 * other variables, to an account environment and to accounts and their credentials. The fixture
 * holds one account with two credentials whose tokens sit in a read-counting vault, and each test
 * builds a context from that state and hands it to an evaluator along with its variables. Values
 * come back with a mark saying whether a secret went into them, while failures surface as
 * exceptions whose texts are compared word for word. An evaluator keeps results between calls, so
 * in several tests the order of eval calls is part of what is checked.
 */
#include "LirmCore/Inject/InjectionError.hpp"
#include "LirmCore/Inject/VarEvaluator.hpp"
#include "LirmCore/Vault/VaultError.hpp"

#include "InjectTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace lirm;
using namespace lirm::test;

namespace {

class VarEvaluatorTest : public ::testing::Test {
protected:
    // Rebuilds the account with a config folder inside the isolated home, then remakes both
    // credentials from it, replacing the placeholders from the member initialisers. The vault
    // entries use the keys of the remade credentials, so they are stored last.
    VarEvaluatorTest() {
        work = makeAccount("gh", "work", AIAccess::yes, (home.path() / "gh-work").string());
        work.identity = "octo";
        work.alias = "w";
        work.fields = {{"team", "core"}};
        full = makeCredential(work, "full");
        readOnly = makeCredential(work, "read-only");
        vault.put(full.vaultKey(), "ghp_full_token");
        vault.put(readOnly.vaultKey(), "ghp_ro_token");
        backend = VarSet{"set-1", "backend", {}, {}, Date{}};
    }

    // Builds the context from the members as they are at the time of the call. A test that changes
    // work, its fields or its policy must do so first and then ask for a new context.
    InjectionContext context(Caller caller = Caller::user, bool allowFullAccess = false) {
        return makeContext({work}, {readOnly, full}, vault, caller, allowFullAccess);
    }

    IsolatedHome home;
    // Declared before full and readOnly because their initialisers use it, and members are
    // initialised in declaration order.
    Account work = makeAccount("gh", "work");
    Credential full = makeCredential(work, "full");
    Credential readOnly = makeCredential(work, "read-only");
    VarSet backend;
    // Counts reads by vault key, which lets tests prove that a secret was fetched once or not at
    // all.
    CountingVault vault;
};

} // namespace

// Config text is taken literally, so PLAIN keeps its ${NOT}. HOST does expand ${PLAIN}, but the
// inserted text is not scanned again, otherwise ${NOT} would fail as an unknown reference. The
// secret mark spreads from API_TOKEN to AUTH, which embeds it.
TEST_F(VarEvaluatorTest, ValuesByKindAndSecretMark) {
    vault.put(backend.vaultKey("API_TOKEN"), "s3cr3t-value");
    const std::vector<ResolvedVar> vars = {
        literal("PLAIN", "has ${NOT} expanded", VarKind::config),
        fromSet(backend, Var("API_TOKEN", VarKind::secret)),
        literal("AUTH", "Bearer ${API_TOKEN}"),
        literal("HOST", "${PLAIN}!", VarKind::reference),
        literal("EMPTY", "", VarKind::template_),
    };
    const InjectionContext ctx = context();
    VarEvaluator evaluator(vars, ctx, {}, {});
    struct Case {
        std::string key;
        ExpandedValue expected;
    };
    for (const Case& c : std::vector<Case>{
             {"PLAIN", {"has ${NOT} expanded", false}},
             {"API_TOKEN", {"s3cr3t-value", true}},
             {"AUTH", {"Bearer s3cr3t-value", true}},
             {"HOST", {"has ${NOT} expanded!", false}},
             {"EMPTY", {"", false}},
         }) {
        EXPECT_EQ(evaluator.eval(c.key), c.expected) << c.key;
    }
    // Asking for a key that no variable has gives an empty result, whereas an unknown name inside
    // ${...} is an error.
    EXPECT_EQ(evaluator.eval("NOPE"), std::nullopt);
    // Cached: the secret was read once although AUTH and API_TOKEN both needed it.
    EXPECT_EQ(evaluator.eval("API_TOKEN")->value, "s3cr3t-value");
    // The key is built from the id of the set, set-1, and not from its name, backend.
    EXPECT_EQ((*vault.reads)["var:set-1:API_TOKEN"], 1);
}

TEST_F(VarEvaluatorTest, LaterVariableOfTheSameKeyWinsAndBeatsAccountEnvironment) {
    // USE resolves to "second /cfg tok": the later GH_TOKEN hides both the earlier one and the
    // "tok" of the environment, while the other two names fall through to the environment. SET is
    // what makes the result secret, since its value equals the account secret passed as the last
    // argument.
    const std::vector<ResolvedVar> vars = {literal("GH_TOKEN", "first", VarKind::config),
                                           literal("GH_TOKEN", "second", VarKind::config),
                                           literal("USE", "${GH_TOKEN} ${GH_CONFIG_DIR} ${SET}")};
    const InjectionContext ctx = context();
    VarEvaluator evaluator(vars, ctx, {{"GH_TOKEN", "tok"}, {"GH_CONFIG_DIR", "/cfg"}, {"SET", "tok"}},
                           {"tok"});
    // The account environment answers only where no variable does; its values are secret
    // exactly when they are one of the account secrets.
    EXPECT_EQ(evaluator.eval("USE"), (ExpandedValue{"second /cfg tok", true}));
    // The same environment folder without SET beside it: "/cfg" is not among the secrets, so the
    // result stays unmarked.
    const std::vector<ResolvedVar> dirOnly = {literal("D", "${GH_CONFIG_DIR}")};
    VarEvaluator dirs(dirOnly, ctx, {{"GH_CONFIG_DIR", "/cfg"}}, {"tok"});
    EXPECT_EQ(dirs.eval("D"), (ExpandedValue{"/cfg", false}));
}

// Asking by position gives the value of the last variable with that key, even at the position of
// an overridden one. In the second case position 0 holds B as "${A}", which alone would give "a2",
// yet the answer is "b:a2" from the last B.
TEST_F(VarEvaluatorTest, EveryPositionAnswersTheWinnerOfItsKey) {
    const InjectionContext ctx = context();
    struct Case {
        const char* name;
        std::vector<ResolvedVar> vars;
        std::map<std::string, std::string> winners;
    };
    const std::vector<Case> cases = {
        {"in key order with a repeat",
         {literal("A", "a1", VarKind::config), literal("A", "a2", VarKind::config), literal("B", "${A}")},
         {{"A", "a2"}, {"B", "a2"}}},
        {"out of order, repeats far apart",
         {literal("B", "${A}"), literal("A", "a1", VarKind::config), literal("C", "c", VarKind::config),
          literal("A", "a2", VarKind::config), literal("B", "b:${A}")},
         {{"A", "a2"}, {"B", "b:a2"}, {"C", "c"}}},
    };
    for (const Case& c : cases) {
        VarEvaluator evaluator(c.vars, ctx, {}, {});
        for (std::size_t i = 0; i < c.vars.size(); ++i) {
            const std::string& key = c.vars[i].variable.key;
            const ExpandedValue* value = evaluator.evalInPlaceAt(i);
            ASSERT_NE(value, nullptr) << c.name << " " << key;
            EXPECT_EQ(value->value, c.winners.at(key)) << c.name << " " << key;
            // The pointer from evalInPlaceAt is read after another eval call, so it has to stay
            // valid across that call.
            EXPECT_EQ(evaluator.eval(key), *value) << c.name << " " << key;
        }
    }
}

TEST_F(VarEvaluatorTest, FailuresAndTheirTexts) {
    // A and B form a loop that is reported at the key the evaluation started from, because that is
    // where it closes. Both secrets are missing since this test stores nothing for them; only the
    // one from a set has a set name to put in its message.
    const std::vector<ResolvedVar> vars = {
        literal("A", "${B}"),
        literal("B", "${A}"),
        literal("SELF", "x${SELF}"),
        literal("OPEN", "x ${A"),
        literal("UNKNOWN", "${gh/work.nickname}"),
        literal("NOCRED", "${gh/work:admin}"),
        literal("LITERAL_SECRET", "", VarKind::secret),
        fromSet(backend, Var("API_TOKEN", VarKind::secret)),
    };
    const InjectionContext ctx = context();
    // One evaluator serves all cases, so a failure must not disturb later keys. If A stayed marked
    // as in progress after its loop, asking for B would report the loop at A instead.
    VarEvaluator evaluator(vars, ctx, {}, {});
    struct Case {
        std::string key;
        std::string description;
    };
    for (const Case& c : std::vector<Case>{
             {"A", "Reference loop at A"},
             {"B", "Reference loop at B"},
             {"SELF", "Reference loop at SELF"},
             {"OPEN", "Unclosed ${ in \"x ${A\""},
             {"UNKNOWN", "Unknown reference ${gh/work.nickname}"},
             // A credential reference naming no credential is not retried as a field.
             {"NOCRED", "Unknown reference ${gh/work:admin}"},
             {"LITERAL_SECRET", "The secret for var LITERAL_SECRET is missing from the keyring."},
             {"API_TOKEN", "The secret for var API_TOKEN in backend is missing from the keyring."},
         }) {
        EXPECT_EQ(failure([&] { evaluator.eval(c.key); }), c.description) << c.key;
        // Nothing of a failed evaluation stays behind: the same failure comes again.
        EXPECT_EQ(failure([&] { evaluator.eval(c.key); }), c.description) << c.key;
    }
}

// Builds limit + 1 variables, each referring to the next, with plain text in the last. With a
// limit of 3, V0 would reach V3 as a fourth level and be refused there, while V1 to V3 are just
// three levels and fit.
TEST_F(VarEvaluatorTest, NestingIsLimitedWithoutBreakingLongChains) {
    std::vector<ResolvedVar> vars;
    const std::size_t limit = InterpolationError::maxDepth;
    for (std::size_t i = 0; i <= limit; ++i) {
        vars.push_back(i == limit ? literal("V" + std::to_string(i), "end", VarKind::config)
                                  : literal("V" + std::to_string(i), "${V" + std::to_string(i + 1) + "}"));
    }
    const InjectionContext ctx = context();
    {
        // The order of the three calls matters: V0 has to be tried while nothing is cached,
        // because once V1 has succeeded V0 succeeds too.
        VarEvaluator evaluator(vars, ctx, {}, {});
        EXPECT_EQ(failure([&] { evaluator.eval("V0"); }), "References nest deeper than " +
                                                              std::to_string(limit) + " levels at V" +
                                                              std::to_string(limit));
        // The limit is on nesting, not on length: from V1 the chain fits.
        EXPECT_EQ(evaluator.eval("V1")->value, "end");
        // Now cached below, V0 only nests one level.
        EXPECT_EQ(evaluator.eval("V0")->value, "end");
    }
}

TEST_F(VarEvaluatorTest, AccountReferences) {
    work.fields["email"] = "work@example.com";
    const InjectionContext ctx = context();
    // Only the full credential is referenced, so the read-only one must appear neither among the
    // referenced credentials nor among the secrets read.
    const std::vector<ResolvedVar> vars = {literal("AUTH", "Bearer ${gh/work:full}")};
    VarEvaluator evaluator(vars, ctx, {}, {});
    EXPECT_EQ(evaluator.eval("AUTH"), (ExpandedValue{"Bearer ghp_full_token", true}));
    EXPECT_EQ(evaluator.referencedCredentials(), (std::vector<std::string>{"gh/work:full"}));
    EXPECT_EQ(evaluator.secretsRead(), (std::vector<std::string>{"ghp_full_token"}));

    // An empty value means that lookup finds nothing. Unlike eval on a variable with an unknown
    // reference, lookup reports this without throwing.
    struct Case {
        std::string name;
        std::optional<std::string> value;
    };
    // The alias works in place of the account name, and custom fields such as team are found
    // beside the built-in ones. A bare account without a field or credential names no value.
    for (const Case& c : std::vector<Case>{
             {"gh/work.name", "work"},
             {"gh/work.ref", "gh/work"},
             {"gh/work.alias", "w"},
             {"gh/work.email", "work@example.com"},
             {"gh/work.identity", "octo"},
             {"gh/work.config_dir", work.configDir},
             {"gh/work.platform", "gh"},
             {"gh/work.team", "core"},
             {"gh/w.name", "work"},
             {"gh/work.nickname", std::nullopt},
             {"gh/nobody.name", std::nullopt},
             {"gh/nobody:full", std::nullopt},
             {"gh/work", std::nullopt},
         }) {
        auto found = evaluator.lookup(c.name);
        EXPECT_EQ(found ? std::optional(found->value) : std::nullopt, c.value) << c.name;
        EXPECT_FALSE(found && found->isSecret) << c.name;
    }
    // Without an email field, the email reference falls back to the identity of the account.
    work.fields.erase("email");
    const InjectionContext noEmail = context();
    VarEvaluator identity(vars, noEmail, {}, {});
    EXPECT_EQ(identity.lookup("gh/work.email")->value, "octo");
}

TEST_F(VarEvaluatorTest, AICallersGetTheChecksOfAPlannedAccount) {
    const std::vector<ResolvedVar> vars = {literal("FULL", "Bearer ${gh/work:full}"),
                                           literal("RO", "${gh/work:read-only}"),
                                           literal("DIR", "${gh/work.config_dir}")};
    struct Case {
        AIAccess access;
        bool allowFull;
        std::string key;
        // Holds either the expected value or the expected error text, so one table covers both
        // results.
        std::string outcome;
    };
    // Permission for full access lifts the read-only restriction but not a complete refusal of AI
    // use. That refusal covers DIR as well, although a folder path is no secret.
    const std::vector<Case> cases = {
        {AIAccess::readOnly, false, "FULL", "AI runs on gh/work may only use read-only credentials."},
        {AIAccess::readOnly, false, "RO", "ghp_ro_token"},
        {AIAccess::readOnly, true, "FULL", "Bearer ghp_full_token"},
        {AIAccess::no, true, "RO", "gh/work does not allow AI use."},
        {AIAccess::no, true, "DIR", "gh/work does not allow AI use."},
        {AIAccess::yes, false, "FULL", "Bearer ghp_full_token"},
    };
    for (const Case& c : cases) {
        work.policy.ai = c.access;
        const InjectionContext ctx = context(Caller::ai, c.allowFull);
        // Passing the account as planned keeps the refusal of unchecked accounts out of the way,
        // leaving only the AI policy to decide.
        VarEvaluator evaluator(vars, ctx, {}, {}, {work.id});
        std::string outcome;
        try {
            outcome = evaluator.eval(c.key)->value;
        } catch (const InjectionError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.key << " " << toString(c.access);
    }

    // A restricted run learns the read-only folder, never the way into the full login.
    work.policy.ai = AIAccess::readOnly;
    const InjectionContext restricted = context(Caller::ai, false);
    VarEvaluator evaluator(vars, restricted, {}, {}, {work.id});
    EXPECT_EQ(evaluator.eval("DIR")->value, work.configDir + "-readonly");
    // The folder must exist on disk by the time its path has been handed out, not merely be named.
    EXPECT_TRUE(std::filesystem::is_directory(work.configDir + "-readonly"));
}

// The caller checks AI folders and approval on the accounts it plans (and on those it
// lists as checked); a reference must not reach an account around those checks.
TEST_F(VarEvaluatorTest, UncheckedAccountsAreRefusedWhereChecksWouldApply) {
    // One reference needs a secret and the other just the account name; both must be refused
    // alike.
    const std::vector<ResolvedVar> vars = {literal("T", "${gh/work:full}"), literal("N", "${gh/work.name}")};
    const std::string refused = "gh/work is referenced by a variable but was not checked for this run.";
    // An account counts as checked in two ways: planned goes to the evaluator's constructor,
    // listed goes into the context's checkedAccounts. Either one is enough.
    struct Case {
        Caller caller;
        bool prod;
        bool planned;
        bool listed;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {Caller::user, false, false, false, true}, // no check could stop it
        {Caller::shim, true, false, false, false}, // production needs its approval check
        {Caller::user, true, true, false, true},
        {Caller::ai, false, false, false, false}, // AI runs are always checked
        {Caller::ai, false, true, false, true},
        {Caller::ai, true, false, true, true},
    };
    for (const Case& c : cases) {
        work.policy.prod = c.prod;
        InjectionContext ctx = context(c.caller);
        if (c.listed) {
            ctx.checkedAccounts = {work.id};
        }
        std::set<std::string> planned;
        if (c.planned) {
            planned.insert(work.id);
        }
        for (const char* key : {"T", "N"}) {
            // A new evaluator for each key keeps the count of referenced accounts at one or zero,
            // and makes each allowed T read the vault again instead of reusing a cached value.
            VarEvaluator evaluator(vars, ctx, {}, {}, planned);
            EXPECT_EQ(failure([&] { evaluator.eval(key); }), c.allowed ? "(no error)" : refused)
                << key << " " << toString(c.caller) << " prod=" << c.prod;
            EXPECT_EQ(evaluator.referencedAccounts().size(), c.allowed ? 1u : 0u);
        }
    }
    // The vault is shared by all rows. T reads the token once in each of the four allowed rows and
    // N reads none, so the total must be 4; a read during a refusal would raise it.
    const auto allowed = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.allowed; });
    EXPECT_EQ((*vault.reads)[full.vaultKey()], allowed) << "a refused reference reads no secret";
}

// Messages quote the variable's raw text, so ${T} stays as written while a token typed directly
// into that text becomes ***.
TEST_F(VarEvaluatorTest, ErrorTextsCarryNoKnownSecret) {
    const std::vector<ResolvedVar> vars = {literal("T", "${gh/work:full}"),
                                           literal("OPEN", "${T} ghp_full_token ${gh/work:full"),
                                           literal("PASTED", "tok-from-env-1234 ${X")};
    const InjectionContext ctx = context();
    VarEvaluator evaluator(vars, ctx, {{"GH_TOKEN", "tok-from-env-1234"}}, {"tok-from-env-1234"});
    // Makes the token known to this evaluator beforehand, so masking does not depend on whether
    // ${T} is resolved before the unclosed reference is noticed. The token in PASTED needs no such
    // step, because it was passed to the constructor as an account secret.
    evaluator.eval("T");
    EXPECT_EQ(failure([&] { evaluator.eval("OPEN"); }), "Unclosed ${ in \"${T} *** ${gh/work:full\"");
    EXPECT_EQ(failure([&] { evaluator.eval("PASTED"); }), "Unclosed ${ in \"*** ${X\"");
}

TEST_F(VarEvaluatorTest, VaultFailurePassesOnUnchanged) {
    InjectionContext ctx = context();
    // Throwing stands for a vault that could not be read, which differs from an absent secret. The
    // error must leave eval as a VaultError and not be reported as a missing secret.
    ctx.readSecret = [](const std::string&) -> std::optional<std::string> {
        throw VaultError::keychain(7, "locked");
    };
    const std::vector<ResolvedVar> vars = {literal("T", "${gh/work:full}")};
    VarEvaluator evaluator(vars, ctx, {}, {});
    EXPECT_THROW(evaluator.eval("T"), VaultError);
}
