#pragma once
// One binding of a project folder: the account per platform, the variable sets and
// variables that apply there, how the variables reach the command, and whether the
// bindings of the enclosing folders apply as well. The same record is the global
// binding, an application-side folder binding and the content of a `.lirm.toml` file.
//
// JSON: {"accounts": {..}, "inherit": bool, "output": {..}?, "varsets": [..], "vars": {..}};
// every key but "output" is required. fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// How the variables of a binding reach the command.
enum class OutputMode {
    inject, // into the command's environment
    file,   // into a generated env file for the command
    leave,  // not at all: the tool reads its own env file
};

inline constexpr std::array allOutputModes{OutputMode::inject, OutputMode::file, OutputMode::leave};

// The stored text, which is also the mode's identity: "inject", "file", "leave".
std::string_view toString(OutputMode mode);
// Exact stored text only, letter case included.
std::optional<OutputMode> outputModeFromString(std::string_view text);

struct OutputConfig {
    OutputMode mode;
    // The generated env file; relative paths are taken against the command's working folder.
    std::string file;
    // Whether the generated file stays after the command exits.
    bool keep;

    OutputConfig(OutputMode mode, std::string file, bool keep);

    bool operator==(const OutputConfig&) const = default;

    // All three keys are always written and all three are required on reading.
    // A "file" holding a NUL character is refused both ways: it cannot name a file.
    Json toJSON() const;
    static OutputConfig fromJSON(const Json& json);
};

struct FolderConfig {
    // The name of the per-folder binding file.
    static constexpr std::string_view fileName = ".lirm.toml";

    // true: the bindings of the enclosing folders apply as well.
    bool inherit;
    // Platform identifier to account reference ("name" or "name:kind").
    std::map<std::string, std::string> accounts;
    // Names of variable sets, in the order given.
    std::vector<std::string> varsets;
    // Variables written directly into this binding, key to value.
    std::map<std::string, std::string> vars;
    // Absent: this binding does not set an output.
    std::optional<OutputConfig> output;

    FolderConfig(bool inherit, std::map<std::string, std::string> accounts, std::vector<std::string> varsets,
                 std::map<std::string, std::string> vars, std::optional<OutputConfig> output);

    // Inherit on, no accounts, no variable sets, no variables, no output: what stands
    // for "nothing is bound" everywhere.
    static FolderConfig empty();
    // True exactly for the empty configuration; inherit off alone is content.
    bool isEmpty() const;

    // Member by member; varsets in order, accounts and vars as maps.
    bool operator==(const FolderConfig&) const = default;

    // Keys and values of "vars" become environment entries, so a NUL character in
    // either is refused when encoding and when decoding (JSONError).
    Json toJSON() const;
    static FolderConfig fromJSON(const Json& json);

    // The `.lirm.toml` text form (defined in FolderConfigFile.cpp). parse throws the
    // TOML reader's TOMLError; serialized never fails.
    std::string serialized() const;
    static FolderConfig parse(std::string_view text);
};

} // namespace lirm
