/*
 * Checks how layers of bindings, var sets, literal variables and output settings are merged into
 * one Resolution. A test builds accounts and sets, hands them to a Resolver, passes a list of
 * layers to resolve, and then reads the winners, the warnings and the trace behind them. Layers
 * are weighed by the rank of their kind, and by list order only within one kind. Several tests
 * also run expectInvariants, which ties the winners to the trace. Later tests cover the output
 * folder check, labels, the JSON form and how long the sets stay alive.
 */
#include "LirmCore/Resolve/Resolver.hpp"

#include "ResolveTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace lirm;
using lirm::test::makeAccount;
using lirm::test::makeSet;

namespace {

using Bindings = std::map<std::string, std::string>;

// Shortens layers that carry nothing but account bindings; var sets, literals and output keep
// their defaults.
Layer accountsLayer(LayerKind kind, std::string source, Bindings accounts) {
    return Layer(kind, std::move(source), std::move(accounts));
}

// Flattens the candidates for a key into strings in trace order and marks the winner with " *". A
// winner with an empty value therefore reads " *", and an unknown key gives an empty list.
std::vector<std::string> traceValues(const Resolution& resolution, const std::string& key) {
    std::vector<std::string> values;
    for (const Candidate& candidate : resolution.why(key)) {
        values.push_back(candidate.value + (candidate.winner ? " *" : ""));
    }
    return values;
}

// The invariants every finished resolution keeps, whatever its layers.
void expectInvariants(const Resolution& resolution) {
    // The winner has to be the first trace entry, with the same origin. Trace keys of accounts
    // carry the prefix "account:", so platform "gh" is looked up as "account:gh"; a missing key
    // makes at() throw and fails the test.
    for (const auto& [platform, resolved] : resolution.accounts) {
        const auto& list = resolution.trace.at("account:" + platform);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front().origin, resolved.origin);
        // Rebuilds the shown form from the resolved account: "gh/work" alone, or
        // "gh/work:read-only" when a credential kind was bound.
        std::string shown =
            resolved.account.ref() + (resolved.credentialKind ? ":" + *resolved.credentialKind : "");
        EXPECT_EQ(list.front().value, shown);
    }
    for (const auto& [key, resolved] : resolution.vars) {
        EXPECT_EQ(resolution.trace.at(key).front().origin, resolved.origin);
    }
    for (const auto& [key, list] : resolution.trace) {
        // Exactly the first entry of a list may be marked as winner. The compared text is the
        // secret value that the variables test stores, so it must not turn up as a trace value.
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].winner, i == 0) << key;
            EXPECT_NE(list[i].value, "s3cr3t") << key;
        }
    }
}

} // namespace

TEST(LayerKind, StoredTextsAndRankOrder) {
    std::vector<std::string> texts;
    // Each kind has to survive the trip to its text and back, because the text is what the JSON
    // form of an origin holds. Parsing is case-sensitive: "Default" gives no kind.
    for (LayerKind kind : allLayerKinds) {
        texts.emplace_back(toString(kind));
        EXPECT_EQ(layerKindFromString(toString(kind)), kind);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"default", "global", "folder", "terminal", "command"}));
    EXPECT_LT(LayerKind::folder, LayerKind::terminal);
    EXPECT_EQ(rank(LayerKind::command), 4);
    EXPECT_EQ(layerKindFromString("Default"), std::nullopt);
    EXPECT_EQ(layerKindFromString("user"), std::nullopt);
}

TEST(Resolver, EmptyLayerListGivesEmptyResolution) {
    // The resolver knows an enabled account here, yet nothing is bound: the default choice counts
    // only when its layer is passed to resolve like the others.
    const Resolution resolution = Resolver{{makeAccount("gh", "work")}, {}}.resolve({});
    EXPECT_TRUE(resolution.accounts.empty());
    EXPECT_TRUE(resolution.vars.empty());
    EXPECT_FALSE(resolution.output);
    EXPECT_TRUE(resolution.warnings.empty());
    EXPECT_TRUE(resolution.trace.empty());
    EXPECT_TRUE(resolution.why("gh").empty());
}

