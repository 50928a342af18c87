/*
 * Fixes the rules for single variables and for the named sets that hold them: valid keys, secrets
 * without values, the JSON form, lookup, editing and equality. The sets are built by a helper that
 * stores variables in the order given and stamps one fixed date. That makes the sorting done by
 * later edits visible and lets separately built sets compare equal. Reading is strict about
 * required keys and kinds, but it passes over keys it does not know.
 */
#include "LirmCore/Models/VarSet.hpp"

#include <gtest/gtest.h>

using namespace lirm;
using namespace std::string_literals;

namespace {

// A constant instead of the current time, because the date is part of the JSON text compared below
// and of what makes two sets equal.
Date someTime() {
    return JSONCoding::parseDate("2025-03-01T12:00:00Z");
}

VarSet makeSet(std::string id, std::string name, std::vector<std::string> nicknames = {},
               std::vector<Var> vars = {}) {
    return VarSet{std::move(id), std::move(name), std::move(nicknames), std::move(vars), someTime()};
}

// Lists the keys as they are stored, without sorting or removing duplicates, so the tests can see
// both.
std::vector<std::string> keys(const VarSet& set) {
    std::vector<std::string> out;
    for (const Var& v : set.vars) {
        out.push_back(v.key);
    }
    return out;
}

} // namespace

TEST(VarKind, ConvertsOnlyTheExactStoredTexts) {
    const std::vector<std::string> texts = {"config", "secret", "reference", "template"};
    // An assertion and not an expectation: if the sizes differed, the loop below could index past
    // the end.
    ASSERT_EQ(allVarKinds.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(toString(allVarKinds[i]), texts[i]);
        EXPECT_EQ(varKindFromString(texts[i]), allVarKinds[i]);
    }
    for (const char* bad : {"Secret", "templates", "", "config "}) {
        EXPECT_FALSE(varKindFromString(bad)) << bad;
    }
}

TEST(Var, IsValidKey) {
    // A key starts with an ASCII letter or underscore and goes on with ASCII letters, digits or
    // underscores. The s suffix keeps what follows a NUL: without it "A\0B" would shrink to "A", a
    // valid key. The literal before "B" is split because a hex escape would otherwise take the B
    // as another digit.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"_", true},
        {"A", true},
        {"_1", true},
        {"api_token2", true},
        {"1_", false},
        {"2FA", false},
        {"A.B", false},
        {"MY-KEY", false},
        {"MY KEY", false},
        {"\xC3\x84"
         "B",
         false},
        {"A\xC3\x89", false},
        {"A\0B"s, false},
        {"A\n", false},
        {"AB\0"s, false},
    };
    for (const auto& [key, valid] : cases) {
        EXPECT_EQ(Var::isValidKey(key), valid) << '"' << key << '"';
    }
}

// A value could get in by three routes, and each is closed on its own: the constructor drops it,
// the writer leaves it out, and the reader ignores it. None of them reports an error.
TEST(Var, SecretNeverHoldsAValue) {
    const Var secret("API_TOKEN", VarKind::secret, "s3cr3t-value");
    EXPECT_FALSE(secret.value);
    EXPECT_EQ(JSONCoding::encodeString(secret), R"({"key":"API_TOKEN","kind":"secret"})");

    // A value assigned after construction still stays out of the JSON form.
    Var assigned = secret;
    assigned.value = "s3cr3t-value";
    assigned.note = "from ops";
    EXPECT_EQ(JSONCoding::encodeString(assigned), R"({"key":"API_TOKEN","kind":"secret","note":"from ops"})");

    // A stored secret that somehow carries a value is read without it.
    const Var read = JSONCoding::decode<Var>(R"({"key":"K","kind":"secret","value":"leak"})");
    EXPECT_FALSE(read.value);
}

