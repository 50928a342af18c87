#pragma once
// One source of bindings for one resolution: the default accounts, the global
// binding, one folder of the folder chain, a terminal session or the command's own
// choices. Layers are built for one question and never stored.
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// The precedence class of a layer; a higher rank wins. `default` is a C++ keyword,
// hence the trailing underscore; the stored text is "default". The declared order is
// the rank, so the built-in comparisons compare by rank.
enum class LayerKind {
    default_, // the default account of each platform
    global,   // the global binding, which applies to every folder
    folder,   // one folder of the folder chain
    terminal, // the choices of a terminal session
    command,  // the command's own choices
};

inline constexpr std::array allLayerKinds{LayerKind::default_, LayerKind::global, LayerKind::folder,
                                          LayerKind::terminal, LayerKind::command};

// The stored text, also the JSON form: "default", "global", "folder", "terminal", "command".
std::string_view toString(LayerKind kind);
// Exact stored text only, letter case included.
std::optional<LayerKind> layerKindFromString(std::string_view text);
// 0 for default up to 4 for command.
int rank(LayerKind kind);

struct Layer {
    LayerKind kind;
    // Where the layer comes from, shown in labels and (abbreviated) in warnings.
    std::string source;
    // Platform identifier to binding value: an account word, optionally ":" and a credential kind.
    std::map<std::string, std::string> accounts;
    // Variable set words (name, nickname or identifier), in order.
    std::vector<std::string> varsets;
    // Literal variables, key to text.
    std::map<std::string, std::string> vars;
    std::optional<OutputConfig> output;
    // The folder whose binding or `.lirm.toml` file this layer holds; absent for every
    // layer that does not come from the folder chain. A generated env file that such a
    // layer asks for must lie inside this folder (Resolution::outputFileAllowed).
    std::optional<std::string> folder;

    Layer(LayerKind kind, std::string source, std::map<std::string, std::string> accounts = {},
          std::vector<std::string> varsets = {}, std::map<std::string, std::string> vars = {},
          std::optional<OutputConfig> output = std::nullopt);
    // Takes the configuration's accounts, variable sets, variables and output; `inherit`
    // has already done its work in the folder chain and is not part of a layer.
    Layer(LayerKind kind, std::string source, const FolderConfig& config,
          std::optional<std::string> folder = std::nullopt);
    // The same, taking the configuration's contents over instead of copying them.
    Layer(LayerKind kind, std::string source, FolderConfig&& config,
          std::optional<std::string> folder = std::nullopt);

    // The six binding fields; `folder` is provenance, not content.
    bool operator==(const Layer& other) const;
};

// A variable key as shown in warnings: control characters written as escapes (NUL as
// \0), so that a bad key can neither cut the text short nor act on a terminal.
std::string printableKey(std::string_view key);

} // namespace lirm
