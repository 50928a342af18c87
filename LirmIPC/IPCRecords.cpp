/*
 * Converts the parameters and results of the socket methods between their structs and JSON
 * objects. Each toJSON has a fromJSON that reads the same member names, so a name changed on one
 * side must change on the other. The decoders check for an object first and then fill a local
 * value, and the first member that fails ends the decoding with an exception instead of a partial
 * record. The helpers at the top add the checks for exit statuses and callers.
 */
#include "LirmIPC/IPCRecords.hpp"

#include <limits>

namespace lirm {

using namespace JSONCoding;

namespace {

std::int32_t requiredInt32(const Json& json, std::string_view key) {
    const Json& value = member(json, key);
    // A JSON integer above the signed 64-bit range is held unsigned and would wrap
    // when read as signed, so its range is checked before the signed read.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw JSONError("The member \"" + std::string(key) + "\" is outside the range of an exit status.");
    }
    // Negative numbers and integers held as signed get past the check above, so both bounds are
    // tested here: -1 is accepted, -2147483649 is not. Without the test, a signed 4294967296 would
    // be cut to 0 and read as success.
    long long number = requiredInt(json, key);
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw JSONError("The member \"" + std::string(key) + "\" is outside the range of an exit status.");
    }
    return static_cast<std::int32_t>(number);
}

Caller requiredCaller(const Json& json, std::string_view key) {
    std::string text = requiredString(json, key);
    std::optional<Caller> caller = callerFromString(text);
    // An unknown name is an error rather than a fall back to Caller::user, the field's default,
    // which would credit the command to the wrong caller.
    if (!caller) {
        throw JSONError("The member \"" + std::string(key) + "\" is not a known caller.");
    }
    return *caller;
}

} // namespace

Json ExecRequest::toJSON() const {
    Json json = Json::object();
    setOptional(json, "binary", binary);
    json["argv"] = argv;
    json["cwd"] = cwd;
    setOptional(json, "session", session);
    json["accounts"] = accounts;
    json["varsets"] = varsets;
    // Written as text, which callerFromString must be able to read back; a new caller needs both
    // directions.
    json["caller"] = std::string(toString(caller));
    setOptional(json, "agent", agent);
    return json;
}

ExecRequest ExecRequest::fromJSON(const Json& json) {
    requireObject(json, "exec request");
    ExecRequest r;
    r.binary = optionalString(json, "binary");
    r.argv = requiredStringList(json, "argv");
    r.cwd = requiredString(json, "cwd");
    r.session = optionalString(json, "session");
    r.accounts = requiredStringList(json, "accounts");
    r.varsets = requiredStringList(json, "varsets");
    r.caller = requiredCaller(json, "caller");
    r.agent = optionalString(json, "agent");
    return r;
}

Json ExecPlan::File::toJSON() const {
    return Json{{"path", path}, {"content", content}, {"keep", keep}};
}

ExecPlan::File ExecPlan::File::fromJSON(const Json& json) {
    requireObject(json, "generated file");
    // The values fill the struct by position, and path and content are both strings: reordering
    // the fields of File would swap them without a compile error.
    return File{requiredString(json, "path"), requiredString(json, "content"), requiredBool(json, "keep")};
}

Json ExecPlan::toJSON() const {
    Json json = Json::object();
    json["argv"] = argv;
    // Created before the loop so that an empty environment is still sent as {}; otherwise the
    // member would be missing and fromJSON, which requires it, would refuse the plan.
    json["env"] = Json::object();
    for (const auto& [name, value] : env) {
        json["env"][name] = value;
    }
    json["unset"] = unset;
    json["files"] = listJSON(files);
    json["mask"] = mask;
    json["maskOutput"] = maskOutput;
    json["auditId"] = auditId;
    json["accounts"] = accounts;
    json["warnings"] = warnings;
    return json;
}

ExecPlan ExecPlan::fromJSON(const Json& json) {
    requireObject(json, "exec plan");
    ExecPlan p;
    p.argv = requiredStringList(json, "argv");
    p.env = requiredStringMap(json, "env");
    p.unset = requiredStringList(json, "unset");
    p.files = requiredList<File>(json, "files");
    p.mask = requiredStringList(json, "mask");
    p.maskOutput = requiredBool(json, "maskOutput");
    p.auditId = requiredString(json, "auditId");
    p.accounts = requiredStringList(json, "accounts");
    p.warnings = requiredStringList(json, "warnings");
    return p;
}

Json ExecFinished::toJSON() const {
    return Json{{"auditId", auditId}, {"exitCode", exitCode}};
}

ExecFinished ExecFinished::fromJSON(const Json& json) {
    requireObject(json, "exec result");
    // The exit code goes through requiredInt32 because the field has 32 bits; an out-of-range
    // number fails instead of being cut.
    return ExecFinished{requiredString(json, "auditId"), requiredInt32(json, "exitCode")};
}

Json SessionUse::toJSON() const {
    return Json{{"session", session}, {"accounts", accounts}, {"varsets", varsets}, {"clear", clear}};
}

SessionUse SessionUse::fromJSON(const Json& json) {
    requireObject(json, "session choice");
    // Filled by position as well: accounts and varsets have the same type, so their order here
    // must follow the struct.
    return SessionUse{requiredString(json, "session"), requiredStringList(json, "accounts"),
                      requiredStringList(json, "varsets"), requiredBool(json, "clear")};
}

Json BindRequest::toJSON() const {
    Json json = Json::object();
    json["cwd"] = cwd;
    // An empty list is written as [], not left out, which lets the decoder require both tokens and
    // remove even when a request uses just one of them.
    json["tokens"] = tokens;
    json["remove"] = remove;
    setOptional(json, "from", from);
    json["global"] = global;
    return json;
}

BindRequest BindRequest::fromJSON(const Json& json) {
    requireObject(json, "bind request");
    BindRequest b;
    b.cwd = requiredString(json, "cwd");
    b.tokens = requiredStringList(json, "tokens");
    b.remove = requiredStringList(json, "remove");
    b.from = optionalString(json, "from");
    b.global = requiredBool(json, "global");
    return b;
}

} // namespace lirm