TEST(Var, JSONReadsAbsentOrNullOptionalsAndRefusesBadKinds) {
    // The placeholder in a template is stored and read back as plain text. Nothing is filled in at
    // this stage.
    const Var full("URL", VarKind::template_, "https://${HOST}/api", "base");
    EXPECT_EQ(JSONCoding::encodeString(full),
              R"({"key":"URL","kind":"template","note":"base","value":"https://${HOST}/api"})");
    EXPECT_EQ(JSONCoding::decode<Var>(JSONCoding::encodeString(full)), full);

    EXPECT_EQ(JSONCoding::decode<Var>(R"({"key":"A","kind":"config","value":null,"note":null})"),
              Var("A", VarKind::config));
    // In turn: no key, no kind, a kind in the wrong case, a number as value, and an array in place
    // of an object.
    for (const char* bad : {R"({"kind":"config"})", R"({"key":"A"})", R"({"key":"A","kind":"Config"})",
                            R"({"key":"A","kind":"config","value":3})", R"(["A"])"}) {
        EXPECT_THROW(JSONCoding::decode<Var>(bad), JSONError) << bad;
    }
}

TEST(Var, RefusesNULInKeyOrValue) {
    EXPECT_THROW(Var("A\0B"s, VarKind::config, "x").toJSON(), JSONError);
    EXPECT_THROW(Var("A", VarKind::config, "x\0y"s).toJSON(), JSONError);
    EXPECT_THROW(JSONCoding::decode<Var>(R"({"key":"A","kind":"config","value":"x\u0000y"})"), JSONError);
    EXPECT_THROW(JSONCoding::decode<Var>(R"({"key":"A\u0000","kind":"secret"})"), JSONError);
    // A note is never injected, so it may hold anything.
    EXPECT_NO_THROW(Var("A", VarKind::config, "x", "n\0te"s).toJSON());
}

TEST(VarSet, FindTriesNamesThenNicknamesThenExactIds) {
    EXPECT_FALSE(VarSet::find("x", {}));

    // "P" fits the nickname of the first set and the name of the second. All names are tried
    // before any nickname, so the second set wins although it comes later.
    const std::vector<VarSet> sets = {makeSet("id-prod", "Prod", {"p"}), makeSet("id-p", "p"),
                                      makeSet("a1b2", "Staging", {"stage", "STG"})};
    // A name anywhere beats a nickname of an earlier set.
    EXPECT_EQ(VarSet::find("P", sets)->id, "id-p");
    EXPECT_EQ(VarSet::find("prod", sets)->id, "id-prod");
    EXPECT_EQ(VarSet::find("stg", sets)->id, "a1b2");
    EXPECT_EQ(VarSet::find("a1b2", sets)->id, "a1b2");
    // Ids must match in exact case, unlike names and nicknames, and the asked text is not trimmed.
    EXPECT_FALSE(VarSet::find("A1B2", sets));
    EXPECT_FALSE(VarSet::find(" Prod", sets));

    // Full lower-case mapping, not ASCII folding.
    const std::vector<VarSet> unicode = {makeSet("u", "ÉQUIPE")};
    EXPECT_EQ(VarSet::find("équipe", unicode)->id, "u");

    // A nickname beats an id.
    const std::vector<VarSet> idClash = {makeSet("shared", "One"), makeSet("two", "Two", {"Shared"})};
    // No name fits, then the nickname "Shared" matches without regard to case, so the first set's
    // identical id is never reached.
    EXPECT_EQ(VarSet::find("shared", idClash)->id, "two");
}

TEST(VarSet, UpsertReplacesOrAddsAndKeepsKeysSorted) {
    VarSet set = makeSet("s", "S", {}, {Var("A", VarKind::config, "1"), Var("C", VarKind::config, "3")});
    set.upsert(Var("B", VarKind::config, "2"));
    EXPECT_EQ(keys(set), (std::vector<std::string>{"A", "B", "C"}));

    // The old entry is replaced whole, not merged: kind and note change, and the value "1" is gone
    // because a secret holds none.
    set.upsert(Var("A", VarKind::secret, "ignored", "rotated"));
    EXPECT_EQ(keys(set), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(set.vars[0], Var("A", VarKind::secret, std::nullopt, "rotated"));

    // Variables read in storage order b, A are sorted at the next upsert: upper case first.
    VarSet stored = makeSet("s", "S", {}, {Var("b", VarKind::config, "x"), Var("A", VarKind::config, "y")});
    EXPECT_EQ(keys(stored), (std::vector<std::string>{"b", "A"}));
    stored.upsert(Var("_Z", VarKind::config, "z"));
    // Keys sort by character code: A is 65, the underscore 95 and b 98.
    EXPECT_EQ(keys(stored), (std::vector<std::string>{"A", "_Z", "b"}));
}

TEST(VarSet, VariableAndRemoveMatchKeysExactly) {
    // The key TOKEN appears twice on purpose. Lookup returns the first entry, the secret, while
    // remove takes out both.
    VarSet set = makeSet("s", "S", {},
                         {Var("A", VarKind::config, "1"), Var("TOKEN", VarKind::secret),
                          Var("Z", VarKind::config, "2"), Var("TOKEN", VarKind::config, "dup")});
    EXPECT_EQ(set.variable("TOKEN")->kind, VarKind::secret);
    EXPECT_FALSE(set.variable("token"));

    set.remove("token");
    EXPECT_EQ(set.vars.size(), 4u);
    set.remove("TOKEN");
    EXPECT_EQ(keys(set), (std::vector<std::string>{"A", "Z"}));
    set.remove("missing");
    EXPECT_EQ(keys(set), (std::vector<std::string>{"A", "Z"}));
}

TEST(VarSet, VaultKey) {
    // Built from the set's id and not its name, so renaming a set does not change where its
    // secrets are found.
    EXPECT_EQ(makeSet("abc", "S").vaultKey("API_TOKEN"), "var:abc:API_TOKEN");
}

TEST(VarSet, JSONRoundTripsAndRequiresAllFiveKeys) {
    const VarSet set =
        makeSet("0f6c1e2a-0000-4000-8000-000000000001", "Shared", {"sh"},
                {Var("API_URL", VarKind::config, "https://x.test"), Var("TOKEN", VarKind::secret)});
    const std::string text = JSONCoding::encodeString(set);
    // Object keys come out in alphabetical order, but the variables keep their stored order. The
    // secret has no value key at all.
    EXPECT_EQ(text, R"({"createdAt":"2025-03-01T12:00:00Z","id":"0f6c1e2a-0000-4000-8000-000000000001",)"
                    R"("name":"Shared","nicknames":["sh"],)"
                    R"("vars":[{"key":"API_URL","kind":"config","value":"https://x.test"},)"
                    R"({"key":"TOKEN","kind":"secret"}]})");
    EXPECT_EQ(JSONCoding::decode<VarSet>(text), set);

    // An unknown key is ignored on reading and is not kept, so the result equals the original set.
    Json extra = set.toJSON();
    extra["color"] = "blue";
    EXPECT_EQ(VarSet::fromJSON(extra), set);

    // Even the two lists are required. An empty list must be written as such and cannot simply be
    // left out.
    for (const char* key : {"id", "name", "nicknames", "vars", "createdAt"}) {
        Json missing = set.toJSON();
        missing.erase(key);
        EXPECT_THROW(VarSet::fromJSON(missing), JSONError) << key;
    }
    // One bad variable fails the whole set.
    Json badVar = set.toJSON();
    badVar["vars"][1]["kind"] = "password";
    EXPECT_THROW(VarSet::fromJSON(badVar), JSONError);
    Json badDate = set.toJSON();
    badDate["createdAt"] = "yesterday";
    EXPECT_THROW(VarSet::fromJSON(badDate), JSONError);
}

TEST(VarSet, EqualityComparesListsInOrder) {
    const VarSet a =
        makeSet("s", "S", {"x", "y"}, {Var("A", VarKind::config, "1"), Var("B", VarKind::config)});
    VarSet swappedNicknames = a;
    std::swap(swappedNicknames.nicknames[0], swappedNicknames.nicknames[1]);
    EXPECT_NE(swappedNicknames, a);
    VarSet swappedVars = a;
    std::swap(swappedVars.vars[0], swappedVars.vars[1]);
    EXPECT_NE(swappedVars, a);
    VarSet absentVsEmpty = a;
    // An empty text is a value, and differs from having none.
    absentVsEmpty.vars[1].value = "";
    EXPECT_NE(absentVsEmpty, a);
    EXPECT_EQ(makeSet("s", "S", {"x", "y"}, {Var("A", VarKind::config, "1"), Var("B", VarKind::config)}), a);
}
