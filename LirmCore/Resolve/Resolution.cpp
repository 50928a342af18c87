/*
 * Gives origins and candidates their label and JSON forms, and answers two questions about a
 * resolution: where a value came from, and whether a generated file may be written at a path. A
 * candidate's JSON holds its origin as a nested object, read and written by Origin's own pair of
 * methods.
 */
#include "LirmCore/Resolve/Resolution.hpp"

#include "LirmCore/Support/Paths.hpp"

namespace lirm {

// For example "folder: /w/p (var set web)".
std::string Origin::label() const {
    std::string out = std::string(toString(layer)) + ": " + source;
    if (varset) {
        out += " (var set " + *varset + ")";
    }
    return out;
}

Json Origin::toJSON() const {
    Json json = Json::object();
    json["layer"] = std::string(toString(layer));
    json["source"] = source;
    JSONCoding::setOptional(json, "varset", varset);
    return json;
}

Origin Origin::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "origin");
    const auto layer = layerKindFromString(JSONCoding::requiredString(json, "layer"));
    if (!layer) {
        throw JSONError("The member \"layer\" is not one of default, global, folder, terminal or command.");
    }
    return Origin{*layer, JSONCoding::requiredString(json, "source"),
                  JSONCoding::optionalString(json, "varset")};
}

Json Candidate::toJSON() const {
    Json json = Json::object();
    json["key"] = key;
    json["value"] = value;
    json["origin"] = origin.toJSON();
    json["winner"] = winner;
    return json;
}

Candidate Candidate::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "candidate");
    return Candidate{JSONCoding::requiredString(json, "key"), JSONCoding::requiredString(json, "value"),
                     Origin::fromJSON(JSONCoding::member(json, "origin")),
                     JSONCoding::requiredBool(json, "winner")};
}

// A variable key is tried before a platform, so a variable of the same name hides the account's
// entry; asking for "account:" and the name reaches it through the first lookup. An unknown key
// gives an empty list.
std::vector<Candidate> Resolution::why(std::string_view key) const {
    if (auto it = trace.find(std::string(key)); it != trace.end()) {
        return it->second;
    }
    if (auto it = trace.find("account:" + std::string(key)); it != trace.end()) {
        return it->second;
    }
    return {};
}

bool Resolution::outputFileAllowed(std::string_view path) const {
    if (!outputFolder) {
        return true;
    }
    // A NUL is refused because system calls end a path there, so the file opened would not be the
    // one compared.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    // Both sides in standard form, so "/w/p/../../etc/x" cannot pass as lying below /w/p.
    const std::string file = LirmPaths::absolute(path, "/");
    std::string folder;
    try {
        // A relative folder (a relative working folder was walked) is taken against the
        // working folder, as the injector takes a relative file.
        folder = LirmPaths::absolute(*outputFolder, "");
    } catch (const Error&) {
        return false;
    }
    // The root already ends in a slash, so the test below would look for a second one and refuse
    // "/etc".
    if (folder == "/") {
        return file != "/";
    }
    // With folder "/w/p", "/w/p/.env" passes; "/w/p2/.env" fails on the "2" where the slash must
    // be, and the folder itself fails on length. The length test also keeps the index in range.
    return file.size() > folder.size() + 1 && file.starts_with(folder) && file[folder.size()] == '/';
}

} // namespace lirm
