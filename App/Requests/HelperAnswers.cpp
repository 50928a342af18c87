/*
 * Builds the answers to four questions about bindings and env scans as plain lines of text. The
 * folder questions resolve a working folder and an optional session into a Resolution, then turn
 * its candidates or accounts into lines. The where-used answer instead searches the model for an
 * account or a var set, and the scan table is laid out from a finished EnvScanResult alone.
 * Nothing is kept between calls. Lines are gathered raw and made printable in one pass at the end,
 * except where widths must be measured first.
 */
#include "App/Requests/HelperAnswers.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "LirmCore/Env/EnvCharacters.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace lirm::HelperAnswers {

namespace {

using Text::joined;

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// If a candidate cannot be turned into JSON, the whole list becomes an empty array instead of an
// error, so the caller still gets the text part of the answer.
JSONValue candidatesJSON(const std::vector<Candidate>& candidates) {
    try {
        Json array = Json::array();
        for (const Candidate& candidate : candidates) {
            array.push_back(candidate.toJSON());
        }
        return JSONValue::from(array);
    } catch (const std::exception&) {
        return JSONValue(JSONValue::Array{});
    }
}

// The losing candidates get a space where the winner has its arrow, which keeps the values below
// each other. The line is not escaped here; why() does that for its whole text.
std::string candidateLine(const Candidate& candidate) {
    std::string line = candidate.winner ? "\u2192" : " ";
    line += " " + candidate.value + "   [" + std::string(toString(candidate.origin.layer)) + "] " +
            LirmPaths::tilde(candidate.origin.source);
    if (candidate.origin.varset) {
        line += " via var set " + *candidate.origin.varset;
    }
    return line;
}

// Null when no platform has this id, which promptText answers by showing the id itself. The
// pointer is to an element of the model's platform list, so use it before that list can change.
const Platform* platformWithId(const AppModel& model, const std::string& id) {
    for (const Platform& platform : model.platforms()) {
        if (platform.id() == id) {
            return &platform;
        }
    }
    return nullptr;
}

} // namespace

// Tries three readings of the key in a fixed order and returns the first that fits: a platform
// word, a key with a trace of its own, then a variable some platform takes as a role. A platform
// word therefore wins over a variable spelled the same.
WhyCandidates whyCandidates(const AppServices& hub, const std::string& key, const std::string& cwd,
                            const std::optional<std::string>& session) {
    RequestResolution::requireAbsoluteFolder(cwd);
    const AppModel& model = hub.model();
    Resolution resolution = RequestResolution::resolve(hub, cwd, session);

    if (const auto platform = model.platform(key)) {
        // A braced list is evaluated left to right, so why() has read the resolution before its
        // warnings are moved out.
        return {platform->displayName() + " account", resolution.why("account:" + platform->id()),
                std::move(resolution.warnings)};
    }
    std::vector<Candidate> own = resolution.why(key);
    if (!own.empty()) {
        return {key, std::move(own), std::move(resolution.warnings)};
    }
    // The first platform in the model's order that has a role for the key ends the search, even
    // when its account has no candidates; later platforms are not asked.
    for (const Platform& platform : model.platforms()) {
        const std::optional<std::string> role = platform.manifest.role(key);
        if (!role) {
            continue;
        }
        std::vector<Candidate> candidates = resolution.why("account:" + platform.id());
        for (Candidate& candidate : candidates) {
            // For example, the account value "work" with the role "token" becomes "work (token)".
            candidate.value += " (" + *role + ")";
        }
        return {key + " from " + platform.displayName() + " account", std::move(candidates),
                std::move(resolution.warnings)};
    }
    return {key, {}, std::move(resolution.warnings)};
}

JSONValue why(const AppServices& hub, const std::string& key, const std::string& cwd,
              const std::optional<std::string>& session) {
    const WhyCandidates answer = whyCandidates(hub, key, cwd, session);
    std::vector<std::string> lines;
    if (!answer.candidates.empty()) {
        lines.push_back(answer.title + " in " + LirmPaths::tilde(cwd) + ":");
        for (const Candidate& candidate : answer.candidates) {
            lines.push_back(candidateLine(candidate));
        }
    } else {
        // Names the key and not the answer's title, since a title such as "KEY from X account" can
        // come with no candidates at all.
        lines.push_back(key + ": not set in " + LirmPaths::tilde(cwd) + ".");
    }
    for (const std::string& warning : answer.warnings) {
        lines.push_back("! " + warning);
    }
    return JSONValue::object(
        {{"text", printableLines(lines)}, {"candidates", candidatesJSON(answer.candidates)}});
}

