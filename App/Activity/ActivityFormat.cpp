/*
 * Turns audit entries into row texts, filtered lists and day groups, keeping no state between
 * calls. An entry's action is looked up in one constant table by actionWords(), label() builds on
 * that, and secondLine() builds on label(). agentName() supplies both the names that agents()
 * lists and the value filtered() compares, so a listed name finds its entries. Times are converted
 * to ICU's milliseconds and cut to midnight in a zone, which is what the day titles and groups are
 * compared by. When ICU reports a failure, the text comes back empty or the time unchanged, and
 * nothing is thrown for it.
 */
#include "App/Activity/ActivityFormat.hpp"

#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace lirm::ActivityFormat {

namespace {

// The size must follow the rows: one row too many does not compile, and one too few leaves a pair
// of empty texts at the end that would match an empty action. The texts are literals, so views of
// them stay valid for the life of the program.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> labels{{
    {"run", "Ran"},
    {"exec", "Ran"},
    {"var.set", "Set var"},
    {"var.delete", "Deleted var"},
    {"varset.create", "Created var set"},
    {"varset.delete", "Deleted var set"},
    {"binding.set", "Changed binding"},
    {"account.login", "Logged in"},
    {"account.update", "Changed account"},
    {"account.remove", "Removed account"},
    {"account.verify", "Checked login"},
    {"platform.add", "Added platform"},
    {"platform.update", "Changed platform"},
    {"env.import", "Imported env file"},
    {"session.use", "Switched terminal"},
    {"terminal.open", "Opened terminal"},
    {"agent.open", "Opened agent"},
    // Entries written by older versions keep their words.
    {"token.save", "Saved API key"},
    {"credential.save", "Saved credential"},
    {"credential.remove", "Removed credential"},
    {"account.login.start", "Started login"},
    {"platform.install", "Installed platform"},
    {"platform.remove", "Removed platform"},
    {"tool.install", "Installed tool"},
    {"tool.update", "Updated tool"},
    {"agent.connect", "Connected agent"},
    {"agent.disconnect", "Disconnected agent"},
    {"approval.auto", "Approved automatically"},
    {"varset.rename", "Renamed var set"},
    {"folder.trust", "Folder trust"},
    {"folder.forget", "Forgot folder"},
    {"git.identities", "Wrote git identities"},
    {"shims.install", "Installed shims"},
    {"account.relogin", "Logged in again"},
    {"backup.export", "Exported backup"},
    {"backup.import", "Imported backup"},
}};

// Both ICU calls hand ownership to the caller, hence the unique_ptr. A name ICU does not know
// gives a zone that behaves as GMT, not null.
std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view zone) {
    if (zone.empty()) {
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    }
    // The length is passed along because a string_view need not end in a null character.
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), zone.size()))));
}

icu::Locale localeNamed(std::string_view locale) {
    // The copy supplies the terminating null the constructor needs, and it lives until the
    // constructor has returned.
    return locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
}

UDate udate(Date time) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

Date fromUDate(UDate value) {
    return Date(
        std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(static_cast<long long>(value))));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Midnight of the day `shift` days away from the one holding `time`.
Date midnight(Date time, const icu::TimeZone& zone, int shift) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, status));
    if (U_FAILURE(status)) {
        return time;
    }
    calendar->setTime(udate(time), status);
    if (shift != 0) {
        // Moves by calendar date, not by 24 hours, so a day of 23 or 25 hours at a clock change
        // still counts as one. 15:30 on March 10 with a shift of -1 becomes 15:30 on March 9, and
        // the lines below turn that into 00:00.
        calendar->add(UCAL_DATE, shift, status);
    }
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const UDate start = calendar->getTime(status);
    // ICU functions do nothing once the status holds a failure, so this one test covers setTime,
    // add and getTime.
    return U_FAILURE(status) ? time : fromUDate(start);
}

std::string standardFolder(std::string_view path) {
    try {
        return LirmPaths::absolute(path, "/");
    } catch (const std::exception&) {
        // A path that cannot be resolved is compared as written, so one odd entry does not end the
        // whole search.
        return std::string(path);
    }
}

// Lower-cases the field but not the needle, which the caller must have lower-cased already;
// filtered() does that once for all entries.
bool contains(std::string_view field, std::string_view needle) {
    return Unicode::lowercased(field).find(needle) != std::string::npos;
}

} // namespace

std::optional<std::string_view> actionWords(std::string_view action) {
    for (const auto& [name, words] : labels) {
        if (name == action) {
            return words;
        }
    }
    return std::nullopt;
}

