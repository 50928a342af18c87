/*
 * Turns the words of a bind request into platform and account choices, edits a working copy of the
 * target's binding with them and saves that copy once. The order in bind() decides what wins: a
 * copied source comes first, then removals, then the pairs from parseBindTokens, so a later step
 * overrides an earlier one. Each of these steps can throw, and until the save they touch only the
 * copy. For a folder the answer is resolved after the save, so it reports what now applies there
 * and not merely what was written.
 */
#include "App/Requests/BindOperation.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/HelperAnswers.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "App/Requests/WideBinding.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace lirm::BindOperation {

namespace {

using BindPair = std::pair<std::string, std::string>;

// Empty pieces are dropped, so ":work::ro" gives "work" and "ro", and an empty word gives none.
// The views point into the characters of word, which must outlive the result.
std::vector<std::string_view> pieces(std::string_view word) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // After a trailing ":" start equals the size, which find still accepts; that pass adds no
    // piece and ends the loop.
    while (start <= word.size()) {
        const std::size_t colon = word.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? word.size() : colon;
        if (end > start) {
            parts.push_back(word.substr(start, end - start));
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return parts;
}

// The account part of a word: its first non-empty piece between ":".
std::string accountPart(std::string_view word) {
    const auto parts = pieces(word);
    return parts.empty() ? std::string() : std::string(parts.front());
}

// ":<kind>" from the word's last non-empty piece; nothing for a word without ":" or
// ending in one.
std::string kindSuffix(std::string_view word) {
    // The search comes first because back() needs a word that is not empty. "work:read-only" gives
    // ":read-only" and "a:b:c" gives ":c", while "work:" gives nothing.
    if (word.find(':') == std::string_view::npos || word.back() == ':') {
        return {};
    }
    const auto parts = pieces(word);
    return parts.empty() ? std::string() : ":" + std::string(parts.back());
}

using Text::joined;

std::string lastComponent(std::string_view path) {
    const std::string standard = FolderBindings::normalizedPath(path);
    // The root has nothing after its slash, so the cut below would leave an empty label.
    if (standard == "/") {
        return standard;
    }
    const auto slash = standard.rfind('/');
    return slash == std::string::npos ? standard : standard.substr(slash + 1);
}

// Reads from left to right, two words at a time for a platform with its account and one word
// otherwise: "claude work gh/me:ro" gives two pairs. Pairs keep the order of the words and may
// repeat a platform. The first word that names nothing throws, so the caller gets all the pairs or
// none.
std::vector<BindPair> parseBindTokens(const AppModel& model, const std::vector<std::string>& tokens) {
    std::vector<BindPair> pairs;
    std::size_t index = 0;
    while (index < tokens.size()) {
        const std::string& word = tokens[index];
        const std::string* next = index + 1 < tokens.size() ? &tokens[index + 1] : nullptr;
        const std::optional<Platform> platform = model.platform(word);

        // A next word that is a platform word too still reads as the account when the
        // platform has an account of that name.
        const bool pairForm = platform && word.find('/') == std::string::npos && next &&
                              (!model.platform(*next) ||
                               AccountLookup::find(*next, model.accounts(), platform->id()).has_value());
        if (pairForm) {
            // Once the pair form is chosen there is no falling back: an account unknown to this
            // platform is an error, even if another platform has one of that name.
            const auto account = AccountLookup::find(accountPart(*next), model.accounts(), platform->id());
            if (!account) {
                std::vector<std::string> names;
                for (const Account& known : model.accounts(platform->id())) {
                    names.push_back(known.name);
                }
                throw ServiceError::notFound(platform->id() + " account " + *next + ". Accounts: " +
                                             (names.empty() ? std::string("none") : joined(names, ", ")));
            }
            // The account's own name is kept, whichever spelling found it: with "w" as an alias of
            // work, "claude w:read-only" becomes "claude" and "work:read-only".
            pairs.emplace_back(platform->id(), account->name + kindSuffix(*next));
            index += 2;
            continue;
        }

        const std::string reference = accountPart(word);
        // Searched across all platforms; the account found supplies the platform of the pair.
        const auto account = AccountLookup::find(reference, model.accounts());
        if (!account) {
            throw ServiceError::notFound("account " + word);
        }
        pairs.emplace_back(account->platform, account->name + kindSuffix(word));
        index += 1;
    }
    return pairs;
}

std::vector<std::string> folderListing(const AppServices& hub, const std::string& cwd) {
    const AppModel& model = hub.model();
    // The listing shows no warnings, so it asks the user nothing either.
    const Resolution resolution =
        RequestResolution::resolve(hub, cwd, std::nullopt, std::nullopt, TrustQuestions::quiet);
    std::vector<std::string> lines;
    if (resolution.accounts.empty()) {
        lines.emplace_back("No accounts here yet. Example: lirm bind claude work");
    }
    for (const auto& [id, resolved] : resolution.accounts) {
        const auto platform = model.platform(id);
        // An account whose platform the model does not know is still listed, under the platform's
        // id.
        const std::string word = platform ? platform->manifest.primaryBinary() : id;
        lines.push_back("  " + HelperAnswers::column(printableText(word), 10) + " " + resolved.account.ref() +
                        "  (" + std::string(toString(resolved.origin.layer)) + ")");
    }
    return lines;
}

} // namespace

// The request and context are taken by value so that they outlive a suspension for approval; the
// hub is only referenced and must outlive the task.
QCoro::Task<std::string> bind(AppServices& hub, BindRequest request, RequestContext context) {
    const AppModel& model = hub.model();
    const bool global = request.global;
    if (!global) {
        RequestResolution::requireAbsoluteFolder(request.cwd);
    }
    const std::string target = global ? std::string(FolderOperations::global) : request.cwd;
    const std::string label = global ? "every folder" : lastComponent(request.cwd);

    FolderConfig working = global ? model.globalBinding() : FolderConfigLoader::own(target);
    bool changed = false;

    if (request.from) {
        const std::string& from = *request.from;
        const bool fromGlobal = from == FolderOperations::global;
        if (!fromGlobal && (from.empty() || from.front() != '/')) {
            throw ServiceError::invalid("The folder to copy from must be an absolute path.");
        }
        const FolderConfig source = fromGlobal ? model.globalBinding() : FolderConfigLoader::own(from);
        // An empty source passes if the folder has a stored binding; copying it then clears the
        // target's accounts, variable sets, variables and output.
        if (source.isEmpty() && !FolderBindings::shared().get(from)) {
            throw ServiceError::notFound("settings for " + LirmPaths::tilde(from) +
                                         ". Bind that folder first.");
        }
        // The target keeps its own inherit: copying choices is not copying where they stop.
        working.accounts = source.accounts;
        working.varsets = source.varsets;
        working.vars = source.vars;
        working.output = source.output;
        changed = true;
    }

    // Removing claude and giving "claude work" in one request ends with work. Erasing a platform
    // without a choice is no error and still leads to a save.
    for (const std::string& word : request.remove) {
        const auto platform = model.platform(word);
        if (!platform) {
            throw ServiceError::notFound("tool " + word);
        }
        working.accounts.erase(platform->id());
        changed = true;
    }

    const std::vector<BindPair> pairs = parseBindTokens(model, request.tokens);
    // For a repeated platform the last pair wins.
    for (const auto& [platform, choice] : pairs) {
        working.accounts[platform] = choice;
    }

    std::vector<std::string> lines;
    // Without words, removals or a source nothing is written, and the request only reports the
    // current accounts.
    if (!pairs.empty() || changed) {
        // An agent's binding of every folder, by name or through "/" or the home folder,
        // is the user's to allow.
        if (context.effectiveCaller(Caller::user) == Caller::ai && WideBinding::isWide(target)) {
            co_await WideBinding::approve(hub, target, working, context);
        }
        // Saves the same copy that was put up for approval, with no edit in between.
        FolderOperations::saveBinding(hub, working, target, Caller::user, context);
        lines.push_back("Saved for " + label + ".");
    }

    if (!global) {
        for (std::string& line : folderListing(hub, request.cwd)) {
            lines.push_back(std::move(line));
        }
    } else {
        // There is no folder to resolve for here, so the stored choices are listed as they are,
        // kind included, such as "claude/work:read-only".
        for (const auto& [platform, choice] : working.accounts) {
            lines.push_back("  " + platform + "/" + choice);
        }
    }
    // The folder's name and the words come from outside.
    co_return printableLines(lines);
}

} // namespace lirm::BindOperation
