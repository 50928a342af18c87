// Our JSON5 reader and the text edits against the json5 package of npm, the reader the JSON5
// format's authors publish, run with node (json5-canonical.js). Both sides read the same
// bytes: a corpus of valid and invalid documents, every one-byte deletion of each and every
// insertion of a few telling characters at every position; then the texts the edits make.
// Both must accept the same cases and read the same values, apart from the disagreements
// listed in knownDisagreements below with their reasons.
#include "LirmCore/Agents/JSON5Reader.hpp"
#include "LirmCore/Agents/JSONText.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

// Each text is read twice, by our reader in this process and by json5 in a single node run, and
// each pair of answers is sorted into a Verdict. Both sides reduce a value to one canonical
// string, so comparing values means comparing strings. Texts go to node as lines of a file and the
// answers come back as lines, matched by position alone, so neither side may drop or reorder a
// case. The tests that need node skip when it or npm is absent, but json5 itself has to be
// installed under LIRM_JSON5_PREFIX before askJSON5 runs.
const std::vector<std::string> validCorpus = {
    // values of every kind
    "{}",
    "[]",
    "null",
    "true",
    "false",
    "0",
    "-0",
    "+1",
    "1.5",
    ".5",
    "5.",
    "-.5e-3",
    "1E+2",
    "0e0",
    "0x1F",
    "-0XABCDEF",
    "+0x0",
    "Infinity",
    "-Infinity",
    "+Infinity",
    "NaN",
    "-NaN",
    "9007199254740993",
    "-9223372036854775809",
    "18446744073709551616",
    "0x1FFFFFFFFFFFFFFFF",
    "123456789012345678901234567890",
    "1e400",
    "1e-400",
    "4.9e-324",
    "0.1",
    "2.2250738585072011e-308",
    // strings
    "'single'",
    "\"double\"",
    "'a\\'b\"c'",
    "\"a\\\"b'c\"",
    "'\\x41\\u00e9\\u20AC'",
    "'\\b\\f\\n\\r\\t\\v\\0'",
    "'\\a\\c\\/\\ '",
    "'line\\\ncont'",
    "'cr\\\r\nlf'",
    "'cr\\\ronly'",
    "'ls\\\u2028x'",
    "'raw\u2028and\u2029'",
    "'\\uD83D\\uDE00'",
    "'\\uD83D\\\n\\uDE00'",
    "'\\uD83D'",
    "'\\uDE00\\uD83D'",
    "'tab\tand\x01'",
    "'\\u0000'",
    "'\U0001F600\u00e9'",
    "''",
    // keys
    "{a: 1}",
    "{$: 1, _: 2}",
    "{a1_$: 1}",
    "{\\u0061b: 1}",
    "{a\\u0062: 1}",
    "{caf\u00e9: 1}",
    "{\U0001D400: 1}",
    "{x\u0301\u0663: 1}",
    "{null: null, true: true, if: 0}",
    "{'a': 1, \"b\": 2,}",
    "{a: 1, a: 2}",
    "{\"__proto__\": 1}",
    "{constructor: 2, toString: 3}",
    "{'': 0}",
    // arrays and nesting
    "[1, [2, [3]],]",
    "{a:{b:{c:{}}}}",
    "[[[[[]]]]]",
    "[{}, {a: []}, 'x',]",
    // comments and white space
    "// c\n1",
    "/* c */ 1 /* d */",
    "1 // end",
    "/**/1/***/",
    "/* a * / b */ [] // x\r\n",
    "\ufeff{}",
    "\u00a0[\u2028]\u3000",
    "\v\f1",
    "// a\u2028 2",
    "[1\u202f,\u205f2]",
    // configuration files as agents keep them
    "{\n  // comment\n  \"mcpServers\": {\n    \"lirm\": { \"command\": \"/h\", \"args\": [\"mcp\"] },\n  "
    "},\n}\n",
    "{\r\n\t\"x\": 'y',\r\n\t\"urls\": ['http://a/}', \"/*no*/\"], // z\r\n}",
    "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"lirm\": {\"type\": "
    "\"local\", "
    "\"command\": [\"/old\", \"mcp\"], \"enabled\": false}\n  }\n}\n",
    "/* head */ { /* a */ \"k1\" /* b */ : /* c */ 0x1F /* d */ , /* e */ \"k2\": .5 /* f */ } // tail",
};