// For each platform, turned-off accounts are dropped first. Then the first account marked as
// default is bound; without a mark, a platform is bound only if a single enabled account is left.
TEST(Resolver, DefaultLayer) {
    struct Case {
        const char* name;
        std::vector<Account> accounts;
        Bindings expected;
    };
    // In the interleaved case, aws has x turned off, so y is the only one left and binds without a
    // mark. For gh, b and c are both marked and b comes first in the list.
    const std::vector<Case> cases = {
        {"one enabled account binds without the mark", {makeAccount("gh", "work")}, {{"gh", "work"}}},
        {"two unmarked bind nothing", {makeAccount("gh", "a"), makeAccount("gh", "b")}, {}},
        {"two marked bind the first",
         {makeAccount("gh", "a"), makeAccount("gh", "b", true, true), makeAccount("gh", "c", true, true)},
         {{"gh", "b"}}},
        {"a disabled default is ignored",
         {makeAccount("gh", "old", false, true), makeAccount("gh", "new")},
         {{"gh", "new"}}},
        {"platforms apart",
         {makeAccount("aws", "prod"), makeAccount("gh", "me")},
         {{"aws", "prod"}, {"gh", "me"}}},
        {"platforms interleaved, each group in list order",
         {makeAccount("gh", "a"), makeAccount("aws", "x", false, true), makeAccount("gh", "b", true, true),
          makeAccount("aws", "y"), makeAccount("gh", "c", true, true)},
         {{"aws", "y"}, {"gh", "b"}}},
    };
    for (const Case& c : cases) {
        const Layer layer = Resolver::defaultLayer(c.accounts);
        EXPECT_EQ(layer, Layer(LayerKind::default_, "default account", c.expected)) << c.name;
        // A resolver reads the same from its grouped accounts.
        EXPECT_EQ((Resolver{c.accounts, {}}.defaultLayer()), layer) << c.name;
    }
}

TEST(Resolver, LaterLayerOfAKindWinsAndCommandOutranksEverything) {
    const Resolver resolver{
        {makeAccount("gh", "outer"), makeAccount("gh", "inner"), makeAccount("gh", "cli")}, {}};
    // Both layers are folders and so have equal rank; the later one in the list, "/w/p", wins.
    // Callers thus have to list outer folders before inner ones.
    const Resolution folders = resolver.resolve({
        accountsLayer(LayerKind::folder, "/w", {{"gh", "outer"}}),
        accountsLayer(LayerKind::folder, "/w/p", {{"gh", "inner"}}),
    });
    EXPECT_EQ(folders.accounts.at("gh").account.name, "inner");
    EXPECT_EQ(folders.accounts.at("gh").origin, (Origin{LayerKind::folder, "/w/p", std::nullopt}));
    EXPECT_EQ(traceValues(folders, "gh"), (std::vector<std::string>{"gh/inner *", "gh/outer"}));
    expectInvariants(folders);

    // The layers are passed out of rank order on purpose. The trace still reads command, terminal,
    // folder, so a caller need not sort different kinds.
    const Resolution command = resolver.resolve({
        accountsLayer(LayerKind::command, "the command", {{"gh", "cli"}}),
        accountsLayer(LayerKind::folder, "/w/p", {{"gh", "inner"}}),
        accountsLayer(LayerKind::terminal, "terminal t1", {{"gh", "outer"}}),
    });
    EXPECT_EQ(command.accounts.at("gh").account.name, "cli");
    EXPECT_EQ(traceValues(command, "gh"), (std::vector<std::string>{"gh/cli *", "gh/outer", "gh/inner"}));
    expectInvariants(command);
}

