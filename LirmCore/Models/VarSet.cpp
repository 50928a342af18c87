#include "LirmCore/Models/VarSet.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <utility>

namespace lirm {

namespace {

bool isASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// A NUL would cut the environment entry short at the C interfaces, so the command
// would run with a different name or value than the one stored. Refusing it on both
// sides keeps the encoder from writing a set the decoder would then refuse.
void refuseNUL(std::string_view text, std::string_view key) {
    if (text.find('\0') != std::string_view::npos) {
        throw JSONError("The member \"" + std::string(key) + "\" holds a NUL character.");
    }
}

} // namespace

std::string_view toString(VarKind kind) {
    switch (kind) {
    case VarKind::config:
        return "config";
    case VarKind::secret:
        return "secret";
    case VarKind::reference:
        return "reference";
    case VarKind::template_:
        return "template";
    }
    return "config";
}

std::optional<VarKind> varKindFromString(std::string_view text) {
    for (VarKind kind : allVarKinds) {
        if (toString(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

Var::Var(std::string key, VarKind kind, std::optional<std::string> value, std::optional<std::string> note)
    : key(std::move(key)), kind(kind), value(kind == VarKind::secret ? std::nullopt : std::move(value)),
      note(std::move(note)) {}

bool Var::isValidKey(std::string_view key) {
    // Bytewise is enough: every byte of a multi-byte UTF-8 sequence is outside
    // ASCII, so a key with any non-ASCII character fails on its first byte.
    if (key.empty() || !(key.front() == '_' || isASCIILetter(key.front()))) {
        return false;
    }
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return c == '_' || isASCIILetter(c) || isASCIIDigit(c); });
}

Json Var::toJSON() const {
    refuseNUL(key, "key");
    Json json = Json::object();
    json["key"] = key;
    json["kind"] = std::string(toString(kind));
    // The constructor already drops a secret's value; a value assigned afterwards
    // must still never reach the JSON form.
    if (kind != VarKind::secret && value) {
        refuseNUL(*value, "value");
        json["value"] = *value;
    }
    JSONCoding::setOptional(json, "note", note);
    return json;
}

Var Var::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "variable");
    std::string key = JSONCoding::requiredString(json, "key");
    refuseNUL(key, "key");
    const auto kind = varKindFromString(JSONCoding::requiredString(json, "kind"));
    if (!kind) {
        throw JSONError("The member \"kind\" is not one of config, secret, reference or template.");
    }
    auto value = JSONCoding::optionalString(json, "value");
    if (value && *kind != VarKind::secret) {
        refuseNUL(*value, "value");
    }
    return Var(std::move(key), *kind, std::move(value), JSONCoding::optionalString(json, "note"));
}

std::optional<VarSet> VarSet::find(std::string_view word, const std::vector<VarSet>& sets) {
    const std::string lowered = Unicode::lowercased(word);
    for (const VarSet& set : sets) {
        if (Unicode::lowercased(set.name) == lowered) {
            return set;
        }
    }
    for (const VarSet& set : sets) {
        for (const std::string& nickname : set.nicknames) {
            if (Unicode::lowercased(nickname) == lowered) {
                return set;
            }
        }
    }
    for (const VarSet& set : sets) {
        if (set.id == word) {
            return set;
        }
    }
    return std::nullopt;
}

std::optional<Var> VarSet::variable(std::string_view key) const {
    auto it = std::find_if(vars.begin(), vars.end(), [&](const Var& v) { return v.key == key; });
    if (it == vars.end()) {
        return std::nullopt;
    }
    return *it;
}

void VarSet::upsert(Var variable) {
    auto it = std::find_if(vars.begin(), vars.end(), [&](const Var& v) { return v.key == variable.key; });
    if (it != vars.end()) {
        *it = std::move(variable);
    } else {
        vars.push_back(std::move(variable));
    }
    // std::string compares bytes as unsigned, and UTF-8 byte order is scalar order.
    std::stable_sort(vars.begin(), vars.end(), [](const Var& a, const Var& b) { return a.key < b.key; });
}

void VarSet::remove(std::string_view key) {
    std::erase_if(vars, [&](const Var& v) { return v.key == key; });
}

std::string VarSet::vaultKey(std::string_view key) const {
    std::string out;
    out.reserve(4 + id.size() + 1 + key.size());
    out += "var:";
    out += id;
    out += ':';
    out += key;
    return out;
}

Json VarSet::toJSON() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["nicknames"] = Json(nicknames);
    json["vars"] = JSONCoding::listJSON(vars);
    json["createdAt"] = JSONCoding::dateJSON(createdAt);
    return json;
}

VarSet VarSet::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "variable set");
    return VarSet{
        JSONCoding::requiredString(json, "id"),
        JSONCoding::requiredString(json, "name"),
        JSONCoding::requiredStringList(json, "nicknames"),
        JSONCoding::requiredList<Var>(json, "vars"),
        JSONCoding::requiredDate(json, "createdAt"),
    };
}

} // namespace lirm
