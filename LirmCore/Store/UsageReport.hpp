#pragma once
// The usage totals sent while usage sharing is on: per UTC day of the last seven, how
// many commands ran through the system, how many of them an AI agent asked for, which
// agents and which tools (platforms). Only counts, the application's version and the
// operating system's major version: no command, folder, account or agent text.
//
// JSON: {"days": [{"agentRuns", "agents", "day", "runs", "tools"}], "macos", "version"};
// every key is always written and required on reading. fromJSON throws JSONError.
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct UsageReport {
    struct Day {
        // The UTC calendar day, "2025-03-07".
        std::string day;
        long long runs = 0;
        // Runs whose caller was ai; the sum of agents.
        long long agentRuns = 0;
        // Agent identifier (or "other") -> runs.
        std::map<std::string, long long> agents;
        // Platform name (or "other") -> runs; sums to runs.
        std::map<std::string, long long> tools;

        bool operator==(const Day&) const = default;

        Json toJSON() const;
        static Day fromJSON(const Json& json);
    };

    std::string version;
    // The operating system's major version in decimal digits.
    std::string macos;
    // Days with at least one counted run, ascending.
    std::vector<Day> days;

    bool operator==(const UsageReport&) const = default;

    // Counts the runs and execs that were allowed or approved between the start of
    // the UTC day six days before now (or since, when that is later) and now, both
    // included. Absent when nothing counts, never a report without days.
    static std::optional<UsageReport> build(const std::vector<AuditEntry>& entries, Date since,
                                            const std::string& version, int macos,
                                            const std::vector<PlatformManifest>& manifests, Date now);

    // The platform whose manifest lists the command's first word (its last path
    // component) among its binaries; "other" when none does or there is no word.
    static std::string tool(const std::optional<std::string>& command,
                            const std::map<std::string, std::string>& binaries);
    // The first agent identifier, in the agents' fixed order, found in the lower-cased
    // name; "other" when none is or there is no name.
    static std::string agent(const std::optional<std::string>& name);

    Json toJSON() const;
    static UsageReport fromJSON(const Json& json);
};

} // namespace lirm
