/*
 * Converts layer kinds to and from their stored text, builds and compares layers, and escapes
 * variable keys for display. The switch in toString is the only table of names:
 * layerKindFromString tries each entry of allLayerKinds against it. A new kind therefore needs its
 * place in the enum, in that array and in the switch.
 */
#include "LirmCore/Resolve/Layer.hpp"

#include <cstdio>
#include <utility>

namespace lirm {

std::string_view toString(LayerKind kind) {
    switch (kind) {
    case LayerKind::default_:
        return "default";
    case LayerKind::global:
        return "global";
    case LayerKind::folder:
        return "folder";
    case LayerKind::terminal:
        return "terminal";
    case LayerKind::command:
        return "command";
    }
    // Reached only by a value outside the enum.
    return "default";
}

std::optional<LayerKind> layerKindFromString(std::string_view text) {
    for (LayerKind kind : allLayerKinds) {
        if (toString(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

// The enumerators carry no explicit values, so inserting or reordering one changes the ranks.
int rank(LayerKind kind) {
    return static_cast<int>(kind);
}

Layer::Layer(LayerKind kind, std::string source, std::map<std::string, std::string> accounts,
             std::vector<std::string> varsets, std::map<std::string, std::string> vars,
             std::optional<OutputConfig> output)
    : kind(kind), source(std::move(source)), accounts(std::move(accounts)), varsets(std::move(varsets)),
      vars(std::move(vars)), output(std::move(output)) {}

Layer::Layer(LayerKind kind, std::string source, const FolderConfig& config,
             std::optional<std::string> folder)
    : kind(kind), source(std::move(source)), accounts(config.accounts), varsets(config.varsets),
      vars(config.vars), output(config.output), folder(std::move(folder)) {}

// Chosen when the caller passes a temporary or a moved configuration, whose moved members must not
// be relied on afterwards.
Layer::Layer(LayerKind kind, std::string source, FolderConfig&& config, std::optional<std::string> folder)
    : kind(kind), source(std::move(source)), accounts(std::move(config.accounts)),
      varsets(std::move(config.varsets)), vars(std::move(config.vars)), output(std::move(config.output)),
      folder(std::move(folder)) {}

// Written out by hand because folder is left out, so a new content field has to be added here too.
bool Layer::operator==(const Layer& other) const {
    return kind == other.kind && source == other.source && accounts == other.accounts &&
           varsets == other.varsets && vars == other.vars && output == other.output;
}

std::string printableKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character; as unsigned it is copied.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            out += "\\0";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace lirm
