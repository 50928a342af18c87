#pragma once
// The typed parameters and results of the socket methods that have them. Both ends
// encode and decode them member by member under their field names: an optional
// field is written only when present and may be missing; every other field must be
// present (decoding fails with JSONError otherwise).
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

// Params of "exec.prepare": one command the helper is asked to run.
struct ExecRequest {
    std::optional<std::string> binary; // the CLI's name when started through a shim
    std::vector<std::string> argv;     // the program first
    std::string cwd;                   // absolute
    std::optional<std::string> session;
    std::vector<std::string> accounts; // references, each optionally ":" + a credential kind
    std::vector<std::string> varsets;
    Caller caller = Caller::user;
    std::optional<std::string> agent;

    bool operator==(const ExecRequest&) const = default;
    Json toJSON() const;
    static ExecRequest fromJSON(const Json& json);
};

// Result of "exec.prepare": what the helper applies before it runs the command.
struct ExecPlan {
    // A file written before the command starts; deleted after it ends unless kept.
    struct File {
        std::string path; // absolute
        std::string content;
        bool keep = false;

        bool operator==(const File&) const = default;
        Json toJSON() const;
        static File fromJSON(const Json& json);
    };

    std::vector<std::string> argv;
    std::map<std::string, std::string> env; // set over the inherited environment
    std::vector<std::string> unset;         // removed from the environment first
    std::vector<File> files;
    std::vector<std::string> mask; // secret values kept out of shown output
    bool maskOutput = false;
    std::string auditId; // sent back with "exec.finished"
    std::vector<std::string> accounts;
    std::vector<std::string> warnings;

    bool operator==(const ExecPlan&) const = default;
    Json toJSON() const;
    static ExecPlan fromJSON(const Json& json);
};

// Params of "exec.finished".
struct ExecFinished {
    std::string auditId;
    std::int32_t exitCode = 0;

    bool operator==(const ExecFinished&) const = default;
    Json toJSON() const;
    static ExecFinished fromJSON(const Json& json);
};

// Params of "session.use".
struct SessionUse {
    std::string session;
    std::vector<std::string> accounts;
    std::vector<std::string> varsets;
    bool clear = false; // drop the session's choices instead of setting them

    bool operator==(const SessionUse&) const = default;
    Json toJSON() const;
    static SessionUse fromJSON(const Json& json);
};

// Params of "bind".
struct BindRequest {
    std::string cwd;
    std::vector<std::string> tokens;
    std::vector<std::string> remove;
    std::optional<std::string> from; // a folder path or "global"
    bool global = false;             // change the global binding instead of the folder's

    bool operator==(const BindRequest&) const = default;
    Json toJSON() const;
    static BindRequest fromJSON(const Json& json);
};

} // namespace lirm