// An action "var.set" with the detail "API_URL" and no command reads "Set var API_URL". With a
// command the detail is left out.
std::string label(const AuditEntry& entry) {
    std::string text(actionWords(entry.action).value_or(entry.action));
    if (!entry.command && entry.detail) {
        text += " " + *entry.detail;
    }
    return text;
}

std::string agentName(const AuditEntry& entry) {
    if (entry.caller != Caller::ai) {
        return {};
    }
    return entry.agent.value_or("AI agent");
}

// An AI entry of agent "Helper" with action "run", a command, accounts "a" and "b" and the folder
// "/home/me/site/" gives "Helper · Ran · a, b · site".
std::string secondLine(const AuditEntry& entry) {
    if (entry.accounts.empty() && !entry.command) {
        return {};
    }
    std::vector<std::string> parts;
    if (entry.caller == Caller::ai) {
        parts.push_back(agentName(entry));
    }
    if (entry.command) {
        parts.push_back(label(entry));
    }
    if (!entry.accounts.empty()) {
        std::string joined;
        for (const std::string& account : entry.accounts) {
            joined += (joined.empty() ? "" : ", ") + account;
        }
        parts.push_back(joined);
    }
    if (entry.cwd) {
        std::string folder = *entry.cwd;
        // Trailing slashes go first, or the last component would be empty: "/srv/app//" becomes
        // "/srv/app" and then "app". The size test keeps "/" itself, whose last component is empty
        // and adds no part.
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? folder : folder.substr(slash + 1);
        if (!folder.empty()) {
            parts.push_back(folder);
        }
    }
    std::string line;
    for (const std::string& part : parts) {
        line += (line.empty() ? "" : " · ") + part;
    }
    return line;
}

// The order of the tests is the order of precedence. A denial, a cancellation or an error is
// answered before the exit code is looked at. "approved" with exit code 2 gives "exit 2", and with
// 0 it gives "approved". Any other decision without a non-zero exit code ends as fine.
Result result(const AuditEntry& entry) {
    if (entry.decision == "denied") {
        return {Result::Kind::denied, "denied"};
    }
    if (entry.decision == "cancelled") {
        return {Result::Kind::cancelled, "cancelled"};
    }
    if (entry.decision == "error") {
        return {Result::Kind::error, "error"};
    }
    // An approval says nothing of how the run went; a non-zero exit does.
    if (entry.exitCode && *entry.exitCode != 0) {
        return {Result::Kind::exit, "exit " + std::to_string(*entry.exitCode)};
    }
    if (entry.decision == "approved") {
        return {Result::Kind::approved, "approved"};
    }
    return {Result::Kind::fine, {}};
}

std::string callerSymbol(Caller caller) {
    // There is no default branch, so a compiler can warn when Caller gains a value that is not
    // handled here.
    switch (caller) {
    case Caller::ai:
        return "sparkles";
    case Caller::app:
        return "gearshape";
    case Caller::user:
    case Caller::shim:
        break;
    }
    return "person";
}

// Groups user and shim as one person, as callerSymbol() and the "me" filter do; the three have to
// change together to stay consistent.
std::string callerTip(const AuditEntry& entry) {
    switch (entry.caller) {
    case Caller::ai:
        return agentName(entry);
    case Caller::app:
        return "Lirm";
    case Caller::user:
    case Caller::shim:
        break;
    }
    return "You";
}

std::string timeOfDay(Date time, std::string_view zone, std::string_view locale) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeNamed(locale)));
    if (!format) {
        return {};
    }
    // The format takes ownership of the zone, hence release(). Without this call the time would be
    // written in ICU's default zone.
    format->adoptTimeZone(zoneNamed(zone).release());
    icu::UnicodeString text;
    format->format(udate(time), text);
    return utf8(text);
}

Date dayStart(Date time, std::string_view zone) {
    // The temporary zone lives until the end of the full expression, so it outlasts the call that
    // uses it.
    return midnight(time, *zoneNamed(zone), 0);
}

