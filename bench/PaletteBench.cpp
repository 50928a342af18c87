// The command palette's work per keystroke over a catalogue of 1,000 entries: the
// ranking alone, and the ranking with the update of the result list the view shows.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "App/Shell/Window/PaletteRanking.hpp"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using lirm::PaletteItem;

// Each account gives three entries, so the loop ends at 1002 after 334 accounts, and the cut to
// 1000 leaves the last account only its "Start" entry.
std::vector<PaletteItem> catalogue() {
    std::vector<PaletteItem> items;
    const char* platforms[] = {"gh", "vercel", "supabase", "aws", "fly", "neon", "railway", "cloudflare"};
    for (int i = 0; items.size() < 1000; ++i) {
        const std::string ref = std::string(platforms[i % 8]) + "/account-" + std::to_string(i);
        const std::string id = std::to_string(i);
        items.emplace_back("acct-start-" + id, "Start " + ref, "Runs tool as this account", "play.fill",
                           PaletteItem::Action::startCLI, id);
        items.emplace_back("acct-term-" + id, "Open terminal as " + ref, "user" + id + "@example.com",
                           "terminal", PaletteItem::Action::openShell, id);
        items.emplace_back("acct-" + id, ref, "user" + id + "@example.com · shortcut a" + id, "person",
                           PaletteItem::Action::showAccounts);
    }
    // The size only shrinks here, so the second argument is never copied in; it spares PaletteItem
    // the need for a default constructor.
    items.resize(1000, items.back());
    return items;
}

// The query as it grows while someone types, from the empty palette on. The benchmarks go round
// these nine, so the reported time is an average over short and long queries.
const std::vector<std::string> keystrokes{"",      "s",      "st",      "sta",     "star",
                                          "start", "start ", "start g", "start gh"};

void rankPerKeystroke(benchmark::State& state) {
    const auto items = catalogue();
    std::size_t step = 0;
    for (auto _ : state) {
        auto ranked = lirm::PaletteRanking::rank(items, keystrokes[step++ % keystrokes.size()]);
        benchmark::DoNotOptimize(ranked);
    }
}
BENCHMARK(rankPerKeystroke)->Unit(benchmark::kMicrosecond);

void rankAndUpdateListPerKeystroke(benchmark::State& state) {
    const auto items = catalogue();
    // The row values below must follow the order of these role names. The list outlives the
    // iterations, so each update starts from the rows of the previous query.
    lirm::KeyedListModel list({"itemId", "title", "subtitle", "symbol"});
    std::size_t step = 0;
    for (auto _ : state) {
        const auto ranked = lirm::PaletteRanking::rank(items, keystrokes[step++ % keystrokes.size()]);
        std::vector<lirm::KeyedListModel::Row> rows;
        rows.reserve(ranked.size());
        // The ranking yields positions in `items`, not entries, so it is valid only for the same
        // unchanged vector.
        for (std::size_t position : ranked) {
            const PaletteItem& item = items[position];
            rows.push_back({QString::fromStdString(item.id), QString::fromStdString(item.title),
                            QString::fromStdString(item.subtitle), QString::fromStdString(item.icon)});
        }
        list.update(std::move(rows));
    }
}
BENCHMARK(rankAndUpdateListPerKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
