/*
 * Cuts free text into lower-cased words, gives each candidate a list of weighted texts, adds up
 * the best hit of each word and sorts what scored. match runs the whole path: tokens once for the
 * text, then one of the field builders for each candidate, whose list goes straight into score.
 * The builders call tokens too, for identities, set names and variable keys, so both sides are cut
 * by one rule. score lowers the fields but not the words, so its words must already be
 * lower-cased, as tokens leaves them.
 */
#include "LirmCore/Resolve/FuzzyMatcher.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <unordered_set>

namespace lirm {

Json MatchResult::toJSON() const {
    Json json = Json::object();
    json["type"] = type;
    json["ref"] = ref;
    json["score"] = score;
    json["matched"] = matched;
    return json;
}

MatchResult MatchResult::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "match");
    MatchResult result;
    result.type = JSONCoding::requiredString(json, "type");
    result.ref = JSONCoding::requiredString(json, "ref");
    result.score = JSONCoding::requiredInt(json, "score");
    result.matched = JSONCoding::requiredStringList(json, "matched");
    return result;
}

namespace FuzzyMatcher {

namespace {

// Marks count, so that a letter written as a base and a combining accent is not cut in two.
bool isWordCharacter(char32_t c) {
    return Unicode::isLetter(c) || Unicode::isNumber(c) || Unicode::isMark(c);
}

// A piece such as "..." or "@@" survives the cut at punctuation but names nothing; a
// text of punctuation only must give no words.
bool hasWordCharacter(std::string_view word) {
    const std::u32string cps = Unicode::codePoints(word);
    return std::any_of(cps.begin(), cps.end(), isWordCharacter);
}

std::size_t characters(std::string_view text) {
    return Unicode::characterCount(text);
}

// substr stops at the end of a shorter text, so a prefix longer than the text compares unequal and
// nothing is read past the end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The tests run from the strongest to the weakest, so the first that holds decides. At weight 4
// the word "work" gives 12 against "work", 8 against "workshop" and 4 against "homework". Neither
// string may be empty, since an empty one is a prefix of everything; tokens and score drop those
// beforehand.
std::int64_t fieldValue(const std::string& word, const std::string& field, int weight) {
    if (field == word) {
        return 3 * static_cast<std::int64_t>(weight);
    }
    // The floor of 3 applies only where the field is the shorter side: without it a field "gh"
    // would score for "ghost". A short word may still find a longer field that begins with it.
    if (startsWith(field, word) || (startsWith(word, field) && characters(field) >= 3)) {
        return 2 * static_cast<std::int64_t>(weight);
    }
    if (field.find(word) != std::string::npos && characters(word) >= 3) {
        return weight;
    }
    return 0;
}

void addTokens(std::vector<Field>& fields, std::string_view text, int weight) {
    for (std::string& word : tokens(text)) {
        fields.emplace_back(std::move(word), weight);
    }
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged.
const PlatformManifest* manifestNamed(const std::vector<PlatformManifest>& platforms,
                                      const std::string& name) {
    for (const PlatformManifest& manifest : platforms) {
        if (manifest.name == name) {
            return &manifest;
        }
    }
    return nullptr;
}

std::vector<Field> platformFields(const PlatformManifest& manifest) {
    std::vector<Field> fields = {{manifest.name, 3}, {manifest.displayName, 3}};
    for (const std::string& binary : manifest.binaries) {
        fields.emplace_back(binary, 3);
    }
    return fields;
}

std::vector<Field> accountFields(const Account& account, const std::vector<PlatformManifest>& platforms) {
    std::vector<Field> fields = {{account.name, 4}, {account.platform, 2}};
    if (account.alias) {
        fields.emplace_back(*account.alias, 5);
    }
    if (account.identity) {
        fields.emplace_back(*account.identity, 3);
        // The pieces let a word equal part of the identity: for "team.web" the word "web" gets 3 ×
        // 2 = 6 from its piece, but only 3 from the whole text, which merely contains it.
        addTokens(fields, *account.identity, 2);
    }
    for (const std::string& nickname : account.nicknames) {
        fields.emplace_back(nickname, 4);
    }
    // An account whose platform has no manifest is still scored on its own fields.
    if (const PlatformManifest* manifest = manifestNamed(platforms, account.platform)) {
        fields.emplace_back(manifest->displayName, 2);
        for (const std::string& binary : manifest->binaries) {
            fields.emplace_back(binary, 2);
        }
    }
    return fields;
}

std::vector<Field> setFields(const VarSet& set) {
    std::vector<Field> fields = {{set.name, 4}};
    addTokens(fields, set.name, 3);
    for (const std::string& nickname : set.nicknames) {
        fields.emplace_back(nickname, 4);
    }
    for (const Var& var : set.vars) {
        fields.emplace_back(var.key, 1);
        // Underscores cut a key, so "API_URL" also gives "api" and "url"; the word "url" then gets
        // 3 for an equal piece, not 1 for being contained in the key.
        addTokens(fields, var.key, 1);
        // Only clear-text config values: a secret, reference or template value must not
        // be found (or confirmed) by guessing it.
        if (var.kind == VarKind::config && var.value) {
            fields.emplace_back(*var.value, 1);
        }
    }
    return fields;
}

} // namespace

std::vector<std::string> tokens(std::string_view text) {
    const std::u32string cps = Unicode::codePoints(Unicode::lowercased(text));
    std::vector<std::string> candidates;
    std::u32string piece;
    auto flush = [&] {
        if (piece.empty()) {
            return;
        }
        const std::string whole = Unicode::fromCodePoints(piece);
        std::size_t start = 0;
        // The last part has its end set to the size of the piece, which moves start to size + 1
        // and ends the loop. Leading, trailing and doubled dots give empty parts, which are
        // skipped.
        while (start <= whole.size()) {
            std::size_t dot = whole.find('.', start);
            if (dot == std::string::npos) {
                dot = whole.size();
            }
            if (dot > start) {
                candidates.push_back(whole.substr(start, dot - start));
            }
            start = dot + 1;
        }
        // For a piece without a dot this repeats its only part; the pass over seen below removes
        // it.
        candidates.push_back(whole);
        piece.clear();
    };
    for (char32_t c : cps) {
        if (isWordCharacter(c) || c == U'@' || c == U'.') {
            piece.push_back(c);
        } else {
            flush();
        }
    }
    // The last piece has no separator after it, so the loop has not handed it over yet.
    flush();

    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    for (std::string& word : candidates) {
        if (characters(word) < 2 || !hasWordCharacter(word) || seen.count(word) != 0) {
            continue;
        }
        // The set takes its copy before the move below empties the word.
        seen.insert(word);
        words.push_back(std::move(word));
    }
    return words;
}

// Only the best field of a word counts, so a candidate gains nothing by having many similar
// fields. The words "work" and "cloud" against an account named "work" (weight 4) on platform
// "cloud" (weight 2) give 12 + 6 = 18, even when the display name is "Cloud" too.
Score score(const std::vector<std::string>& words, const std::vector<Field>& fields) {
    std::vector<std::pair<std::string, int>> lowered;
    lowered.reserve(fields.size());
    for (const Field& field : fields) {
        std::string text = Unicode::lowercased(field.first);
        if (!text.empty()) {
            lowered.emplace_back(std::move(text), field.second);
        }
    }
    Score result;
    for (const std::string& word : words) {
        std::int64_t best = 0;
        for (const auto& [field, weight] : lowered) {
            best = std::max(best, fieldValue(word, field, weight));
        }
        if (best > 0) {
            result.total += best;
            result.matched.push_back(word);
        }
    }
    return result;
}

std::vector<MatchResult> match(std::string_view text, const std::vector<PlatformManifest>& platforms,
                               const std::vector<Account>& accounts, const std::vector<VarSet>& sets,
                               std::size_t limit) {
    const std::vector<std::string> words = tokens(text);
    std::vector<MatchResult> results;
    if (words.empty() || limit == 0) {
        return results;
    }
    for (const PlatformManifest& manifest : platforms) {
        Score s = score(words, platformFields(manifest));
        if (s.total >= 1) {
            results.push_back(MatchResult{"platform", manifest.name, s.total, std::move(s.matched)});
        }
    }
    for (const Account& account : accounts) {
        Score s = score(words, accountFields(account, platforms));
        // The score is tested before the bonus for an enabled account is added, so being enabled
        // cannot by itself bring in an account that no word hit. Of two accounts at 12, the
        // enabled one ends at 13 and comes first.
        if (s.total >= 1) {
            results.push_back(MatchResult{"account", account.platform + "/" + account.name,
                                          s.total + (account.enabled ? 1 : 0), std::move(s.matched)});
        }
    }
    for (const VarSet& set : sets) {
        Score s = score(words, setFields(set));
        if (s.total >= 1) {
            results.push_back(MatchResult{"varset", set.name, s.total, std::move(s.matched)});
        }
    }
    // A platform and a set can share both score and ref; the stable sort then keeps them in the
    // order of the loops above, which is therefore part of the result.
    std::stable_sort(results.begin(), results.end(), [](const MatchResult& a, const MatchResult& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        return a.ref < b.ref;
    });
    // The cut must follow the sort, or a better candidate found later would be lost.
    if (results.size() > limit) {
        results.resize(limit);
    }
    return results;
}

} // namespace FuzzyMatcher

} // namespace lirm