JSONValue whereUsed(const AppServices& hub, const std::string& ref,
                    const std::map<std::string, std::string>& aliasShims) {
    const AppModel& model = hub.model();
    std::vector<std::string> lines;

    // Accounts are looked up before var sets, so a ref that matches both is answered as the
    // account.
    if (const auto account = AccountLookup::find(ref, model.accounts())) {
        std::string header = account->ref();
        if (account->alias) {
            header += " (alias " + *account->alias + ")";
        }
        lines.push_back(header + ":");
        const std::vector<std::string> places = AccountUsage::usage(hub, *account, aliasShims);
        for (const std::string& place : places) {
            lines.push_back("  " + place);
        }
        if (places.empty()) {
            lines.emplace_back("  not bound anywhere");
        }
        for (const Credential& credential : model.credentials(*account)) {
            lines.push_back("  credential " + account->ref() + ":" + credential.kind + " (" +
                            credential.role + ")");
        }
        return JSONValue::object({{"text", printableLines(lines)}});
    }

    const auto set = VarSet::find(ref, model.varsets());
    if (!set) {
        throw ServiceError::notFound(ref);
    }
    lines.push_back("var set " + set->name + ":");
    // A flag is needed because the header is already in the lines, so their being empty could not
    // tell that nothing was found.
    bool bound = false;
    if (contains(model.globalBinding().varsets, set->name)) {
        lines.emplace_back("  global binding");
        bound = true;
    }
    for (const std::string& folder : model.folders()) {
        if (contains(FolderConfigLoader::own(folder).varsets, set->name)) {
            lines.push_back("  folder " + LirmPaths::tilde(folder));
            bound = true;
        }
    }
    if (!bound) {
        lines.emplace_back("  not bound anywhere");
    }
    return JSONValue::object({{"text", printableLines(lines)}});
}

std::string promptText(const AppServices& hub, const std::string& cwd,
                       const std::optional<std::string>& session, const std::vector<std::string>& only) {
    RequestResolution::requireAbsoluteFolder(cwd);
    const AppModel& model = hub.model();
    // The prompt shows no warnings and runs at every prompt: it asks the user nothing.
    const Resolution resolution =
        RequestResolution::resolve(hub, cwd, session, std::nullopt, TrustQuestions::quiet);
    std::vector<std::string> parts;
    // The map is ordered by platform id, byte for byte, which is code-point order.
    for (const auto& [id, resolved] : resolution.accounts) {
        if (resolved.origin.layer == LayerKind::default_ || resolved.origin.layer == LayerKind::global) {
            continue;
        }
        const Platform* platform = platformWithId(model, id);
        // A platform the model does not know keeps its bare id as label, so its account still
        // shows in the prompt.
        const std::string label = platform ? platform->manifest.primaryBinary() : id;
        if (!only.empty() && !contains(only, id) && !contains(only, label)) {
            continue;
        }
        parts.push_back(label + ":" + resolved.account.name);
    }
    // The text lands in a shell prompt, where a control character would act at once.
    return printableText(joined(parts, " "));
}

std::string scanText(const EnvScanResult& result) {
    // With no files the answer is this single line, without the import hint.
    if (result.files.empty()) {
        return printableText("No env files under " + LirmPaths::tilde(result.root) + ".");
    }
    std::vector<std::string> lines;
    for (const EnvFileReport& file : result.files) {
        lines.push_back(LirmPaths::tilde(file.path));
        for (const EnvKeyReport& entry : file.entries) {
            // A recognised platform shows its name and role; a missing role leaves just the name
            // and a space, which the column padding absorbs.
            const std::string kind =
                entry.platform ? *entry.platform + " " + entry.role.value_or("") : entry.classification;
            // Escaped before they are measured, so that the columns stay aligned.
            lines.push_back("  " + column(printableText(entry.key), 28) + " " +
                            column(printableText(kind), 20) + " " + entry.preview);
        }
        for (const std::string& warning : file.warnings) {
            lines.push_back("  ! " + warning);
        }
    }
    for (const DuplicateGroup& group : result.duplicates) {
        std::vector<std::string> places;
        for (const std::string& location : group.locations) {
            places.push_back(LirmPaths::tilde(location));
        }
        lines.push_back("Same secret in: " + joined(places, ", "));
    }
    lines.emplace_back("Import with the Lirm app (.env scan) or the env_import MCP tool.");
    // Keys, previews and paths come from the scanned files: a hostile one must not drive
    // the terminal it is printed on.
    return printableLines(lines);
}

// Width is counted in the pieces EnvCharacters::split gives, not in bytes, so a multi-byte
// character is never cut in half. The result is a copy, so passing a temporary text is fine.
std::string column(std::string_view text, std::size_t width) {
    const std::vector<std::string_view> characters = EnvCharacters::split(text);
    std::string out;
    std::size_t count = 0;
    for (; count < characters.size() && count < width; ++count) {
        out += characters[count];
    }
    // The loop stops at width at the latest, so the unsigned subtraction cannot wrap: "abc" at
    // width 5 gets two spaces, "abcdef" at width 4 becomes "abcd" and gets none.
    out.append(width - count, ' ');
    return out;
}

} // namespace lirm::HelperAnswers
