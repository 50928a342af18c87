#pragma once
// Turns free text such as "the work vercel login" into a ranked list of the platforms,
// accounts and variable sets it may mean. Each word of the text counts once per
// candidate, with the best of the candidate's fields (names, aliases, identity,
// nicknames, executables, variable keys); each kind of field has its own weight.
// Pure value code: no state, no side effects, no errors.
//
// MatchResult JSON: {"matched", "ref", "score", "type"}, all four required.
// fromJSON throws JSONError.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

struct MatchResult {
    // "platform", "account" or "varset".
    std::string type;
    // A platform's name, an account's "platform/name", a variable set's name.
    std::string ref;
    // At least 1 for every result the matcher returns.
    std::int64_t score = 0;
    // The words of the text that counted, in the text's order.
    std::vector<std::string> matched;

    bool operator==(const MatchResult&) const = default;

    Json toJSON() const;
    static MatchResult fromJSON(const Json& json);
};

namespace FuzzyMatcher {

// A candidate's text and its positive weight.
using Field = std::pair<std::string, int>;

struct Score {
    std::int64_t total = 0;
    std::vector<std::string> matched;

    bool operator==(const Score&) const = default;
};

// The words of a text: lower-cased, cut at everything but letters, marks, digits, "@"
// and "."; a dotted piece gives its parts between dots before itself. Words of fewer than
// 2 user-perceived characters, words without a letter or digit, and repeats are dropped.
std::vector<std::string> tokens(std::string_view text);

// Per word, the best field: equal 3 × weight; field begins with the word, or the word
// begins with a field of 3 or more characters, 2 × weight; field contains a word of 3 or
// more characters, 1 × weight. Fields are compared lower-cased; empty ones are skipped.
Score score(const std::vector<std::string>& words, const std::vector<Field>& fields);

// The candidates scoring at least 1 (an enabled account gets 1 more), best first, equal
// scores by ref ascending and otherwise in the order platforms, accounts, sets; at most
// `limit` of them. Only config values of variables take part, never secret ones.
std::vector<MatchResult> match(std::string_view text, const std::vector<PlatformManifest>& platforms,
                               const std::vector<Account>& accounts, const std::vector<VarSet>& sets,
                               std::size_t limit);

} // namespace FuzzyMatcher

} // namespace lirm
