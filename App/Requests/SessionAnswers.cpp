/*
 * Turns one request's words into a change of one terminal's stored choice, and renders that choice
 * as text. sessionUse edits a local copy: account words fill its platform map, var set words
 * extend its list, and a single sessions.set at the end writes it back, so every lookup that can
 * throw has to stay ahead of that call. The resolved names gathered on the way feed both the
 * activity entry and the reply. sessionText only reads the store.
 */
#include "App/Requests/SessionAnswers.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace lirm::SessionAnswers {

namespace {

using Text::joined;

JSONValue message(const std::string& text) {
    return JSONValue::object({{"message", text}});
}

} // namespace

JSONValue sessionUse(AppServices& hub, const SessionUse& use, const RequestContext& context) {
    SessionStore& sessions = hub.sessions();
    // Clearing takes precedence: account or set words sent along with it are neither looked up nor
    // stored.
    if (use.clear) {
        sessions.clear(use.session);
        return message("This terminal now follows folder and global bindings again.");
    }

    const AppModel& model = hub.model();
    // Built on a copy, so a word that fails leaves the stored session as it was.
    TerminalSession session = sessions.get(use.session).value_or(TerminalSession{});
    std::vector<std::string> used;
    for (const std::string& word : use.accounts) {
        // The kind follows the last ":", so "gh/work:read-only" keeps its reference whole.
        const auto colon = word.rfind(':');
        const std::string accountWord = colon == std::string::npos ? word : word.substr(0, colon);
        const std::string kind = colon == std::string::npos ? std::string() : word.substr(colon + 1);

        const auto account = AccountLookup::find(accountWord, model.accounts());
        if (!account) {
            throw ServiceError::notFound("account " + accountWord);
        }
        if (!account->enabled) {
            throw ServiceError::invalid(account->ref() + " is turned off.");
        }
        // The map holds one choice per platform, so this replaces an earlier one and leaves other
        // platforms alone. An account named work with kind read-only is stored as
        // "work:read-only"; with no kind, or with a bare trailing ":", as "work".
        session.accounts[account->platform] = kind.empty() ? account->name : account->name + ":" + kind;
        used.push_back(account->ref());
    }
    for (const std::string& word : use.varsets) {
        const auto set = VarSet::find(word, model.varsets());
        if (!set) {
            throw ServiceError::notFound("var set " + word);
        }
        // Compared by the resolved name, not the typed word. Sets add to those already chosen, in
        // the order given, and a repeated one keeps its first place.
        if (std::find(session.varsets.begin(), session.varsets.end(), set->name) == session.varsets.end()) {
            session.varsets.push_back(set->name);
        }
        used.push_back("var set " + set->name);
    }

    const Date now = std::chrono::system_clock::now();
    session.updated = now;
    sessions.set(use.session, session);

    // Comes after the store, so a request that threw leaves no entry. It shares the session's
    // timestamp.
    AuditEntry entry{Hashing::uuid(),
                     now,
                     context.effectiveCaller(Caller::user),
                     "session.use",
                     std::nullopt,
                     std::nullopt,
                     used,
                     {},
                     "terminal " + use.session,
                     "ok",
                     std::nullopt,
                     std::nullopt,
                     std::nullopt};
    hub.audit(std::move(entry), context.agentName);
    return message(printableText("This terminal now uses: " + joined(used, ", ")));
}

JSONValue sessionText(const AppServices& hub, const std::string& session) {
    const auto stored = hub.sessions().get(session);
    // A request without any words can store an empty session, which reads here the same as having
    // none.
    if (!stored || (stored->accounts.empty() && stored->varsets.empty())) {
        return message("No terminal overrides. Use: lirm use <account>");
    }
    std::vector<std::string> lines{"Terminal " + session + ":"};
    // The map is ordered by platform id, byte for byte, which is code-point order.
    for (const auto& [platform, choice] : stored->accounts) {
        lines.push_back("  " + platform + " = " + choice);
    }
    if (!stored->varsets.empty()) {
        lines.push_back("  var sets: " + joined(stored->varsets, ", "));
    }
    // The session id is the helper's word, the choices what was typed.
    return message(printableLines(lines));
}

} // namespace lirm::SessionAnswers