std::string dayTitle(Date day, Date now, std::string_view zone, std::string_view locale) {
    const std::unique_ptr<icu::TimeZone> tz = zoneNamed(zone);
    const Date start = midnight(day, *tz, 0);
    const Date today = midnight(now, *tz, 0);
    // Both sides are midnights in the same zone, so equality means the same calendar day whatever
    // the times were.
    if (start == today) {
        return "Today";
    }
    // Decided by date and not by elapsed time: 23:50 seen at 00:10 is 20 minutes old and still
    // "Yesterday". A day after today matches neither test and is written as a date.
    if (start == midnight(today, *tz, -1)) {
        return "Yesterday";
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = localeNamed(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) {
        return {};
    }
    // The skeleton names just the wanted fields; the generator picks their order and punctuation
    // for the locale. A failure here stays in the status and is caught after the format is built.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"EEEEMMMMd"), status);
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // The format deletes the zone it adopts, so it gets a clone while `tz` keeps its own.
    format.adoptTimeZone(tz->clone());
    icu::UnicodeString text;
    format.format(udate(start), text);
    return utf8(text);
}

std::vector<AuditEntry> folderRuns(const std::vector<AuditEntry>& entries, std::string_view folder) {
    const std::string target = standardFolder(folder);
    // The closing slash keeps "/work/app" from matching "/work/app2". The root already ends in
    // one, and "//" would match no standard path.
    const std::string below = target == "/" ? target : target + "/";
    std::vector<AuditEntry> runs;
    for (const AuditEntry& entry : entries) {
        if (!entry.cwd || (entry.action != "exec" && entry.action != "run")) {
            continue;
        }
        const std::string cwd = standardFolder(*entry.cwd);
        if (cwd == target || cwd.starts_with(below)) {
            runs.push_back(entry);
        }
    }
    return runs;
}

// The comparison is exact, so "AI" gives all.
Who whoFromString(std::string_view text) {
    if (text == "ai") {
        return Who::ai;
    }
    if (text == "me") {
        return Who::me;
    }
    return Who::all;
}

std::vector<std::string> agents(const std::vector<AuditEntry>& entries) {
    // The set removes duplicates and sorts. AI entries without a name share the one item "AI
    // agent".
    std::set<std::string> names;
    for (const AuditEntry& entry : entries) {
        if (entry.caller == Caller::ai) {
            names.insert(agentName(entry));
        }
    }
    return {names.begin(), names.end()};
}

std::vector<AuditEntry> filtered(const std::vector<AuditEntry>& entries, Who who, std::string_view agent,
                                 std::string_view filter) {
    const std::string needle = Unicode::lowercased(filter);
    std::vector<AuditEntry> kept;
    for (const AuditEntry& entry : entries) {
        // The agent counts for Who::ai alone and is ignored for the other two; an empty one lets
        // every AI entry through. Entries of the app itself fail this test and the next, so they
        // show under Who::all only.
        if (who == Who::ai && (entry.caller != Caller::ai || (!agent.empty() && agentName(entry) != agent))) {
            continue;
        }
        if (who == Who::me && entry.caller != Caller::user && entry.caller != Caller::shim) {
            continue;
        }
        if (!needle.empty()) {
            // Joined before the search, so a filter can span neighbours: "work home" finds an
            // entry with the accounts "work" and "home".
            std::string accounts;
            for (const std::string& account : entry.accounts) {
                accounts += (accounts.empty() ? "" : " ") + account;
            }
            const bool found =
                contains(entry.action, needle) || contains(entry.command.value_or(""), needle) ||
                contains(accounts, needle) || contains(entry.detail.value_or(""), needle) ||
                contains(entry.cwd.value_or(""), needle) || contains(entry.agent.value_or(""), needle);
            if (!found) {
                continue;
            }
        }
        kept.push_back(entry);
    }
    return kept;
}

std::vector<DayGroup> grouped(const std::vector<AuditEntry>& entries, Date now, std::string_view zone,
                              std::string_view locale) {
    const std::unique_ptr<icu::TimeZone> tz = zoneNamed(zone);
    // Keyed by midnight, with the reversed comparison putting the newest day first. Days without
    // entries get no group.
    std::map<Date, std::vector<AuditEntry>, std::greater<>> days;
    for (const AuditEntry& entry : entries) {
        days[midnight(entry.time, *tz, 0)].push_back(entry);
    }
    std::vector<DayGroup> groups;
    for (auto& [day, members] : days) {
        // Must be a stable sort, since a plain one could swap entries of equal time.
        std::stable_sort(members.begin(), members.end(),
                         [](const AuditEntry& a, const AuditEntry& b) { return a.time > b.time; });
        // The title is made with the same zone as the key, so it names the day its entries were
        // grouped under. The entries are moved because the map is not used afterwards.
        groups.push_back({day, dayTitle(day, now, zone, locale), std::move(members)});
    }
    return groups;
}

} // namespace lirm::ActivityFormat