// What follows the last colon is the credential kind, so an account name may hold colons itself:
// "a:b:c" means account "a:b" with kind "c". An empty kind, as in "work:", counts as none and also
// vanishes from the shown value.
TEST(Resolver, BindingValueSplitsAtTheLastColon) {
    struct Case {
        const char* value;
        const char* account;
        std::optional<std::string> kind;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"work", "work", std::nullopt, "gh/work"},
        {"work:read-only", "work", "read-only", "gh/work:read-only"},
        {"work:", "work", std::nullopt, "gh/work"},
        {"a:b:c", "a:b", "c", "gh/a:b:c"},
    };
    const Resolver resolver{{makeAccount("gh", "work"), makeAccount("gh", "a:b")}, {}};
    for (const Case& c : cases) {
        const Resolution r =
            resolver.resolve({accountsLayer(LayerKind::global, "global settings", {{"gh", c.value}})});
        ASSERT_EQ(r.accounts.count("gh"), 1u) << c.value;
        EXPECT_EQ(r.accounts.at("gh").account.name, c.account) << c.value;
        EXPECT_EQ(r.accounts.at("gh").credentialKind, c.kind) << c.value;
        EXPECT_EQ(traceValues(r, "gh"), (std::vector<std::string>{std::string(c.shown) + " *"})) << c.value;
        EXPECT_TRUE(r.warnings.empty()) << c.value;
    }
}

// The value "aws/prod" names its own platform, which overrides the key "gh" it was written under.
// The binding shows up for aws alone, and gh gets neither an account nor a trace entry, although a
// gh account named "prod" exists.
TEST(Resolver, AReferenceToAnotherPlatformIsFiledUnderThatPlatform) {
    const Resolver resolver{{makeAccount("aws", "prod"), makeAccount("gh", "prod")}, {}};
    const Resolution r = resolver.resolve({accountsLayer(LayerKind::folder, "/p", {{"gh", "aws/prod"}})});
    EXPECT_EQ(r.accounts.count("gh"), 0u);
    EXPECT_EQ(r.accounts.at("aws").account.id, "aws-prod");
    EXPECT_EQ(traceValues(r, "aws"), (std::vector<std::string>{"aws/prod *"}));
    EXPECT_TRUE(r.why("gh").empty());
}

TEST(Resolver, AWordOfATurnedOffAndAnEnabledAccountBindsTheEnabledOne) {
    lirm::test::IsolatedHome home;
    // The turned-off "work" comes first in the list; the default layer binds "Work".
    const std::vector<Account> accounts = {makeAccount("gh", "work", false), makeAccount("gh", "Work"),
                                           makeAccount("gh", "old", false)};
    // Only "Work" is enabled for gh, so the default layer binds it by name. Resolving that name
    // must not stop at the turned-off "work", which differs just in case and stands earlier in the
    // list.
    const Layer defaults = Resolver::defaultLayer(accounts);
    ASSERT_EQ(defaults.accounts, (Bindings{{"gh", "Work"}}));
    const Resolution bound = Resolver{accounts, {}}.resolve({defaults});
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(bound.warnings.empty()) << bound.warnings.front();
    ASSERT_TRUE(bound.accounts.contains("gh"));
    EXPECT_EQ(bound.accounts.at("gh").account.id, "gh-Work");
    expectInvariants(bound);

    // A word that names only a turned-off account is still refused with its warning.
    const Resolution off =
        Resolver{accounts, {}}.resolve({accountsLayer(LayerKind::terminal, "terminal 7", {{"gh", "old"}})});
    EXPECT_EQ(off.warnings,
              std::vector<std::string>{"gh/old is turned off; ignored binding from terminal 7."});
    EXPECT_TRUE(off.accounts.empty());
}

