/*
 * Builds folder bindings and their output settings and converts them to and from JSON.
 * FolderConfig hands its output member to OutputConfig, and both pass text through refuseNUL
 * before writing or accepting it, so a refused record yields an exception and no partial result.
 * Modes are read by comparing with what toString gives, which keeps the two directions in step.
 */
#include "LirmCore/Models/FolderConfig.hpp"

#include <utility>

namespace lirm {

namespace {

bool holdsNUL(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// A NUL would cut an environment entry or a path short when it reaches the C
// interfaces, so the command would get a different value or file than the one
// bound. Refusing it on both sides keeps the encoder from writing a record that
// the decoder would then refuse.
void refuseNUL(std::string_view text, std::string_view key) {
    if (holdsNUL(text)) {
        // The message names the member and leaves out the offending text, which may be a
        // variable's value.
        throw JSONError("The member \"" + std::string(key) + "\" holds a NUL character.");
    }
}

// Keys and values are both checked, and either is reported under the name of the whole map, not of
// the single entry.
void refuseNUL(const std::map<std::string, std::string>& map, std::string_view key) {
    for (const auto& [k, v] : map) {
        refuseNUL(k, key);
        refuseNUL(v, key);
    }
}

} // namespace

std::string_view toString(OutputMode mode) {
    switch (mode) {
    case OutputMode::inject:
        return "inject";
    case OutputMode::file:
        return "file";
    case OutputMode::leave:
        return "leave";
    }
    // Only a value outside the enumerators gets here; the three modes return above.
    return "inject";
}

std::optional<OutputMode> outputModeFromString(std::string_view text) {
    // A mode missing from allOutputModes could be written but would be refused on reading.
    for (OutputMode mode : allOutputModes) {
        if (toString(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

// In each initializer the outer name is the member and the inner one the parameter, so the equal
// names do not clash.
OutputConfig::OutputConfig(OutputMode mode, std::string file, bool keep)
    : mode(mode), file(std::move(file)), keep(keep) {}

Json OutputConfig::toJSON() const {
    refuseNUL(file, "file");
    Json json = Json::object();
    json["mode"] = std::string(toString(mode));
    json["file"] = file;
    json["keep"] = keep;
    return json;
}

OutputConfig OutputConfig::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "output setting");
    const std::string modeText = JSONCoding::requiredString(json, "mode");
    const auto mode = outputModeFromString(modeText);
    if (!mode) {
        throw JSONError("The member \"mode\" is not one of inject, file or leave.");
    }
    std::string file = JSONCoding::requiredString(json, "file");
    refuseNUL(file, "file");
    // requiredBool reads only json, so it does not matter whether file is moved before or after
    // that call.
    return OutputConfig(*mode, std::move(file), JSONCoding::requiredBool(json, "keep"));
}

FolderConfig::FolderConfig(bool inherit, std::map<std::string, std::string> accounts,
                           std::vector<std::string> varsets, std::map<std::string, std::string> vars,
                           std::optional<OutputConfig> output)
    : inherit(inherit), accounts(std::move(accounts)), varsets(std::move(varsets)), vars(std::move(vars)),
      output(std::move(output)) {}

FolderConfig FolderConfig::empty() {
    return FolderConfig(true, {}, {}, {}, std::nullopt);
}

bool FolderConfig::isEmpty() const {
    // This test mirrors empty() field by field; a new field has to be added to both, or a binding
    // with content could pass as empty.
    return inherit && accounts.empty() && varsets.empty() && vars.empty() && !output;
}

Json FolderConfig::toJSON() const {
    // Checked before anything is built. The output's file name gets its own check in
    // OutputConfig::toJSON.
    refuseNUL(vars, "vars");
    Json json = Json::object();
    json["inherit"] = inherit;
    json["accounts"] = Json(accounts);
    json["varsets"] = Json(varsets);
    json["vars"] = Json(vars);
    // Without an output the key is left out, so reading the record back gives an absent output
    // again and not a default mode.
    if (output) {
        json["output"] = output->toJSON();
    }
    return json;
}

FolderConfig FolderConfig::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "folder configuration");
    const bool inherit = JSONCoding::requiredBool(json, "inherit");
    auto accounts = JSONCoding::requiredStringMap(json, "accounts");
    auto varsets = JSONCoding::requiredStringList(json, "varsets");
    auto vars = JSONCoding::requiredStringMap(json, "vars");
    refuseNUL(vars, "vars");
    std::optional<OutputConfig> output;
    // The pointer is null when there is no output to read; otherwise a malformed output makes the
    // whole binding fail.
    if (const Json* member = JSONCoding::optionalMember(json, "output")) {
        output = OutputConfig::fromJSON(*member);
    }
    return FolderConfig(inherit, std::move(accounts), std::move(varsets), std::move(vars), std::move(output));
}

} // namespace lirm
