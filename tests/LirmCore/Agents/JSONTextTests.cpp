/*
 * Checks edits that splice one member into or out of a JSON text and leave the other bytes as they
 * were. Hand-written tables fix the exact result of JSONText::set and JSONText::remove, and
 * failures are compared by kind and message. The last test makes its own cases: for each fixture
 * it collects paths from the parsed members and applies the same edit twice, by JSONText on the
 * text and by setAt or removeAt on the values. Re-reading the edited text must give those values,
 * while splice and replacedOnlyTheValue check that only the bytes of the edit changed.
 */
#include "LirmCore/Agents/JSONText.hpp"

#include "LirmCore/Agents/JSON5Reader.hpp"
#include "LirmCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace lirm;

namespace {

using Path = std::vector<std::string>;
using Object = JSONValue::Object;

// A compact MCP entry, as the agent connector writes it.
const std::string entry = R"({"args":["mcp"],"command":"/opt/lirm/libexec/lirm/lirm"})";

struct EditCase {
    std::string name;
    std::string text;
    // Keys from the root object down to the member, in decoded form. An empty path names no
    // member: set then returns the text as it is, or {} and a line feed for a blank one.
    Path path;
    std::string value; // set only
    std::string expected;
};

struct FailureCase {
    std::string name;
    std::string text;
    Path path;
    JSONText::Failure::Kind kind;
    std::string message;
};

// Takes the edit as a closure, so one check serves set and remove with whatever arguments they
// need. Only JSONText::Failure is caught; another exception type escapes and fails the whole test.
void expectFailure(const FailureCase& c, const std::function<void()>& edit) {
    try {
        edit();
        ADD_FAILURE() << c.name << ": no failure";
    } catch (const JSONText::Failure& e) {
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
}

} // namespace

TEST(JSONTextObject, ReadsTheTopLevelMembers) {
    // A blank file stands for an empty object, and the blanks include JSON5 spaces such as U+00A0
    // and U+2028. A file with only a comment is not blank; it is among the refused texts below.
    for (const char* blank : {"", " ", "\n\t\r\n  ", "\u00a0\u2028"}) {
        EXPECT_EQ(JSONText::object(blank), Object{}) << blank;
    }
    EXPECT_EQ(
        JSONText::object("// settings\n{theme: 'dark', mcpServers: {lirm: {args: ['mcp',],},},}"),
        (Object{{"theme", "dark"},
                {"mcpServers",
                 JSONValue::object({{"lirm", JSONValue::object({{"args", JSONValue::array({"mcp"})}})}})}}));
    // [1] and null are well-formed, but a root that is no object gets the same kind and message as
    // broken syntax.
    for (const char* bad : {"[1]", "'text'", "1", "null", "{", "{a: 1,,}", "// only a comment", "{} x"}) {
        try {
            JSONText::object(bad);
            ADD_FAILURE() << bad << ": accepted";
        } catch (const JSONText::Failure& e) {
            EXPECT_EQ(e.kind(), JSONText::Failure::Kind::unreadable) << bad;
            EXPECT_EQ(std::string(e.what()), "The file is not valid JSON.");
        }
    }
}

// The new member goes directly behind the last value, not before the closing brace. With "a": 1 //
// one the result is "a": 1, and then "lirm": 2 // one; a comma put after the comment would become
// part of it. A trailing comma already present serves as the separator. When the key exists, only
// its value is replaced, so the key keeps its spelling, and of duplicates the last changes because
// that is the one the reader keeps.
TEST(JSONTextSet, SplicesTheMemberIntoTheText) {
    // The layout follows the object being edited: a first key on its own line gives the new member
    // a line with the same indentation and line end, and a one-line object stays on one line. An
    // empty object opens up instead, so "mcp": {} indented by 2 gets its member at 4 and its
    // closing brace back at 2. Missing objects of the path are written on one line, as { "b": {
    // "c": 1 } }.
    const std::vector<EditCase> cases = {
        {"empty text",
         "",
         {"mcpServers", "lirm"},
         entry,
         "{\n  \"mcpServers\": { \"lirm\": " + entry + " }\n}\n"},
        {"blank text",
         " \n\t",
         {"mcpServers", "lirm"},
         entry,
         "{\n  \"mcpServers\": { \"lirm\": " + entry + " }\n}\n"},
        {"one-line object, key right after the brace", "{\"a\":1}", {"lirm"}, "2", "{\"a\":1, \"lirm\": 2}"},
        {"one-line object with spaces", "{ \"a\": 1 }", {"lirm"}, "2", "{ \"a\": 1, \"lirm\": 2 }"},
        {"a member per line", "{\n  \"a\": 1\n}\n", {"lirm"}, "2", "{\n  \"a\": 1,\n  \"lirm\": 2\n}\n"},
        {"tabs", "{\n\t\"a\": 1\n}", {"lirm"}, "2", "{\n\t\"a\": 1,\n\t\"lirm\": 2\n}"},
        {"line ends CR LF",
         "{\r\n  \"a\": 1\r\n}\r\n",
         {"lirm"},
         "2",
         "{\r\n  \"a\": 1,\r\n  \"lirm\": 2\r\n}\r\n"},
        {"into an empty object of a CR LF file",
         "{\r\n  \"mcp\": {}\r\n}\r\n",
         {"mcp", "lirm"},
         "2",
         "{\r\n  \"mcp\": {\r\n    \"lirm\": 2\r\n  }\r\n}\r\n"},
        {"comment before the first key of a CR LF file",
         "{ // servers\r\n  \"a\": 1\r\n}",
         {"lirm"},
         "2",
         "{ // servers\r\n  \"a\": 1,\r\n  \"lirm\": 2\r\n}"},
        {"byte order mark kept in front",
         "\xEF\xBB\xBF{\"a\": 1}",
         {"lirm"},
         "2",
         "\xEF\xBB\xBF{\"a\": 1, \"lirm\": 2}"},
        {"byte order mark alone", "\xEF\xBB\xBF", {"lirm"}, "2", "\xEF\xBB\xBF{\n  \"lirm\": 2\n}\n"},
        {"trailing comma", "{\n  \"a\": 1,\n}\n", {"lirm"}, "2", "{\n  \"a\": 1,\n  \"lirm\": 2\n}\n"},
        {"comment before the first key",
         "{ // servers\n    \"a\": 1\n}",
         {"lirm"},
         "2",
         "{ // servers\n    \"a\": 1,\n    \"lirm\": 2\n}"},
        {"comment after the last value",
         "{\n  \"a\": 1 // one\n}",
         {"lirm"},
         "2",
         "{\n  \"a\": 1,\n  \"lirm\": 2 // one\n}"},
        {"existing value replaced, comments around it stay",
         "{\n  \"lirm\": {\"command\": \"/old\"}, // mine\n  /* b */ \"z\": 0\n}",
         {"lirm"},
         entry,
         "{\n  \"lirm\": " + entry + ", // mine\n  /* b */ \"z\": 0\n}"},
        {"comments inside the old value go with it",
         "{\"lirm\": { /* in */ \"x\": 1 }}",
         {"lirm"},
         "2",
         "{\"lirm\": 2}"},
        {"key written with escapes", "{\"li\\u0072m\": 1}", {"lirm"}, "2", "{\"li\\u0072m\": 2}"},
        {"key written with escapes only JSON5 knows",
         "{\"li\\x72\\m\": 1}",
         {"lirm"},
         "2",
         "{\"li\\x72\\m\": 2}"},
        {"into an existing object",
         "{\n  \"mcpServers\": {\n    \"other\": {}\n  }\n}",
         {"mcpServers", "lirm"},
         "2",
         "{\n  \"mcpServers\": {\n    \"other\": {},\n    \"lirm\": 2\n  }\n}"},
        {"missing objects of the path written around the value",
         "{\n  \"theme\": \"dark\"\n}",
         {"mcpServers", "lirm"},
         entry,
         "{\n  \"theme\": \"dark\",\n  \"mcpServers\": { \"lirm\": " + entry + " }\n}"},
        {"deeper missing path", "{}", {"a", "b", "c"}, "1", "{\n  \"a\": { \"b\": { \"c\": 1 } }\n}"},
        {"into an empty nested object",
         "{\n  \"mcp\": {}\n}",
         {"mcp", "lirm"},
         "2",
         "{\n  \"mcp\": {\n    \"lirm\": 2\n  }\n}"},
        {"what stood between empty braces stays after",
         "{ /* none */ }",
         {"a"},
         "1",
         "{\n  \"a\": 1\n /* none */ }"},
        {"comment before the root", "// c\n{\"a\": 1}", {"lirm"}, "2", "// c\n{\"a\": 1, \"lirm\": 2}"},
        {"of duplicate keys the last changes",
         "{\"lirm\": 1, \"lirm\": 2}",
         {"lirm"},
         "3",
         "{\"lirm\": 1, \"lirm\": 3}"},
        {"the path goes through the last duplicate",
         "{\"m\": {\"a\": 1}, \"m\": {\"b\": 2}}",
         {"m", "c"},
         "3",
         "{\"m\": {\"a\": 1}, \"m\": {\"b\": 2, \"c\": 3}}"},
        {"key quoted with escapes, slash plain", "{}", {"a\"b/c"}, "1", "{\n  \"a\\\"b/c\": 1\n}"},
        {"unquoted keys in other values do not matter",
         "{\"other\": {a: 'x'}, \"lirm\": 1}",
         {"lirm"},
         "2",
         "{\"other\": {a: 'x'}, \"lirm\": 2}"},
        {"brackets and slashes in single-quoted strings",
         "{\"urls\": ['http://x/}', '\\'['], \"b\": 1}",
         {"lirm"},
         "2",
         "{\"urls\": ['http://x/}', '\\'['], \"b\": 1, \"lirm\": 2}"},
        {"empty path", "{ \"a\" : 1 }", {}, "2", "{ \"a\" : 1 }"},
        {"empty path on a blank text", "  ", {}, "2", "{}\n"},
    };
    for (const EditCase& c : cases) {
        try {
            EXPECT_EQ(JSONText::set(c.path, c.value, c.text), c.expected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(JSONTextSet, Failures) {
    using Kind = JSONText::Failure::Kind;
    const std::string invalid = "The file is not valid JSON.";
    // Accepting JSON5 does not mean editing all of it: objects the path passes through need
    // double-quoted keys, so {mcpServers: {}} is unreadable here although JSONText::object reads
    // such keys. A value on the path that is no object is reported with its own key, so the path
    // a, b, c over {"a": {"b": "x"}} names b.
    const std::vector<FailureCase> cases = {
        {"array on the path",
         "{\"mcpServers\": [1]}",
         {"mcpServers", "lirm"},
         Kind::notObject,
         "\"mcpServers\" is not an object."},
        {"text on the path",
         "{\"a\": {\"b\": \"x\"}}",
         {"a", "b", "c"},
         Kind::notObject,
         "\"b\" is not an object."},
        {"not JSON5", "{\"a\": 1,,}", {"lirm"}, Kind::unreadable, invalid},
        {"array at the top", "[1]", {"lirm"}, Kind::unreadable, invalid},
        {"unquoted key on the path", "{mcpServers: {}}", {"mcpServers", "lirm"}, Kind::unreadable, invalid},
        {"unquoted key in the path's object",
         "{\"mcpServers\": {other: 1}}",
         {"mcpServers", "lirm"},
         Kind::unreadable,
         invalid},
        {"single-quoted key at the top", "{'a': 1}", {"lirm"}, Kind::unreadable, invalid},
        // JSON5 space, but not the scanner's (a byte order mark first is passed over)
        {"no-break space before the root",
         "\u00a0{}",
         {"lirm"},
         Kind::notObject,
         "\"root\" is not an object."},
    };
    for (const FailureCase& c : cases) {
        expectFailure(c, [&] { JSONText::set(c.path, "2", c.text); });
    }
    expectFailure({"value that is not JSON", "", {}, Kind::unreadable, invalid},
                  [] { JSONText::set({"lirm"}, "{", "{}"); });
    // Pasted in unchecked, this value would give {"a": 1, "lirm": 1}, "x": {}, whose brackets
    // balance although the root object ends early. So counting brackets is not enough to accept a
    // value.
    expectFailure({"value that ends the object", "", {}, Kind::unreadable, invalid},
                  [] { JSONText::set({"lirm"}, "1}, \"x\": {", "{\"a\": 1}"); });
}

TEST(JSONTextRemove, CutsTheMemberWithItsComma) {
    // Which comma goes depends on the place. With a member after it, the cut runs from the key to
    // the next key, as in {"lirm": 1, "a": 2} to {"a": 2}. The last member takes the comma before
    // it, and a trailing comma too. Duplicates differ by level: each copy of the final key goes,
    // but of the keys leading there only the last copy is entered, since it is the one the reader
    // sees.
    const std::vector<EditCase> cases = {
        {"only member, own lines", "{\n  \"lirm\": " + entry + "\n}\n", {"lirm"}, "", "{\n}\n"},
        {"only member, one line", "{\"lirm\": " + entry + "}", {"lirm"}, "", "{}"},
        {"only member with a trailing comma", "{ \"lirm\": 1, }", {"lirm"}, "", "{ }"},
        {"first of several", "{\"lirm\": 1, \"a\": 2}", {"lirm"}, "", "{\"a\": 2}"},
        {"middle member takes the comments up to the next key",
         "{\n  \"a\": 1,\n  \"lirm\": 2, // mine\n  /* next */ \"b\": 3\n}",
         {"lirm"},
         "",
         "{\n  \"a\": 1,\n  \"b\": 3\n}"},
        {"last of several, trailing comma",
         "{\n  \"a\": 1,\n  \"lirm\": 2,\n}",
         {"lirm"},
         "",
         "{\n  \"a\": 1\n}"},
        {"last of several, comment after it stays",
         "{\"a\": 1, \"lirm\": 2 /* c */}",
         {"lirm"},
         "",
         "{\"a\": 1 /* c */}"},
        {"nested",
         "{\n  \"mcpServers\": {\n    \"lirm\": " + entry + "\n  },\n  \"x\": 1\n}",
         {"mcpServers", "lirm"},
         "",
         "{\n  \"mcpServers\": {\n  },\n  \"x\": 1\n}"},
        {"through the last duplicate",
         "{\"m\": {\"k\": 1}, \"m\": {\"k\": 2, \"j\": 3}}",
         {"m", "k"},
         "",
         "{\"m\": {\"k\": 1}, \"m\": {\"j\": 3}}"},
        // Every duplicate goes: the reader keeps the last, so leaving one keeps an entry alive.
        {"duplicates first and last", "{\"lirm\": 1, \"a\": 2, \"lirm\": 3}", {"lirm"}, "", "{\"a\": 2}"},
        {"duplicates at the end", "{\"a\": 1, \"lirm\": 2, \"lirm\": 3}", {"lirm"}, "", "{\"a\": 1}"},
        {"nothing but duplicates", "{\"lirm\": 1, \"lirm\": 2,}", {"lirm"}, "", "{}"},
        {"duplicates between others, own lines",
         "{\n  \"lirm\": 1,\n  \"a\": 2,\n  \"lirm\": 3,\n  \"b\": 4\n}",
         {"lirm"},
         "",
         "{\n  \"a\": 2,\n  \"b\": 4\n}"},
        {"nested duplicates",
         "{\"mcp\": {\"lirm\": 1, \"x\": 0, \"lirm\": 2, \"lirm\": 3}}",
         {"mcp", "lirm"},
         "",
         "{\"mcp\": {\"x\": 0}}"},
        {"byte order mark kept in front",
         "\xEF\xBB\xBF{\"a\": 1, \"lirm\": 2}",
         {"lirm"},
         "",
         "\xEF\xBB\xBF{\"a\": 1}"},
    };
    for (const EditCase& c : cases) {
        try {
            const std::string result = JSONText::remove(c.path, c.text);
            EXPECT_EQ(result, c.expected) << c.name;
            // Parsing the result again proves it is still valid, and finds a top-level duplicate
            // that would have taken effect once the last one was cut. In nested rows the text
            // comparison does that work.
            EXPECT_FALSE(JSONText::object(result).contains("lirm")) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(JSONTextRemove, NothingToRemoveGivesTheTextByteForByte) {
    // A missing key anywhere on the path is no failure, and a blank text stays blank, whereas set
    // would write an object into it. In the last row a scanner that did not know single quotes
    // could take the string's content for structure and find "k" as a member.
    const std::vector<std::pair<std::string, Path>> cases = {
        {"{ \"a\" :1 , /* x */ }\n", {"lirm"}},
        {"{\"a\": {\"b\": 1}}", {"x", "b"}},
        {"{\"a\": {\"b\": 1}}", {"a", "x"}},
        {"{\"a\": {}}", {"a", "b"}},
        {"{}", {"lirm"}},
        {"{ /* empty */ }", {"a", "b"}},
        {"", {"lirm"}},
        {" \n", {"lirm"}},
        {"{\"a\": 1}", {}},
        {"{\"x\": ['},\"k\":1,\"l\":['], \"y\": 2}", {"k"}}, // "k" lies inside a string
    };
    for (const auto& [text, path] : cases) {
        EXPECT_EQ(JSONText::remove(path, text), text) << text;
    }
}

TEST(JSONTextRemove, Failures) {
    using Kind = JSONText::Failure::Kind;
    const std::string invalid = "The file is not valid JSON.";
    // In the last row the unquoted b stands after the member to remove and is not named by the
    // path, yet the object that holds the member has to have quoted keys throughout.
    const std::vector<FailureCase> cases = {
        {"number on the path",
         "{\"mcpServers\": 1}",
         {"mcpServers", "lirm"},
         Kind::notObject,
         "\"mcpServers\" is not an object."},
        {"not JSON5", "{\"lirm\": }", {"lirm"}, Kind::unreadable, invalid},
        {"array at the top", "[{\"lirm\": 1}]", {"lirm"}, Kind::unreadable, invalid},
        {"unquoted key in the object", "{\"lirm\": 1, b: 2}", {"lirm"}, Kind::unreadable, invalid},
    };
    for (const FailureCase& c : cases) {
        expectFailure(c, [&] { JSONText::remove(c.path, c.text); });
    }
}

namespace {

// The expected document after an edit, built on the values.
void setAt(Object& object, const Path& path, std::size_t i, const JSONValue& value) {
    // Needs i to be a valid index, so the path must hold at least one key; the test below starts
    // with i = 0.
    if (i + 1 == path.size()) {
        object.insert_or_assign(path[i], value);
        return;
    }
    // Starts empty, so a missing key creates its object: the path a, b on {} gives {a: {b:
    // value}}.
    Object inner;
    if (auto it = object.find(path[i]); it != object.end()) {
        // Requires an object at each key before the last; the paths of the test below are built so
        // that this holds.
        inner = *it->second.objectValue();
    }
    setAt(inner, path, i + 1, value);
    object.insert_or_assign(path[i], JSONValue(std::move(inner)));
}

void removeAt(Object& object, const Path& path, std::size_t i) {
    auto it = object.find(path[i]);
    if (it == object.end()) {
        return;
    }
    if (i + 1 == path.size()) {
        // Only the member goes; the object that held it stays, even when empty, as in the text
        // edit.
        object.erase(it);
        return;
    }
    Object inner = *it->second.objectValue();
    removeAt(inner, path, i + 1);
    // Stores the changed copy back. Nothing was inserted into or erased from object since find, so
    // the iterator still points at the entry.
    it->second = JSONValue(std::move(inner));
}

// Follows the path down the nested values. An empty optional means the path is absent, which
// differs from a stored null, and the last test uses it to tell replacing from inserting.
std::optional<JSONValue> valueAt(const Object& object, const Path& path) {
    JSONValue current(object);
    for (const std::string& key : path) {
        std::optional<JSONValue> next = current[key];
        if (!next) {
            return std::nullopt;
        }
        current = *next;
    }
    return current;
}

// Files as people leave them: comments everywhere, trailing commas, CR LF, tabs, values in
// single quotes, brackets inside strings.
const std::vector<std::string> editFixtures = {
    "{\n  // Settings of the agent\n  \"theme\": \"dark\",\n  \"numStartups\": 12,\n  \"mcpServers\": {\n"
    "    \"other\": { \"command\": \"/bin/other\", \"args\": [] }, /* keep me */\n  },\n"
    "  \"projects\": { \"/work/a\": { \"history\": [\"}\", \"{\", \"//x\", \"/*y*/\"] } },\n"
    "  \"list\": [1, 2, /* c */ 3,],\n}\n",
    "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
    "{\r\n\t\"x\": 'single \\' quote }',\r\n\t\"y\": -Infinity, // z\r\n\t\"z\": {\"nested\": [{}, "
    "[]]}\r\n}\r\n",
    "/* head */ { /* a */ \"k1\" /* b */ : /* c */ 0x1F /* d */ , /* e */ \"k2\": .5 /* f */ } // tail",
    "{\"caf\\u00e9\": \"\u2615\", \"emoji\": \"\U0001F600\", \"s\": \"a\\\"b\", \"t\": 'x\\\ny'}",
    "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"lirm\": {\"type\": "
    "\"local\", "
    "\"command\": [\"/old\", \"mcp\"], \"enabled\": false}\n  }\n}\n",
    "{ // nothing yet\n}\n",
    "",
};

// The one span an edit changed: the longest common prefix and, after it, the longest common
// suffix.
struct Splice {
    std::size_t at = 0;
    std::string cut;
    std::string put;
};

Splice splice(const std::string& before, const std::string& after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The suffix may not reach back into the prefix. For "aa" and "a" the prefix is 1 and the
    // suffix must stay 0, giving cut "a" and an empty put; a suffix of 1 would make the length
    // after.size() - prefix - suffix wrap below zero.
    while (suffix + prefix < before.size() && suffix + prefix < after.size() &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    return Splice{prefix, before.substr(prefix, before.size() - prefix - suffix),
                  after.substr(prefix, after.size() - prefix - suffix)};
}

// A replaced value: after = A + value + B and before = A + old + B, where old reads as the old
// value, so no byte outside the old value changed.
bool replacedOnlyTheValue(const std::string& before, const std::string& after, const std::string& value,
                          const JSONValue& oldValue) {
    // The value may occur at several places, so each occurrence is tried as the replaced one.
    for (std::size_t at = after.find(value); at != std::string::npos; at = after.find(value, at + 1)) {
        const std::size_t tail = after.size() - at - value.size();
        // Head and tail have to fit into before without overlapping. This condition comes first
        // because it also keeps before.size() - tail from wrapping.
        if (at + tail > before.size() || before.compare(0, at, after, 0, at) != 0 ||
            before.compare(before.size() - tail, tail, after, at + value.size(), tail) != 0) {
            continue;
        }
        try {
            // The span is compared by meaning, as old values may be written with single quotes or
            // as 0x1F. A span that is not one JSON5 value throws, and the search goes on with the
            // next occurrence.
            if (JSON5Reader::read(before.substr(at, before.size() - at - tail)) == oldValue) {
                return true;
            }
        } catch (const JSON5Error&) {
        }
    }
    return false;
}

} // namespace

TEST(JSONTextEdits, KeepEveryByteOutsideTheEditAndStayValid) {
    const std::string value = R"({"command":"/edited","tag":1})";
    const JSONValue parsedValue = JSON5Reader::read(value);
    for (const std::string& text : editFixtures) {
        const Object before = JSONText::object(text);
        std::vector<Path> paths = {{"lirm"}, {"mcpServers", "lirm"}, {"mcp", "lirm"}};
        for (const auto& [key, member] : before) {
            paths.push_back({key});
            if (std::optional<Object> inner = member.objectValue()) {
                // A member missing from an object that exists, so set has to insert there and
                // remove has to do nothing.
                paths.push_back({key, "added"});
                for (const auto& nested : *inner) {
                    paths.push_back({key, nested.first});
                }
            }
        }
        for (const Path& path : paths) {
            const std::string where = "path " + Text::joined(path, "/") + " in\n" + text;
            // set
            const std::optional<JSONValue> old = valueAt(before, path);
            std::string edited;
            try {
                edited = JSONText::set(path, value, text);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "set " << where << ": " << e.what();
                continue;
            }
            // A fresh copy, because setAt edits in place and before serves the other paths of this
            // fixture too.
            Object expected = before;
            setAt(expected, path, 0, parsedValue);
            EXPECT_EQ(JSONText::object(edited), expected) << "set " << where << "\n->\n" << edited;
            if (old) {
                // splice would not do here: old and new value can share their first bytes, as
                // {"type" and {"command" share the brace and the quote, and the changed span would
                // then begin inside the value.
                EXPECT_TRUE(replacedOnlyTheValue(text, edited, value, *old)) << "set " << where << "\n->\n"
                                                                             << edited;
            } else if (!text.empty()) {
                // An insertion leaves the old text whole around it, so nothing may be cut.
                EXPECT_EQ(splice(text, edited).cut, "") << "set " << where << "\n->\n" << edited;
            }
            // remove
            const std::string removed = JSONText::remove(path, text);
            expected = before;
            removeAt(expected, path, 0);
            EXPECT_EQ(JSONText::object(removed), expected) << "remove " << where << "\n->\n" << removed;
            // A removal may only delete; a put that is not empty would mean that it rewrote
            // something beside the member.
            EXPECT_EQ(splice(text, removed).put, "") << "remove " << where << "\n->\n" << removed;
            if (!old) {
                EXPECT_EQ(removed, text) << "remove " << where;
            }
        }
    }
}
