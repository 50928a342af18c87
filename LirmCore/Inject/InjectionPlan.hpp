#pragma once
// Everything one command run receives: environment, extra arguments (all, and grouped
// by the platform they come from), the secret values to mask in anything shown back,
// the accounts and credentials used, at most one generated env file, and warnings.
// A default-constructed plan has all eight members empty.
//
// JSON: {"accounts", "args", "credentials", "env", "files", "platformArgs", "secrets",
// "warnings"}, all eight always written and all required on reading. fromJSON throws
// JSONError.
#include "LirmCore/Inject/GeneratedFile.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <string>
#include <vector>

namespace lirm {

struct InjectionPlan {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    // Platform name to the arguments its accounts added, in order.
    std::map<std::string, std::vector<std::string>> platformArgs;
    // No value twice, no empty value.
    std::vector<std::string> secrets;
    // "platform/name" of every account planned, then of every further account that a
    // variable reached through a reference.
    std::vector<std::string> accounts;
    // "platform/name:kind" of every credential whose secret went into the plan.
    std::vector<std::string> credentials;
    // At most one.
    std::vector<GeneratedFile> files;
    // In the order they arose.
    std::vector<std::string> warnings;

    bool operator==(const InjectionPlan&) const = default;

    Json toJSON() const;
    static InjectionPlan fromJSON(const Json& json);
};

} // namespace lirm
