/*
 * Reading parses the text into a TOML table and then looks up five top-level keys, testing each
 * first for presence and then for type, so a missing key leaves what FolderConfig::empty() set.
 * Writing builds the text by hand in a fixed order and leaves out empty collections, an absent
 * output and an inherit of true. The two directions share no state, yet they must agree on key
 * names, mode texts and the inherit default, or a saved configuration reads back changed.
 */
#include "LirmCore/Models/FolderConfigFile.hpp"

#include "LirmCore/TOML/TOMLReader.hpp"
#include "LirmCore/TOML/TOMLWriter.hpp"

#include <string>
#include <vector>

namespace lirm {

namespace {

// The pointer refers into the table, so it is good only while that table lives and keeps the
// entry. Null means the key is missing, which lets callers nest the type test inside the presence
// test.
const TOMLValue* find(const TOMLTable& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

std::vector<std::string> readVarsets(const TOMLValue& value) {
    std::vector<std::string> names;
    // A bare string counts as a list of one, so varsets = "dev" reads the same as varsets =
    // ["dev"]. In an array, order and duplicates are kept and non-strings are skipped: ["a", 3,
    // "b"] gives a, b.
    if (const std::string* single = value.stringValue()) {
        names.push_back(*single);
    } else if (const TOMLArray* array = value.arrayValue()) {
        for (const TOMLValue& element : *array) {
            if (const std::string* name = element.stringValue()) {
                names.push_back(*name);
            }
        }
    }
    return names;
}

std::map<std::string, std::string> readVars(const TOMLTable& table) {
    std::map<std::string, std::string> vars;
    for (const auto& [key, value] : table) {
        if (const std::string* text = value.stringValue()) {
            vars.emplace(key, *text);
        } else if (const std::int64_t* number = value.integerValue()) {
            // Integers and booleans are kept as text, so PORT = 8080 is held as "8080" and a later
            // save writes it as a quoted string.
            vars.emplace(key, std::to_string(*number));
        } else if (const bool* flag = value.boolValue()) {
            vars.emplace(key, *flag ? "true" : "false");
        }
    }
    return vars;
}

OutputConfig readOutput(const TOMLTable& table) {
    // Hand-written files may leave entries out; each missing or mistyped one takes its
    // default, and any mode text but the two others (even "File") means inject.
    OutputMode mode = OutputMode::inject;
    if (const TOMLValue* value = find(table, "mode")) {
        if (const std::string* text = value->stringValue()) {
            if (*text == "file") {
                mode = OutputMode::file;
            } else if (*text == "leave") {
                mode = OutputMode::leave;
            }
        }
    }
    std::string file = ".env";
    if (const TOMLValue* value = find(table, "file")) {
        if (const std::string* text = value->stringValue()) {
            file = *text;
        }
    }
    bool keep = false;
    if (const TOMLValue* value = find(table, "keep")) {
        if (const bool* flag = value->boolValue()) {
            keep = *flag;
        }
    }
    return OutputConfig(mode, std::move(file), keep);
}

void appendTable(std::string& out, const char* header, const std::map<std::string, std::string>& entries) {
    out += '\n';
    out += header;
    out += '\n';
    // std::map orders UTF-8 keys bytewise, which is the order of their Unicode scalars.
    for (const auto& [key, value] : entries) {
        out += TOML::key(key) + " = " + TOML::quote(value) + '\n';
    }
}

} // namespace

FolderConfig FolderConfig::parse(std::string_view text) {
    // Kept in a local because find returns pointers into it for the rest of the function.
    TOMLTable document = TOML::parse(text);
    FolderConfig config = FolderConfig::empty();
    if (const TOMLValue* value = find(document, "inherit")) {
        if (const bool* flag = value->boolValue()) {
            config.inherit = *flag;
        }
    }
    if (const TOMLValue* value = find(document, "accounts")) {
        if (const TOMLTable* table = value->tableValue()) {
            for (const auto& [platform, reference] : *table) {
                if (const std::string* text = reference.stringValue()) {
                    config.accounts.emplace(platform, *text);
                }
            }
        }
    }
    if (const TOMLValue* value = find(document, "varsets")) {
        config.varsets = readVarsets(*value);
    }
    if (const TOMLValue* value = find(document, "vars")) {
        if (const TOMLTable* table = value->tableValue()) {
            config.vars = readVars(*table);
        }
    }
    if (const TOMLValue* value = find(document, "output")) {
        if (const TOMLTable* table = value->tableValue()) {
            // An [output] table sets output even when it has no entries, giving inject, ".env" and
            // false; without the table, output stays as empty() left it.
            config.output = readOutput(*table);
        }
    }
    return config;
}

std::string FolderConfig::serialized() const {
    std::string out = "# lirm folder binding. Names only, no secret values: safe to commit.\n"
                      "# Docs: lirm why <KEY> shows which layer set a value.\n";
    // Only false is written, so the round trip relies on FolderConfig::empty() having inherit set
    // to true.
    if (!inherit) {
        out += "inherit = false\n";
    }
    // Must come before the first table header: in TOML a key after "[accounts]" belongs to that
    // table, and parse would no longer find varsets at the top level.
    if (!varsets.empty()) {
        out += "varsets = [";
        for (std::size_t i = 0; i < varsets.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += TOML::quote(varsets[i]);
        }
        out += "]\n";
    }
    if (!accounts.empty()) {
        appendTable(out, "[accounts]", accounts);
    }
    if (!vars.empty()) {
        appendTable(out, "[vars]", vars);
    }
    if (output) {
        out += "\n[output]\n";
        // The text from toString has to be one readOutput knows, since an unknown mode is read as
        // inject without an error.
        out += "mode = " + TOML::quote(toString(output->mode)) + '\n';
        out += "file = " + TOML::quote(output->file) + '\n';
        out += std::string("keep = ") + (output->keep ? "true" : "false") + '\n';
    }
    return out;
}

} // namespace lirm