// Each case puts one faulty layer above the default layer. The fault has to produce its warning
// and nothing else: gh stays with "personal" from the default layer, and no variable is set.
TEST(Resolver, BindingsThatCannotBeHonouredWarnAndLeaveTheLowerChoice) {
    lirm::test::IsolatedHome home;
    // Paths below the isolated home are used so that the warnings can be checked for the shortened
    // "~" form.
    const std::string h = home.path().string();
    const std::vector<Account> accounts = {makeAccount("gh", "personal"), makeAccount("gh", "old", false),
                                           makeAccount("aws", "dev")};
    const Layer defaults = Resolver::defaultLayer(accounts);
    struct Case {
        const char* name;
        Layer layer;
        std::vector<std::string> warnings;
    };
    // Warnings come out in key order, not in the order written: aws before gh, and "NU\0L" before
    // "NULVAL" because NUL sorts before L. The NUL strings need an explicit length, since a plain
    // C string would end at the NUL.
    const std::vector<Case> cases = {
        {"no such account, value as written",
         accountsLayer(LayerKind::folder, h + "/proj", {{"gh", "ghost:full"}}),
         {"folder ~/proj binds gh = \"ghost:full\", but no such account exists."}},
        {"turned off",
         accountsLayer(LayerKind::terminal, "terminal 7", {{"gh", "old"}}),
         {"gh/old is turned off; ignored binding from terminal 7."}},
        {"platforms in ascending order",
         accountsLayer(LayerKind::global, "global settings", {{"gh", "nope"}, {"aws", "nada"}}),
         {"global global settings binds aws = \"nada\", but no such account exists.",
          "global global settings binds gh = \"nope\", but no such account exists."}},
        {"missing var set",
         Layer(LayerKind::folder, h + "/proj/.lirm.toml", {}, {"Team", "ghost"}),
         {"folder ~/proj/.lirm.toml uses var set \"Team\", but it does not exist.",
          "folder ~/proj/.lirm.toml uses var set \"ghost\", but it does not exist."}},
        {"literal variables that cannot reach an environment",
         Layer(LayerKind::global, "global settings", {}, {},
               {{"BAD-KEY", "1"}, {std::string("NU\0L", 4), "2"}, {"NULVAL", std::string("a\0b", 3)}}),
         {"global global settings sets variable \"BAD-KEY\", but that is not a valid variable name; ignored.",
          "global global settings sets variable \"NU\\0L\", but that is not a valid variable name; ignored.",
          "global global settings sets variable \"NULVAL\" to a value with a NUL character; ignored."}},
    };
    for (const Case& c : cases) {
        const Resolution r = Resolver{accounts, {}}.resolve({defaults, c.layer});
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        EXPECT_EQ(r.accounts.at("gh").account.name, "personal") << c.name;
        EXPECT_EQ(r.accounts.at("gh").origin.layer, LayerKind::default_) << c.name;
        // A refused binding leaves no candidate behind; the one entry is the default layer's.
        EXPECT_EQ(r.why("gh").size(), 1u) << c.name;
        EXPECT_TRUE(r.vars.empty()) << c.name;
        expectInvariants(r);
    }
}

TEST(Resolver, VariablesFromSetsAndLiterals) {
    const VarSet s1 = makeSet("S1", {Var("API", VarKind::config, "one"), Var("ONLY1", VarKind::config, "x")});
    const VarSet s2 = makeSet("S2", {Var("API", VarKind::config, "two"),
                                     Var("TOKEN", VarKind::secret, "s3cr3t"), Var("EMPTY", VarKind::config)});
    const Resolver resolver{{}, {s1, s2}};
    // The layer names "s1" while the set is called "S1", so sets are found regardless of case.
    // Sets are applied in the order listed and literals after them: ONLY1 starts as "x" from S1
    // and ends as "lit".
    const Resolution r = resolver.resolve({
        Layer(LayerKind::folder, "/w", {}, {"s1", "S2"}, {{"ONLY1", "lit"}, {"TPL", "${API}/v1"}}),
    });
    // A later set beats an earlier one; a literal beats every set of its layer.
    EXPECT_EQ(traceValues(r, "API"), (std::vector<std::string>{"two *", "one"}));
    // The origin names the set as well as the layer, and the resolved variable carries the whole
    // set record. A literal has neither, as the ONLY1 checks show.
    EXPECT_EQ(r.vars.at("API").origin, (Origin{LayerKind::folder, "/w", "S2"}));
    EXPECT_EQ(r.vars.at("API").varset, s2);
    EXPECT_EQ(r.vars.at("ONLY1").variable, Var("ONLY1", VarKind::config, "lit"));
    EXPECT_EQ(r.vars.at("ONLY1").varset, std::nullopt);
    EXPECT_EQ(r.vars.at("ONLY1").origin.varset, std::nullopt);
    // A literal holding a reference is stored as a template. Resolving only classifies it; API's
    // value is not filled in here.
    EXPECT_EQ(r.vars.at("TPL").variable.kind, VarKind::template_);
    // A secret resolves to its record as stored; only "(secret)" reaches the trace.
    EXPECT_EQ(r.vars.at("TOKEN").variable, Var("TOKEN", VarKind::secret));
    EXPECT_EQ(r.vars.at("TOKEN").varset->id, "id-S2");
    EXPECT_EQ(traceValues(r, "TOKEN"), (std::vector<std::string>{"(secret) *"}));
    EXPECT_EQ(traceValues(r, "EMPTY"), (std::vector<std::string>{" *"}));
    expectInvariants(r);

    // A set listed twice is applied twice.
    const Resolution twice = resolver.resolve({Layer(LayerKind::folder, "/w", {}, {"S1", "S1"})});
    EXPECT_EQ(traceValues(twice, "API"), (std::vector<std::string>{"one *", "one"}));
}