// json5 has to refuse each of these. Some are broken as bytes rather than as grammar, such as the
// lone \xc3 or \xed\xa0\x80, a surrogate written as three bytes; they reach the script unchanged
// because askJSON5 sends hex.
const std::vector<std::string> invalidCorpus = {
    "",
    " ",
    "// only",
    "/* only */",
    "{",
    "}",
    "[",
    "]",
    "{a}",
    "{a:}",
    "{:1}",
    "[1,,]",
    "[,1]",
    "{,}",
    "01",
    "00",
    "-01",
    "1.2.3",
    "1e",
    "1e+",
    ".e1",
    ".",
    "+",
    "-",
    "- 1",
    "--1",
    "0x",
    "0xg",
    "0x1.5",
    "1_000",
    "Infinity1",
    "infinity",
    "nan",
    "undefined",
    "+null",
    "'abc",
    "\"abc",
    "'a\nb'",
    "'a\rb'",
    "'\\1'",
    "'\\01'",
    "'\\x4'",
    "'\\u12'",
    "'\\u{41}'",
    "{1: 1}",
    "{a-b: 1}",
    "{'a' 1}",
    "[1 2]",
    "/ 1",
    "1 /",
    "/* x",
    "tru",
    "nul",
    "True",
    "{a: 1}}",
    "[1]]",
    "'\\",
    "\"\\\"",
    "{\\u0031: 1}",
    "{\\x61: 1}",
    "{a\\u002d: 1}",
    "[\u0085]",
    "\u180e1",
    "#1",
    "{a: 1,, b: 2}",
    "[1,]]",
    "'\xc3'",
    "\xff",
    "'\xed\xa0\x80'",
    "{\"a\" \"b\"}",
};

// Nesting deeper than the reader takes (JSONValue::maxDepth).
const std::string deepNesting = std::string(600, '[') + std::string(600, ']');

// Where the readers differ on purpose. Each entry names an example input the check below
// keeps honest.
struct KnownDisagreement {
    // Shown when the example no longer behaves as described.
    std::string reason;
    // A text that must fall under loneSurrogate or tooDeep, neither under agree nor under differ.
    std::string example;
};
// This copies deepNesting, so it has to stay below it: the globals of one source file are
// initialised from top to bottom.
const std::vector<KnownDisagreement> knownDisagreements = {
    {"An escaped surrogate without its partner: json5 keeps the lone UTF-16 code unit, which UTF-8 "
     "text cannot hold; our reader puts U+FFFD in its place.",
     "'\\uD83D'"},
    {"Arrays and objects nested deeper than JSONValue::maxDepth: json5 reads them, our reader refuses "
     "them so that reading and the values built stay within the stack.",
     deepNesting},
};

// Characters inserted at every position of every corpus entry.
const std::vector<std::string> insertions = {
    " ", ",", "/", "*", "'", "\"", "\\", "\n", "\r", "\t", "\v", "{",      "}",      "[",      "]",    ":",
    "0", "1", ".", "e", "x", "+",  "-",  "a",  "I",  "N",  "u",  "\u00a0", "\u2028", "\ufeff", "\xc3",
};

// Two lower-case digits for each byte, high half first: 0xC3 becomes "c3". The result is empty
// only for empty input.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: as a signed char 0xC3 would be negative, and c >> 4 would index
    // before the start of digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Makes a text fit for a failure message. The backslash is escaped too, as \x5c, so a shown \x0a
// can only mean a real newline byte and not four typed characters.
std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    return out;
}

// Spells a text in UTF-16 code units, four hex digits each, because JavaScript strings are made of
// those units. U+1F600 lies above the 16-bit range: less 0x10000 it is 0xF600, whose upper bits
// 0x3D give d83d and whose lower ten bits 0x200 give de00, so the result is "d83dde00".
std::string utf16Units(const std::string& text) {
    std::string out;
    char buffer[8];
    auto unit = [&](unsigned u) {
        std::snprintf(buffer, sizeof buffer, "%04x", u);
        out += buffer;
    };
    for (char32_t c : Unicode::codePoints(text)) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(static_cast<unsigned>(c));
        }
    }
    return out;
}

