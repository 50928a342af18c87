/*
 * Turns activity log entries into per-day usage totals and converts those totals to and from JSON.
 * build filters the entries, files each remaining one under its UTC day, and has tool and agent
 * reduce the command and the agent name to a fixed label before anything is counted. Because only
 * those labels become keys, no raw command or agent text reaches the report. Nothing here keeps
 * state between calls, and the order of the entries does not affect the totals.
 */
#include "LirmCore/Store/UsageReport.hpp"

#include "LirmCore/Agents/AgentConnector.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace lirm {

namespace {

// Zero padding to a fixed width makes text order equal date order for four-digit years, which
// build relies on when it walks its map.
std::string dayKey(Date time) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

Json countsJSON(const std::map<std::string, long long>& counts) {
    Json out = Json::object();
    for (const auto& [key, count] : counts) {
        out[key] = count;
    }
    return out;
}

std::map<std::string, long long> countsOf(const Json& object, std::string_view key) {
    const Json& counts = JSONCoding::member(object, key);
    if (!counts.is_object()) {
        throw JSONError("The member \"" + std::string(key) + "\" is not an object.");
    }
    std::map<std::string, long long> out;
    for (const auto& [name, value] : counts.items()) {
        out.emplace(name, JSONCoding::requiredInt(counts, name));
    }
    return out;
}

} // namespace

// With now at 2025-03-07 15:00 the window opens at 2025-03-01 00:00. A since of 2025-03-04 10:00
// moves it there, so that first day counts only from 10:00.
std::optional<UsageReport> UsageReport::build(const std::vector<AuditEntry>& entries, Date since,
                                              const std::string& version, int macos,
                                              const std::vector<PlatformManifest>& manifests, Date now) {
    // Today and the six UTC days before it, but nothing from before the first report.
    Date start = std::chrono::floor<std::chrono::days>(now) - std::chrono::days(6);
    if (since > start) {
        start = since;
    }

    std::map<std::string, std::string> binaries;
    for (const PlatformManifest& manifest : manifests) {
        for (const std::string& binary : manifest.binaries) {
            // emplace keeps the existing entry, so when two manifests list the same binary the
            // earlier manifest gets the runs.
            binaries.emplace(binary, manifest.name);
        }
    }

    std::map<std::string, Day> days;
    for (const AuditEntry& entry : entries) {
        if (entry.time < start || entry.time > now) {
            continue;
        }
        if (entry.action != "run" && entry.action != "exec") {
            continue;
        }
        if (entry.decision != "allowed" && entry.decision != "approved") {
            continue;
        }
        const std::string key = dayKey(entry.time);
        // The first entry of a day creates its record with zero counts; later ones get the same
        // record back and the fresh Day is dropped.
        Day& day = days.try_emplace(key, Day{key, 0, 0, {}, {}}).first->second;
        day.runs += 1;
        day.tools[tool(entry.command, binaries)] += 1;
        if (entry.caller == Caller::ai) {
            day.agentRuns += 1;
            // Raised together with agentRuns, which keeps that total equal to the sum of this map.
            day.agents[agent(entry.agent)] += 1;
        }
    }
    if (days.empty()) {
        return std::nullopt;
    }
    UsageReport report{version, std::to_string(macos), {}};
    // The map's order is the text order of the keys, which is date order.
    for (auto& [key, day] : days) {
        report.days.push_back(std::move(day));
    }
    return report;
}

// For "  /opt/homebrew/bin/gh pr list" begin is 2 and end is 22, the word is the 20 characters
// between, and "gh" is looked up. Only a space ends the word.
std::string UsageReport::tool(const std::optional<std::string>& command,
                              const std::map<std::string, std::string>& binaries) {
    if (!command) {
        return "other";
    }
    const std::size_t begin = command->find_first_not_of(' ');
    if (begin == std::string::npos) {
        return "other";
    }
    const std::size_t end = command->find(' ', begin);
    std::string_view word =
        std::string_view(*command).substr(begin, end == std::string::npos ? end : end - begin);
    // /opt/homebrew/bin/gh and gh are the same tool.
    while (!word.empty() && word.back() == '/') {
        // Trailing slashes go first, otherwise "bin/gh/" would leave an empty name after the cut
        // below.
        word.remove_suffix(1);
    }
    if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) {
        word.remove_prefix(slash + 1);
    }
    const auto found = binaries.find(std::string(word));
    return found == binaries.end() ? "other" : found->second;
}

std::string UsageReport::agent(const std::optional<std::string>& name) {
    if (!name) {
        return "other";
    }
    // The identifier may stand anywhere in the name, and it is what gets returned, never the name
    // itself.
    const std::string lowered = Unicode::lowercased(*name);
    for (const AgentConnector::Agent agent : allAgents) {
        const std::string_view id = toString(agent);
        if (lowered.find(id) != std::string::npos) {
            return std::string(id);
        }
    }
    return "other";
}

Json UsageReport::Day::toJSON() const {
    Json json = Json::object();
    json["day"] = day;
    json["runs"] = runs;
    json["agentRuns"] = agentRuns;
    json["agents"] = countsJSON(agents);
    json["tools"] = countsJSON(tools);
    return json;
}

UsageReport::Day UsageReport::Day::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "usage day");
    // The values must stay in the order of Day's fields, since they are matched by position.
    return Day{JSONCoding::requiredString(json, "day"), JSONCoding::requiredInt(json, "runs"),
               JSONCoding::requiredInt(json, "agentRuns"), countsOf(json, "agents"), countsOf(json, "tools")};
}

Json UsageReport::toJSON() const {
    Json json = Json::object();
    json["version"] = version;
    json["macos"] = macos;
    json["days"] = JSONCoding::listJSON(days);
    return json;
}

UsageReport UsageReport::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "usage report");
    return UsageReport{JSONCoding::requiredString(json, "version"), JSONCoding::requiredString(json, "macos"),
                       JSONCoding::requiredList<Day>(json, "days")};
}

} // namespace lirm
