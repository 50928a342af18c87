#include "LirmCore/Env/EnvClassifier.hpp"

#include <gtest/gtest.h>

using namespace lirm;

namespace {

PlatformManifest manifest(std::string name, std::map<std::string, std::string> env) {
    PlatformManifest m(std::move(name));
    m.env = std::move(env);
    return m;
}

const EnvClassifier& classifier() {
    static const EnvClassifier c(
        {manifest("vercel", {{"token", "VERCEL_TOKEN"}, {"org_id", "VERCEL_ORG_ID"}}),
         manifest("other", {{"token", "VERCEL_ORG_ID"}, {"api_key", "SHARED_KEY"}}),
         manifest("late", {{"api_key", "SHARED_KEY"}})});
    return c;
}

} // namespace

TEST(EnvClassifier, RulesInOrder) {
    struct Case {
        std::string key;
        std::string value;
        EnvClass expected;
    };
    const std::vector<Case> cases = {
        // A reference wins over a manifest's key and a secret name.
        {"VERCEL_TOKEN", "lirm://vercel/work:full", EnvClass::reference("lirm://vercel/work:full")},
        {"API_KEY", "lirm://var/shop/API_KEY", EnvClass::reference("lirm://var/shop/API_KEY")},
        // Manifest roles whatever the value; the earlier manifest wins a shared key.
        {"VERCEL_TOKEN", "", EnvClass::platform("vercel", "token", true)},
        {"VERCEL_TOKEN", "true", EnvClass::platform("vercel", "token", true)},
        {"VERCEL_ORG_ID", "team_123", EnvClass::platform("vercel", "org_id", false)},
        {"SHARED_KEY", "x", EnvClass::platform("other", "api_key", true)},
        // Secret prefixes beat public words; a random value under a public word does not.
        {"NEXT_PUBLIC_KEY", "sk_live_abc", EnvClass::secret("value starts with sk_live_")},
        {"ANON", "ghp_abcdefghijklmnop", EnvClass::secret("value starts with ghp_")},
        {"X", "-----BEGIN PRIVATE KEY-----", EnvClass::secret("value starts with -----BEGIN")},
        {"PUBLISHABLE_THING", "aB3dE5gH7jK9mN1pQ2rS4tU6", EnvClass::config()},
        {"DATABASE_URL", "postgres://user:pa55@db.example.com/app",
         EnvClass::secret("URL contains a password")},
        {"DATABASE_URL", "postgres://user@db.example.com/app", EnvClass::config()},
        // Secret words, trivial values and whole-word matching.
        {"API_KEY", "true", EnvClass::config()},
        {"API_KEY", "off", EnvClass::config()},
        {"API_KEY", "8080", EnvClass::config()},
        {"API_KEY", "123456", EnvClass::secret("name contains KEY")},
        {"API_KEY", "", EnvClass::secret("name contains KEY")},
        {"MONKEY", "x", EnvClass::config()},
        {"KEYBOARD", "us", EnvClass::config()},
        {"PASSPORT_OFFICE", "x", EnvClass::config()},
        {"DB.PASSWORD", "x", EnvClass::secret("name contains PASSWORD")},
        {"my-api-key", "x", EnvClass::secret("name contains KEY")},
        {"STRIPE_APIKEY", "x", EnvClass::secret("name contains APIKEY")},
        // Random-looking values under neutral keys.
        {"BUILD_ID", "aB3dE5gH7jK9mN1pQ2r", EnvClass::config()},                      // 19 characters
        {"BUILD_ID", "aB3dE5gH7jK9mN1pQ2rS", EnvClass::secret("value looks random")}, // 20
        {"BUILD_ID", "abcdefghijklmnopqrst", EnvClass::config()},                     // letters only
        {"BUILD_ID", "aB3dE5gH7jK9 N1pQ2rS", EnvClass::config()},                     // a space
        {"CACHE_DIR", "/var/aB3dE5gH7jK9mN1pQ2rS4tU6", EnvClass::config()},
        {"HOMEPAGE", "https://x.test/aB3dE5gH7jK9mN1pQ2rS4tU6", EnvClass::config()},
        {"REGION", "eu-west-1", EnvClass::config()},
    };
    for (const auto& c : cases) {
        const EnvClass got = classifier().classify(c.key, c.value);
        EXPECT_EQ(got, c.expected) << c.key << " (" << got.label() << ")";
    }
}

TEST(EnvClassifier, LabelsAndSecrecy) {
    EXPECT_EQ(EnvClass::platform("gh", "token", true).label(), "platform");
    EXPECT_TRUE(EnvClass::platform("gh", "token", true).isSecret());
    EXPECT_FALSE(EnvClass::platform("gh", "user", false).isSecret());
    EXPECT_EQ(EnvClass::secret("r").label(), "secret");
    EXPECT_TRUE(EnvClass::secret("r").isSecret());
    EXPECT_EQ(EnvClass::reference("lirm://x").label(), "reference");
    EXPECT_FALSE(EnvClass::reference("lirm://x").isSecret());
    EXPECT_EQ(EnvClass::config().label(), "config");
    EXPECT_FALSE(EnvClass::config().isSecret());
    EXPECT_NE(EnvClass::secret("a"), EnvClass::secret("b"));
}

TEST(EnvClassifier, Helpers) {
    EXPECT_EQ(EnvClassifier::words("db.pass-word__x"), (std::set<std::string>{"DB", "PASS", "WORD", "X"}));
    EXPECT_TRUE(EnvClassifier::words("").empty());

    for (const char* v : {"TRUE", "No", "0", "1", "12345", "٣٤٥"}) {
        EXPECT_TRUE(EnvClassifier::isTrivial(v)) << v;
    }
    for (const char* v : {"", "123456", "2a", "maybe"}) {
        EXPECT_FALSE(EnvClassifier::isTrivial(v)) << v;
    }

    EXPECT_DOUBLE_EQ(EnvClassifier::entropy(""), 0);
    EXPECT_DOUBLE_EQ(EnvClassifier::entropy("aaaa"), 0);
    EXPECT_DOUBLE_EQ(EnvClassifier::entropy("abab"), 1);
    EXPECT_DOUBLE_EQ(EnvClassifier::entropy("abcd"), 2);
    // Per user-perceived character: a decomposed "é" is one character, not two scalars.
    EXPECT_DOUBLE_EQ(EnvClassifier::entropy("e\u0301e\u0301"), 0);
    EXPECT_DOUBLE_EQ(EnvClassifier::entropy("\r\n\r\n"), 0);

    // Twenty user-perceived characters, not twenty bytes.
    EXPECT_FALSE(EnvClassifier::looksRandom("aB3dE5gH7jK9mN1pQ2\u00e9"));
    EXPECT_FALSE(EnvClassifier::looksRandom("~/aB3dE5gH7jK9mN1pQ2rS"));
    EXPECT_FALSE(EnvClassifier::looksRandom("aB3dE5gH7jK9mN1pQ2r\u2003S"));
    EXPECT_FALSE(EnvClassifier::looksRandom("12121212121212121212"));

    EXPECT_TRUE(EnvClassifier::hasURLCredentials("mongodb+srv://u:p:q@h/db"));
    EXPECT_FALSE(EnvClassifier::hasURLCredentials("redis://:p@host"));
    EXPECT_FALSE(EnvClassifier::hasURLCredentials("see postgres://u:p@h"));
    EXPECT_FALSE(EnvClassifier::hasURLCredentials("https://u:p h@h"));
}