// The display text is what may be shown in place of a value: secrets become a fixed marker, a
// missing value becomes empty text, and references and templates appear unexpanded.
TEST(Resolver, DisplayOfAVariable) {
    EXPECT_EQ(Resolver::display(Var("A", VarKind::secret, "hidden")), "(secret)");
    EXPECT_EQ(Resolver::display(Var("A", VarKind::config)), "");
    EXPECT_EQ(Resolver::display(Var("A", VarKind::reference, "${B}")), "${B}");
    EXPECT_EQ(Resolver::display(Var("A", VarKind::template_, "x${B}")), "x${B}");
}

TEST(Resolver, WhyPrefersAVariableOverThePlatformOfTheSameName) {
    const Resolver resolver{{makeAccount("gh", "work")}, {}};
    // The same layer sets a variable "gh" and binds the platform "gh". A bare name asks for the
    // variable first and falls back to the account; the full key "account:gh" reaches the account
    // even when a variable hides it.
    const Resolution r =
        resolver.resolve({Layer(LayerKind::folder, "/w", {{"gh", "work"}}, {}, {{"gh", "v"}})});
    EXPECT_EQ(r.why("gh").front().key, "gh");
    EXPECT_EQ(r.why("account:gh").front().value, "gh/work");
    EXPECT_TRUE(r.why("nobody").empty());

    const Resolution accountOnly =
        resolver.resolve({accountsLayer(LayerKind::folder, "/w", {{"gh", "work"}})});
    EXPECT_EQ(accountOnly.why("gh").front().key, "account:gh");
}

TEST(Resolver, OutputOfTheHighestLayerReplacesAsAWhole) {
    const OutputConfig globalOut(OutputMode::file, "/tmp/global.env", true);
    const OutputConfig terminalOut(OutputMode::leave, ".env", false);
    const OutputConfig folderOut(OutputMode::file, ".env.local", false);
    FolderConfig withOutput = FolderConfig::empty();
    withOutput.output = folderOut;

    const Resolver resolver{{}, {}};
    const Layer global(LayerKind::global, "global settings", {}, {}, {}, globalOut);
    // This layer outranks the global one but sets no output, so it must leave the global output
    // standing instead of clearing it.
    const Layer bare(LayerKind::folder, "/w", FolderConfig::empty(), "/w");
    // The source names the file, while the last argument names the folder. The latter is what ends
    // up in outputFolder.
    const Layer folder(LayerKind::folder, "/w/p/.lirm.toml", withOutput, "/w/p");
    const Layer terminal(LayerKind::terminal, "terminal 1", {}, {}, {}, terminalOut);

    const Resolution keeps = resolver.resolve({global, bare});
    EXPECT_EQ(keeps.output, globalOut);
    EXPECT_EQ(keeps.outputFolder, std::nullopt);

    // The bare folder layer comes later and would win over the other folder, but having no output
    // it changes neither the output nor the folder recorded with it.
    const Resolution fromFolder = resolver.resolve({global, folder, bare});
    EXPECT_EQ(fromFolder.output, folderOut);
    EXPECT_EQ(fromFolder.outputFolder, "/w/p");

    // The terminal wins by rank although it is listed first. The output folder has to go along
    // with the folder's output; if it stayed, the terminal's file would be held to "/w/p".
    const Resolution replaced = resolver.resolve({terminal, global, folder});
    EXPECT_EQ(replaced.output, terminalOut);
    EXPECT_EQ(replaced.outputFolder, std::nullopt);
}

