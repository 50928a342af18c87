// What the project reads, as JSON, for the differential tests that put it beside the env
// and TOML readers people use. One request on standard input, one answer on standard output:
//
//   env-parse   {"texts": [text...]}        → [{"values": {key: value}, "unreadable": [key...]}...]
//   env-render  {"pairs": [[[key, value]...]...]} → [text...]
//   toml-parse  {"texts": [text...]}        → [{"table": {...}} | {"error": {"line", "message"}}...]
//
// A key read twice keeps its last value, as the import and the other readers keep it.
#include "LirmCore/Env/DotEnv.hpp"
#include "LirmCore/TOML/TOMLReader.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>
#include <string>

using namespace lirm;
using nlohmann::json;

namespace {

json envParse(const json& request) {
    json answers = json::array();
    for (const std::string text : request.at("texts")) {
        std::vector<DotEnvUnreadable> unreadable;
        json values = json::object();
        for (const DotEnvEntry& entry : DotEnv::parse(text, &unreadable)) {
            values[entry.key] = entry.value;
        }
        json keys = json::array();
        for (const DotEnvUnreadable& u : unreadable) {
            keys.push_back(u.key);
        }
        answers.push_back({{"values", values}, {"unreadable", keys}});
    }
    return answers;
}

json envRender(const json& request) {
    json answers = json::array();
    for (const json& list : request.at("pairs")) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const json& pair : list) {
            pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
        answers.push_back(DotEnv::render(pairs));
    }
    return answers;
}

json tomlJSON(const TOMLValue& value) {
    switch (value.kind()) {
    case TOMLValue::Kind::string:
        return *value.stringValue();
    case TOMLValue::Kind::integer:
        return *value.integerValue();
    case TOMLValue::Kind::boolean:
        return *value.boolValue();
    case TOMLValue::Kind::array: {
        json out = json::array();
        for (const TOMLValue& element : *value.arrayValue()) {
            out.push_back(tomlJSON(element));
        }
        return out;
    }
    case TOMLValue::Kind::table: {
        json out = json::object();
        for (const auto& [key, element] : *value.tableValue()) {
            out[key] = tomlJSON(element);
        }
        return out;
    }
    }
    return nullptr;
}

json tomlParse(const json& request) {
    json answers = json::array();
    for (const std::string text : request.at("texts")) {
        try {
            answers.push_back({{"table", tomlJSON(TOMLValue::table(TOML::parse(text)))}});
        } catch (const TOMLError& error) {
            answers.push_back({{"error", {{"line", error.line()}, {"message", error.message()}}}});
        }
    }
    return answers;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " env-parse|env-render|toml-parse < request.json\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const json request = json::parse(input);
    json answer;
    if (mode == "env-parse") {
        answer = envParse(request);
    } else if (mode == "env-render") {
        answer = envRender(request);
    } else if (mode == "toml-parse") {
        answer = tomlParse(request);
    } else {
        std::cerr << "unknown mode " << mode << "\n";
        return 2;
    }
    // Bytes that are no UTF-8 are shown, not fatal: the comparison then reports them.
    std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
}