// The canonical form json5-canonical.js writes.
std::string canonical(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return "null";
    case JSONValue::Kind::boolean:
        return *value.boolValue() ? "true" : "false";
    case JSONValue::Kind::number: {
        const double d = *value.doubleValue();
        // NaN has many bit patterns, and the sign of -NaN may or may not survive on either side,
        // so all of them share one spelling instead of being compared by bits.
        if (std::isnan(d)) {
            return "nan";
        }
        // Comparing the bits shows what a decimal print could hide: 0 gives n0000000000000000 and
        // -0 gives n8000000000000000, and a rounding error in the last place of a long decimal
        // changes the final digit.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "n%016llx", static_cast<unsigned long long>(bits));
        return buffer;
    }
    case JSONValue::Kind::string:
        return "s\"" + utf16Units(*value.stringValue()) + "\"";
    case JSONValue::Kind::array: {
        std::string out = "[";
        bool first = true;
        // The elements are kept in a named local so that they live through the whole loop,
        // whatever the accessor hands back.
        const JSONValue::Array elements = *value.arrayValue();
        for (const JSONValue& element : elements) {
            out += first ? "" : ",";
            out += canonical(element);
            first = false;
        }
        return out + "]";
    }
    case JSONValue::Kind::object: {
        std::string out = "{";
        bool first = true;
        const JSONValue::Object members = *value.objectValue();
        // The order of members is part of the compared string, so the script has to sort in the
        // same way. Plain UTF-16 order differs: it puts U+1D400 (d835 dc00) before U+FF5E, while
        // UTF-8 bytes put it after (f0 against ef).
        for (const auto& [key, member] : members) { // std::map: UTF-8 byte order
            out += first ? "" : ",";
            out += "s\"" + utf16Units(key) + "\":" + canonical(member);
            first = false;
        }
        return out + "}";
    }
    }
    return "?";
}

// The error stays out of the compared answer; compare looks into it only to recognise the depth
// limit.
struct OurAnswer {
    std::string answer; // "reject" or "ok <canonical>"
    std::string error;
};

// Only a JSON5Error counts as a refusal. Any other exception leaves this function and fails the
// running test, so a crash of that kind cannot pass for agreement on an invalid text.
OurAnswer ours(const std::string& text) {
    try {
        return {"ok " + canonical(JSON5Reader::read(text)), ""};
    } catch (const JSON5Error& e) {
        return {"reject", e.what()};
    }
}

struct TheirAnswer {
    std::string answer; // "reject" or "ok <canonical>"
    // The second form the script may send for a value, matched against our answer when the first
    // form differs. It carries the same "ok " prefix as answer, so the two can be compared
    // directly.
    std::optional<std::string> repaired;
};

// Both paths are fixed when the tests are built. CMake's find_program leaves a value ending in
// NOTFOUND when it finds nothing, and a program may also have been removed since, hence the check
// on disk. The reason is written to why only when the result is true.
bool peerMissing(std::string& why) {
    for (const std::string program : {LIRM_NODE, LIRM_NPM}) {
        if (program.empty() || program.find("NOTFOUND") != std::string::npos || !fs::exists(program)) {
            why = "node or npm is not installed, so the JSON5 reader is not compared with the json5 package";
            return true;
        }
    }
    return false;
}

// Runs json5-canonical.js over the texts. Fails the test (empty result) when json5 is missing
// although node is there: the set-up test installs it.
std::vector<TheirAnswer> askJSON5(const std::vector<std::string>& texts) {
    const fs::path module = fs::path(LIRM_JSON5_PREFIX) / "node_modules" / "json5";
    if (!fs::exists(module / "package.json")) {
        ADD_FAILURE() << "json5 is not installed in " << LIRM_JSON5_PREFIX
                      << " (the test JSONTextDifferential.InstallJSON5 installs it with npm)";
        return {};
    }
    test::TempDir dir;
    {
        // The surrounding block ends the stream's life, so the file is flushed and closed before
        // node opens it.
        std::ofstream cases(dir / "cases");
        for (const std::string& text : texts) {
            // Hex keeps newlines and broken UTF-8 inside a text from splitting or changing a case.
            // An empty text is sent as "-", which hex never produces, so it still has a line with
            // content.
            cases << (text.empty() ? "-" : hex(text)) << '\n';
        }
    }
    const ShellResult run = Shell::run(
        LIRM_NODE, {LIRM_JSON5_SCRIPT, module.string(), (dir / "cases").string(), (dir / "answers").string()},
        std::nullopt, std::nullopt, 240, true);
    if (!run.ok()) {
        ADD_FAILURE() << "node failed: " << run.output;
        return {};
    }
    std::vector<TheirAnswer> answers;
    std::istringstream lines(test::readFile(dir / "answers"));
    for (std::string line; std::getline(lines, line);) {
        TheirAnswer a;
        // Canonical strings contain no spaces, since text is spelled as hex units. In "ok X" the
        // last space is therefore at index 2 and there is no second form, while 'ok s"d83d"
        // s"fffd"' splits at index 10 into the answer and the repaired form. A "reject" line fails
        // the prefix test and is kept whole.
        const std::size_t second = line.rfind(' ');
        if (line.rfind("ok ", 0) == 0 && second > 2) {
            a.answer = line.substr(0, second);
            a.repaired = "ok " + line.substr(second + 1);
        } else {
            a.answer = line;
        }
        answers.push_back(std::move(a));
    }
    // With a line missing, later answers would be set against the wrong texts, so a count that
    // does not match discards the whole run.
    if (answers.size() != texts.size()) {
        ADD_FAILURE() << "json5 answered " << answers.size() << " of " << texts.size() << " cases";
        return {};
    }
    return answers;
}