TEST(Resolution, GeneratedFileMustLieInsideTheFolderThatAskedForIt) {
    Resolution r;
    EXPECT_TRUE(r.outputFileAllowed("/etc/passwd")); // output not from a folder
    r.outputFolder = "/w/p";
    struct Case {
        const char* path;
        bool allowed;
    };
    // Dots are folded before comparing: "/w/p/../../etc/x" becomes "/etc/x" and is refused, while
    // "/w/p/./a/../.env" becomes "/w/p/.env" and passes. Comparison goes by whole path parts, so
    // "/w/pother" does not count as inside "/w/p", and the folder itself is no valid file.
    for (const Case& c : std::vector<Case>{{"/w/p/.env", true},
                                           {"/w/p/sub/.env", true},
                                           {"/w/p", false},
                                           {"/w/pother/.env", false},
                                           {"/w/p/../../etc/x", false},
                                           {"/w/p/./a/../.env", true},
                                           {"/home/u/.bashrc", false},
                                           {"relative/.env", false}}) {
        EXPECT_EQ(r.outputFileAllowed(c.path), c.allowed) << c.path;
    }
    // The root already ends in a slash, so a check that appended another one before comparing
    // would refuse every file here.
    r.outputFolder = "/";
    EXPECT_TRUE(r.outputFileAllowed("/any/.env"));
}

TEST(Origin, LabelShowsTheFullSource) {
    lirm::test::IsolatedHome home;
    const std::string h = home.path().string();
    EXPECT_EQ((Origin{LayerKind::default_, "default account", std::nullopt}).label(),
              "default: default account");
    // Unlike the warnings, the label keeps the home folder written out in full instead of "~".
    EXPECT_EQ((Origin{LayerKind::folder, h + "/p", "shared"}).label(),
              "folder: " + h + "/p (var set shared)");
}

TEST(Candidate, JSONForm) {
    const Candidate withSet{"API", "v", Origin{LayerKind::folder, "/w", "S"}, true};
    const Candidate plain{"account:gh", "gh/work", Origin{LayerKind::command, "cmd", std::nullopt}, false};
    EXPECT_EQ(withSet.toJSON(), Json::parse(R"({"key":"API","value":"v","winner":true,
        "origin":{"layer":"folder","source":"/w","varset":"S"}})"));
    // Without a var set the field is left out when writing, but reading also accepts an explicit
    // null.
    EXPECT_FALSE(plain.toJSON()["origin"].contains("varset"));
    EXPECT_EQ(Candidate::fromJSON(withSet.toJSON()), withSet);
    EXPECT_EQ(Candidate::fromJSON(plain.toJSON()), plain);
    EXPECT_EQ(Origin::fromJSON(Json::parse(R"({"layer":"global","source":"g","varset":null})")),
              (Origin{LayerKind::global, "g", std::nullopt}));

    // An origin needs both fields and an exactly spelled layer: the cases are a wrong capital, a
    // missing layer and a missing source.
    for (const char* bad :
         {R"({"layer":"Folder","source":"/w"})", R"({"source":"/w"})", R"({"layer":"folder"})"}) {
        EXPECT_THROW(Origin::fromJSON(Json::parse(bad)), JSONError) << bad;
    }
    Json missing = withSet.toJSON();
    missing.erase("winner");
    EXPECT_THROW(Candidate::fromJSON(missing), JSONError);
}

