#include "LirmCore/Policy/PolicyEngine.hpp"

#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace lirm::PolicyEngine {

namespace {

// Cuts text at any of the given separator bytes into views of it, dropping empty pieces. Every
// separator is ASCII, and no byte of a multi-byte UTF-8 character is, so bytes are enough.
void splitViews(std::vector<std::string_view>& out, std::string_view text, std::string_view separators) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

// Besides blanks, the shell's command separators ("|", "&", ";", newline) and its command
// substitutions ("`…`", "$(…)") cut words, so that a command behind them in an
// `sh -c` text stands as a word of its own. A word that is a path ("/bin/rm") is followed
// by its last component, the command the shell runs for it; right after the path, so that
// multi-word patterns ("supabase db reset") still see a consecutive run. An assignment or
// option value ("--out=/tmp/reset") names no command and keeps its one word.
std::vector<std::string> commandWords(const std::vector<std::string>& argv) {
    std::vector<std::string> words;
    std::vector<std::string_view> pieces;
    for (const std::string& argument : argv) {
        const std::string lowered = Unicode::lowercased(argument);
        pieces.clear();
        splitViews(pieces, lowered, std::string_view(" \t\n;()|&`", 9));
        for (const std::string_view piece : pieces) {
            words.emplace_back(piece);
            const std::size_t slash = piece.rfind('/');
            if (slash != std::string_view::npos && slash + 1 < piece.size() &&
                piece.find('=') == std::string_view::npos) {
                words.emplace_back(piece.substr(slash + 1));
            }
        }
    }
    return words;
}

// The word is the piece itself, or the piece followed by `suffix` and anything.
bool wordMatches(std::string_view word, std::string_view piece, char suffix) {
    if (word.size() < piece.size() || word.substr(0, piece.size()) != piece) {
        return false;
    }
    return word.size() == piece.size() || word[piece.size()] == suffix;
}

bool patternMatches(const std::vector<std::string>& words, const std::string& pattern,
                    std::vector<std::string_view>& pieces) {
    const std::string normalized = Unicode::trimmedBlanks(Unicode::lowercased(pattern));
    pieces.clear();
    // Tabs separate the words of a pattern as spaces do: a piece holding a tab could
    // never equal a command word, so such a pattern would silently never match.
    splitViews(pieces, normalized, " \t");
    if (pieces.empty()) {
        return false;
    }
    if (pieces.size() > 1) {
        if (words.size() < pieces.size()) {
            return false;
        }
        for (std::size_t i = 0; i + pieces.size() <= words.size(); ++i) {
            if (std::equal(pieces.begin(), pieces.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) {
                return true;
            }
        }
        return false;
    }
    const std::string_view piece = pieces.front();
    const char suffix = piece.front() == '-' ? '=' : ':';
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return wordMatches(word, piece, suffix); });
}

// The first three distinct matches, joined for a reason text.
std::string shownNames(const std::vector<std::string>& matches) {
    std::vector<std::string> distinct;
    for (const std::string& match : matches) {
        if (distinct.size() == 3) {
            break;
        }
        if (std::find(distinct.begin(), distinct.end(), match) == distinct.end()) {
            distinct.push_back(match);
        }
    }
    std::string out;
    for (const std::string& name : distinct) {
        if (!out.empty()) {
            out += ", ";
        }
        out += name;
    }
    return out;
}

std::string riskyReason(const std::vector<std::string>& matches, const std::string& ref, bool production) {
    return "Risky command (" + shownNames(matches) + ") on " + (production ? "production account " : "") +
           ref + ".";
}

} // namespace

const std::vector<std::string>& defaultRisky() {
    static const std::vector<std::string> patterns = {
        "delete",  "destroy",  "drop",  "remove",   "rm",     "purge",   "reset",
        "migrate", "truncate", "prune", "rollback", "revoke", "--force", "force",
    };
    return patterns;
}

