// Editing an agent's settings file of 10 MB (the size a long-used .claude.json reaches, with
// its per-project histories) as the agent connector does: the MCP entry replaced, inserted
// and removed, each edit checking the whole text with the JSON5 reader before and after.
// The goal is well under 100 ms per edit. Reading the whole file into values, and the check
// alone, are measured beside them.
#include "LirmCore/Agents/JSON5Reader.hpp"
#include "LirmCore/Agents/JSONText.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace lirm;

namespace {

constexpr std::size_t targetSize = 10 * 1000 * 1000;

const std::string entry = R"({"args":["mcp"],"command":"/opt/lirm/libexec/lirm/lirm"})";

// Comments, trailing commas, escapes, non-ASCII text and numbers of every form, with the
// "mcpServers" object last, so the scanner walks every member of the root before it.
std::string settingsText(bool withEntry) {
    std::string text =
        "{\n  // Settings of the agent, kept by hand and by the agent\n  \"numStartups\": 412,\n"
        "  \"theme\": \"dark\",\n  \"projects\": {\n";
    for (int i = 0; text.size() < targetSize; ++i) {
        const std::string n = std::to_string(i);
        text += "    \"/home/user/work/project-" + n + "\": {\n";
        text += "      /* last opened " + n + " */\n";
        text += "      \"allowedTools\": [\"Bash(git status)\", \"Read\", 'Edit',],\n";
        text += "      \"history\": [\n";
        for (int h = 0; h < 8; ++h) {
            text += "        {\"display\": \"fix the \\\"flaky\\\" test in src/m\u00f6dule" +
                    std::to_string(h) +
                    ".cpp \u2014 see {braces} and [brackets] // not a comment\", \"pastedContents\": {}},\n";
        }
        text += "      ],\n";
        text += "      \"lastCost\": 0.0" + n + ", \"lastDuration\": 0x" + std::to_string(1000 + i % 9000) +
                ", \"exampleFilesGeneratedAt\": 1.7e12,\n";
        text += "    },\n";
    }
    text += "  },\n  \"mcpServers\": {\n    \"other\": { \"command\": \"/usr/bin/other\", \"args\": [] },\n";
    if (withEntry) {
        text += "    \"lirm\": " + entry + ",\n";
    }
    text += "  },\n}\n";
    return text;
}

const std::string& withEntry() {
    static const std::string text = settingsText(true);
    return text;
}

const std::string& withoutEntry() {
    static const std::string text = settingsText(false);
    return text;
}

const std::vector<std::string> path = {"mcpServers", "lirm"};
const std::string otherEntry = R"({"args":["mcp"],"command":"/Applications/Lirm/lirm"})";

void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SetReplacesEntry(benchmark::State& state) {
    const std::string& text = withEntry();
    for (auto _ : state) {
        std::string edited = JSONText::set(path, otherEntry, text);
        benchmark::DoNotOptimize(edited);
    }
    finish(state, text.size());
}

void BM_SetInsertsEntry(benchmark::State& state) {
    const std::string& text = withoutEntry();
    for (auto _ : state) {
        std::string edited = JSONText::set(path, entry, text);
        benchmark::DoNotOptimize(edited);
    }
    finish(state, text.size());
}

void BM_RemoveEntry(benchmark::State& state) {
    const std::string& text = withEntry();
    for (auto _ : state) {
        std::string edited = JSONText::remove(path, text);
        benchmark::DoNotOptimize(edited);
    }
    finish(state, text.size());
}

void BM_ReadWholeObject(benchmark::State& state) {
    const std::string& text = withEntry();
    for (auto _ : state) {
        JSONValue::Object members = JSONText::object(text);
        benchmark::DoNotOptimize(members);
    }
    finish(state, text.size());
}

void BM_CheckOnly(benchmark::State& state) {
    const std::string& text = withEntry();
    for (auto _ : state) {
        JSON5Reader::Shape shape = JSON5Reader::check(text);
        benchmark::DoNotOptimize(shape);
    }
    finish(state, text.size());
}

} // namespace

BENCHMARK(BM_SetReplacesEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetInsertsEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWholeObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