TEST(Resolver, WithoutTheTraceEverythingElseIsTheSame) {
    lirm::test::IsolatedHome home;
    const std::vector<Account> accounts = {makeAccount("gh", "personal", true, true),
                                           makeAccount("gh", "work"), makeAccount("gh", "old", false),
                                           makeAccount("aws", "prod"), makeAccount("aws", "dev")};
    const std::vector<VarSet> sets = {
        makeSet("base", {Var("API", VarKind::config, "one"), Var("TOKEN", VarKind::secret)}),
        makeSet("extra", {Var("API", VarKind::config, "two"), Var("HOST", VarKind::template_, "${API}")}),
    };
    const OutputConfig leave(OutputMode::leave, "", false);
    // Bindings overridden by later layers, refused ones, a reference filed under another
    // platform, a set listed twice and a literal beating a set.
    const std::vector<Layer> layers = {
        Layer(LayerKind::command, "command", {{"gh", "work:read-only"}}),
        Resolver::defaultLayer(accounts),
        Layer(LayerKind::folder, "/w", {{"gh", "ghost"}, {"aws", "dev"}}, {"base", "nope"}),
        Layer(LayerKind::folder, "/w/p", {{"gh", "old"}, {"aws", "prod:full"}}, {"extra", "base"},
              {{"API", "literal"}}, leave),
        Layer(LayerKind::terminal, "terminal 1", {{"gh", "aws/dev"}}),
    };
    const Resolver resolver{accounts, sets};
    const Resolution full = resolver.resolve(layers);
    // Leaving out the trace may only empty the trace; winners, origins and even the warnings have
    // to match the full run.
    const Resolution lean = resolver.resolve(layers, Resolver::Trace::omit);
    EXPECT_FALSE(full.trace.empty());
    EXPECT_TRUE(lean.trace.empty());
    EXPECT_EQ(lean.accounts, full.accounts);
    EXPECT_EQ(lean.vars, full.vars);
    EXPECT_EQ(lean.output, full.output);
    EXPECT_EQ(lean.outputFolder, full.outputFolder);
    EXPECT_EQ(lean.warnings, full.warnings);
    EXPECT_EQ(full.accounts.at("gh").account.name, "work");
    EXPECT_EQ(full.accounts.at("gh").credentialKind, "read-only");
    EXPECT_EQ(full.accounts.at("aws").account.name, "dev");
    EXPECT_EQ(full.accounts.at("aws").origin, (Origin{LayerKind::terminal, "terminal 1", std::nullopt}));
    expectInvariants(full);

    // Over the application's sets in place, either copied or shared: the same answer.
    const auto shared = std::make_shared<const std::vector<VarSet>>(sets);
    EXPECT_EQ(Resolver::over(accounts, sets).resolve(layers).vars, full.vars);
    EXPECT_EQ(Resolver::over(accounts, shared).resolve(layers).vars, full.vars);
}

TEST(Resolver, AResolutionKeepsTheSetsItUsesAliveOnItsOwn) {
    const Layer layer(LayerKind::folder, "/w", {}, {"base"});
    Resolution fromShared;
    // Both results are declared outside the block so that they outlive the resolvers and the list
    // of sets. The reads after the block work only if a result shares ownership of its set or
    // holds a copy; a bare pointer into the list would dangle.
    Resolution fromOwned;
    {
        auto sets = std::make_shared<const std::vector<VarSet>>(
            std::vector<VarSet>{makeSet("base", {Var("API", VarKind::config, "one")})});
        fromShared = Resolver::over({}, sets).resolve({layer});
        fromOwned = Resolver{{}, *sets}.resolve({layer});
    }
    // The shared list and the resolver's own copy are both gone by now.
    for (const Resolution* r : {&fromShared, &fromOwned}) {
        ASSERT_TRUE(r->vars.at("API").varset);
        EXPECT_EQ(r->vars.at("API").varset->name, "base");
        EXPECT_EQ(r->vars.at("API").varset->vars.front().value, "one");
    }
}