namespace {

// The matches over several pattern lists taken one after the other, as riskyMatches
// over their concatenation would find them, without building that list.
std::vector<std::string> matchesIn(const std::vector<std::string>& argv,
                                   std::initializer_list<const std::vector<std::string>*> lists) {
    std::vector<std::string> matches;
    const std::vector<std::string> words = commandWords(argv);
    if (words.empty()) {
        return matches;
    }
    std::vector<std::string_view> pieces;
    for (const std::vector<std::string>* patterns : lists) {
        for (const std::string& pattern : *patterns) {
            if (patternMatches(words, pattern, pieces)) {
                matches.push_back(pattern);
            }
        }
    }
    return matches;
}

} // namespace

std::vector<std::string> riskyMatches(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& patterns) {
    return matchesIn(argv, {&patterns});
}

bool isLogin(const std::vector<std::string>& argv, const std::optional<PlatformManifest>& manifest) {
    return isLogin(argv, manifest ? &*manifest : nullptr);
}

bool isLogin(const std::vector<std::string>& argv, const PlatformManifest* manifest) {
    if (!manifest || !manifest->login) {
        return false;
    }
    const std::vector<std::string> loginText = Shell::split(*manifest->login);
    std::vector<std::string> loginWords;
    for (std::size_t i = 1; i < loginText.size(); ++i) {
        if (!loginText[i].empty() && loginText[i].front() == '-') {
            break;
        }
        loginWords.push_back(Unicode::lowercased(loginText[i]));
    }
    if (loginWords.empty() || argv.size() < loginWords.size() + 1) {
        return false;
    }
    for (std::size_t i = 0; i < loginWords.size(); ++i) {
        if (Unicode::lowercased(argv[i + 1]) != loginWords[i]) {
            return false;
        }
    }
    return true;
}

PolicyDecision evaluate(const std::vector<std::string>& argv, const Account& account,
                        const std::optional<PlatformManifest>& manifest, Caller caller, bool askOnLogin) {
    return evaluate(argv, account, manifest ? &*manifest : nullptr, caller, askOnLogin);
}

PolicyDecision evaluate(const std::vector<std::string>& argv, const Account& account,
                        const PlatformManifest* manifest, Caller caller, bool askOnLogin) {
    const Policy& policy = account.policy;
    const bool prod = policy.prod;
    const bool humanOrTool = caller == Caller::user || caller == Caller::shim || caller == Caller::app;
    // The common case needs no pattern at all.
    if (humanOrTool && !prod) {
        return PolicyDecision::allow();
    }

    static const std::vector<std::string> none;
    const std::vector<std::string> matches =
        matchesIn(argv, {&defaultRisky(), manifest ? &manifest->risky : &none, &policy.risky});
    const bool matched = !matches.empty();
    const std::string ref = account.ref();

    if (humanOrTool) {
        if (matched) {
            return PolicyDecision::approve(riskyReason(matches, ref, true), true);
        }
        if (policy.approve == ApproveMode::always) {
            return PolicyDecision::approve(ref + " asks before every run.", true);
        }
        return PolicyDecision::allow();
    }

    // The AI rules. A caller or a policy value outside the known ones (a corrupt or newer
    // record) takes the strictest reading, so that it never ends in a silent allow.
    if (policy.ai != AIAccess::yes && policy.ai != AIAccess::readOnly) {
        return PolicyDecision::deny(ref + " does not allow AI use.");
    }
    if (askOnLogin && isLogin(argv, manifest)) {
        return PolicyDecision::approve("An AI agent wants to log in to " + ref + ".", false);
    }
    switch (policy.approve) {
    case ApproveMode::risky:
        if (matched) {
            return PolicyDecision::approve(riskyReason(matches, ref, false), prod);
        }
        return PolicyDecision::allow();
    case ApproveMode::never:
        if (prod && matched) {
            return PolicyDecision::approve(riskyReason(matches, ref, true), true);
        }
        return PolicyDecision::allow();
    case ApproveMode::always:
        break;
    }
    return PolicyDecision::approve(ref + " asks before every AI run.", prod);
}

} // namespace lirm::PolicyEngine