// Used only in the printed summary, so an exception while reading the manifest becomes "?" and
// does not fail the test.
std::string json5Version() {
    try {
        const fs::path manifest = fs::path(LIRM_JSON5_PREFIX) / "node_modules" / "json5" / "package.json";
        return *JSON5Reader::read(test::readFile(manifest))["version"]->stringValue();
    } catch (...) {
        return "?";
    }
}

// compareAll uses these values as indexes into its counts and the first test reads counts[0] to
// counts[3] by position. Reordering or adding a verdict means changing both, and the vector's size
// of 4.
enum class Verdict { agree, loneSurrogate, tooDeep, differ };

Verdict compare(const OurAnswer& mine, const TheirAnswer& theirs) {
    if (mine.answer == theirs.answer) {
        return Verdict::agree;
    }
    if (theirs.repaired && mine.answer == *theirs.repaired) {
        return Verdict::loneSurrogate;
    }
    // This relies on the wording of our reader's message. If the words "nest deeper" change there,
    // deep texts fall through to differ.
    if (mine.answer == "reject" && mine.error.find("nest deeper") != std::string::npos &&
        theirs.answer != "reject") {
        return Verdict::tooDeep;
    }
    return Verdict::differ;
}

// Compares every text; returns how many fell under each verdict.
std::vector<std::size_t> compareAll(const std::vector<std::string>& texts) {
    std::vector<std::size_t> counts(4, 0);
    const std::vector<TheirAnswer> theirs = askJSON5(texts);
    // askJSON5 has already recorded the failure; the zero counts also fail the caller's check that
    // most cases agree.
    if (theirs.empty()) {
        return counts;
    }
    int shown = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const OurAnswer mine = ours(texts[i]);
        const Verdict verdict = compare(mine, theirs[i]);
        ++counts[static_cast<std::size_t>(verdict)];
        // Every difference is counted, but only the first 25 are printed, because one fault in a
        // reader can show up in thousands of mutations.
        if (verdict == Verdict::differ && shown++ < 25) {
            ADD_FAILURE() << "readers differ on \"" << printable(texts[i]) << "\"\n  ours:  " << mine.answer
                          << " " << mine.error << "\n  json5: " << theirs[i].answer;
        }
    }
    return counts;
}

// Keeps the order of first appearance. The set takes a copy, so the text can still be moved into
// the list afterwards.
void addUnique(std::vector<std::string>& out, std::unordered_set<std::string>& seen, std::string text) {
    if (seen.insert(text).second) {
        out.push_back(std::move(text));
    }
}

// A text of n bytes yields n deletions and (n + 1) insertions for each entry of insertions, before
// duplicates are dropped: "{}" gives 2 and 3 × 31 = 93. Positions count bytes, not characters, so
// multi-byte characters are also cut apart and the readers meet broken UTF-8.
std::vector<std::string> corpusWithMutations() {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::vector<std::string> corpus = validCorpus;
    corpus.insert(corpus.end(), invalidCorpus.begin(), invalidCorpus.end());
    for (const std::string& text : corpus) {
        addUnique(out, seen, text);
    }
    for (const std::string& text : corpus) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            addUnique(out, seen, text.substr(0, i) + text.substr(i + 1));
        }
        // Unlike the deletions, this runs up to and including size(), so characters are also added
        // after the end, and the empty text gets its insertions too.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            for (const std::string& insertion : insertions) {
                addUnique(out, seen, text.substr(0, i) + insertion + text.substr(i));
            }
        }
    }
    // Added as it is and not mutated: its 1200 bytes would alone add over 38,000 texts of about
    // that length.
    addUnique(out, seen, deepNesting);
    return out;
}

} // namespace

