#pragma once
// How the window shows activity entries: the words of an entry's row (its label, its
// second line, its result and caller), the runs of one folder for the folder history,
// and the Activity page's filters and day groups. Plain functions of their values, so
// the clock, the time zone and the locale are arguments: an empty zone or locale name
// means the user's own (ICU's defaults).
#include "LirmCore/Models/Audit.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::ActivityFormat {

// The row's words for an action, or none for an action outside the table.
std::optional<std::string_view> actionWords(std::string_view action);

// The action's words (or the action itself); without a command followed by a space and
// the detail, when there is one.
std::string label(const AuditEntry& entry);

// The agent's name for an AI entry ("AI agent" when it has none); empty for others.
std::string agentName(const AuditEntry& entry);

// The parts that exist of: agent (AI only), label (with a command only), accounts
// joined by ", ", the folder's last component; joined by " · ". Empty when the entry
// has neither accounts nor a command.
std::string secondLine(const AuditEntry& entry);

// How an entry ended. A failed run keeps its exit code visible even when it was
// approved first: only a denial or an error outranks it.
struct Result {
    enum class Kind { denied, cancelled, error, exit, approved, fine };
    Kind kind;
    // "denied", "cancelled", "error", "exit <n>", "approved"; empty for fine (a checkmark).
    std::string text;
};
Result result(const AuditEntry& entry);

// "person", "sparkles" or "gearshape"; the tooltip "You", the agent's name or "Lirm".
std::string callerSymbol(Caller caller);
std::string callerTip(const AuditEntry& entry);

// The time of day alone in the locale's short time style ("2:05 PM" in en_US).
std::string timeOfDay(Date time, std::string_view zone = {}, std::string_view locale = {});

// The start of the calendar day that holds `time`, in the zone.
Date dayStart(Date time, std::string_view zone = {});

// "Today", "Yesterday", else the full weekday, the day and the full month as the
// locale arranges them, without the year ("Monday, March 3" in en_US).
std::string dayTitle(Date day, Date now, std::string_view zone = {}, std::string_view locale = {});

// The "exec" and "run" entries whose folder is `folder` or lies below it, in the
// entries' order. Both sides are made absolute and standard first ("~", a trailing
// "/", "." and ".." components), then compared exactly.
std::vector<AuditEntry> folderRuns(const std::vector<AuditEntry>& entries, std::string_view folder);

enum class Who { all, ai, me };
// "all", "ai", "me"; anything else is all.
Who whoFromString(std::string_view text);

// The agent names of the AI entries, each once, in plain ascending text order.
std::vector<std::string> agents(const std::vector<AuditEntry>& entries);

// The entries that pass the caller rule and contain `filter` (lower-cased, not
// trimmed) in the lower-cased action, command, accounts joined by spaces, detail, folder
// or agent.
std::vector<AuditEntry> filtered(const std::vector<AuditEntry>& entries, Who who, std::string_view agent,
                                 std::string_view filter);

struct DayGroup {
    Date day;
    std::string title;
    std::vector<AuditEntry> entries;
};
// By calendar day in the zone, newest day first; within a day by time, newest first,
// equal times in the order given.
std::vector<DayGroup> grouped(const std::vector<AuditEntry>& entries, Date now, std::string_view zone = {},
                              std::string_view locale = {});

} // namespace lirm::ActivityFormat