TEST(JSONTextDifferential, ReaderAcceptsAndReadsWhatJSON5Does) {
    std::string why;
    if (peerMissing(why)) {
        GTEST_SKIP() << why;
    }
    const std::vector<std::string> texts = corpusWithMutations();
    const std::vector<std::size_t> counts = compareAll(texts);
    std::cout << "json5 " << json5Version() << ": " << texts.size() << " cases, " << counts[0] << " agree, "
              << counts[1] << " differ by a lone surrogate, " << counts[2] << " by nesting depth\n";
    EXPECT_EQ(counts[3], 0u);
    // Guards against a run that proves nothing, for instance one where askJSON5 returned no
    // answers and every count is 0.
    EXPECT_GT(counts[0], texts.size() / 2);

    // The corpus is read as its parts say: the valid documents by both readers, the invalid
    // ones by neither.
    const std::vector<TheirAnswer> valid = askJSON5(validCorpus);
    // Only json5's answers are checked against the two lists. Our reader is covered by the
    // comparison above, which contains both corpora: had it decided otherwise, the text would have
    // been counted as differ or as too deep.
    const std::vector<TheirAnswer> invalid = askJSON5(invalidCorpus);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        EXPECT_NE(valid[i].answer, "reject") << printable(validCorpus[i]);
    }
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        EXPECT_EQ(invalid[i].answer, "reject") << printable(invalidCorpus[i]);
    }
}

TEST(JSONTextDifferential, KnownDisagreementsStillHold) {
    std::string why;
    if (peerMissing(why)) {
        GTEST_SKIP() << why;
    }
    std::vector<std::string> examples;
    for (const KnownDisagreement& known : knownDisagreements) {
        examples.push_back(known.example);
    }
    const std::vector<TheirAnswer> theirs = askJSON5(examples);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const OurAnswer mine = ours(examples[i]);
        // Agreement means the entry is out of date and can go; differ, checked next, means the
        // readers now part in some way the entry does not describe.
        EXPECT_NE(compare(mine, theirs[i]), Verdict::agree) << knownDisagreements[i].reason;
        EXPECT_NE(compare(mine, theirs[i]), Verdict::differ) << knownDisagreements[i].reason;
    }
}

TEST(JSONTextDifferential, EditedTextsReadTheSameInJSON5) {
    std::string why;
    if (peerMissing(why)) {
        GTEST_SKIP() << why;
    }
    // Every object document of the corpus and its mutations that the editor can scan, edited
    // at a new key, a nested new key and each of its top-level keys (set and remove).
    const std::string value = R"({"args":["mcp"],"command":"/opt/lirm/libexec/lirm/lirm"})";
    std::vector<std::string> edited;
    std::unordered_set<std::string> seen;
    for (const std::string& text : corpusWithMutations()) {
        JSONValue::Object before;
        try {
            // Gives the top-level members, whose keys become edit paths below; a text that is
            // refused here has nothing to edit.
            before = JSONText::object(text);
        } catch (const JSONText::Failure&) {
            continue;
        }
        std::vector<std::vector<std::string>> paths = {{"lirm"}, {"mcpServers", "lirm"}};
        for (const auto& member : before) {
            paths.push_back({member.first});
        }
        for (const auto& path : paths) {
            // The try covers one path, so a refusal leaves the other paths to be edited. Both
            // edits are made before the loop body starts, so if either throws, neither result for
            // that path is kept.
            try {
                // A text left as it was (a blank one too) is no edit.
                for (std::string result : {JSONText::set(path, value, text), JSONText::remove(path, text)}) {
                    // The result is a copy, since the elements of an initializer list are const
                    // and could not be moved out of.
                    if (result != text) {
                        addUnique(edited, seen, std::move(result));
                    }
                }
            } catch (const JSONText::Failure&) {
                // unquoted keys and values that are not objects: the editor refuses them
            }
        }
    }
    // Without a floor the test would pass on an empty list if the editor began to refuse
    // everything.
    ASSERT_GT(edited.size(), 1000u);
    const std::vector<TheirAnswer> theirs = askJSON5(edited);
    int shown = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const OurAnswer mine = ours(edited[i]);
        // Stricter than compare alone: two refusals count as agreement there, but a text the
        // editor wrote has to be readable. A lone surrogate carried over from the original is
        // still accepted.
        const bool same = mine.answer != "reject" && compare(mine, theirs[i]) != Verdict::differ;
        if (!same && shown++ < 25) {
            ADD_FAILURE() << "edited text \"" << printable(edited[i]) << "\"\n  ours:  " << mine.answer << " "
                          << mine.error << "\n  json5: " << theirs[i].answer;
        }
    }
}
