// The shared JSON coder on a list of 500 accounts (the shape of a backup or a store scan):
// encoding to compact text, decoding back into records, and the dynamic JSONValue made from
// the same list (JSONValue::from, compactString, parse, hashing).
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace lirm;

namespace {

// Accounts in the list, and the item count of every iteration, so the items rate reads as accounts
// per second.
constexpr int accountCount = 500;

// The record the benchmarks send through JSONCoding and JSONValue. toJSON and fromJSON must agree
// on the "accounts" key, or the decoding benchmarks could not read what the encoding ones produce.
struct AccountList {
    std::vector<Account> accounts;

    Json toJSON() const { return Json{{"accounts", JSONCoding::listJSON(accounts)}}; }
    static AccountList fromJSON(const Json& json) {
        return AccountList{JSONCoding::requiredList<Account>(json, "accounts")};
    }
};

// Builds the list from the index alone, with no clock or random source, so every run measures the
// same data. The differing moduli mix optional and plain fields: 167 of the 500 accounts have an
// alias, 72 are disabled and 125 are unverified.
AccountList makeAccounts() {
    using namespace std::chrono;
    const Date created = sys_days(year(2025) / 3 / 1) + hours(12);
    const char* platforms[] = {"gh", "aws", "gcloud", "vercel", "fly"};
    AccountList list;
    for (int i = 0; i < accountCount; ++i) {
        const std::string n = std::to_string(i);
        Account a{};
        // Pads the index to the 12 digits of a UUID's last group: 37 becomes "000000000037". The
        // subtraction is unsigned, so an index of more than 12 digits would wrap. configDir below
        // reuses the id, so it has to be set first.
        a.id = "3f2b8c1e-9d4a-4f6b-8a2e-" + std::string(12 - n.size(), '0') + n;
        a.platform = platforms[i % 5];
        a.name = i % 2 ? "work-" + n : "personal-" + n;
        if (i % 3 == 0) {
            a.alias = "alias" + n;
        }
        a.nicknames = {"nick" + n, "n" + n};
        a.identity = "user" + n + "@example.com";
        a.fields = {{"region", "eu-west-1"}, {"org", "acme/" + n}, {"profile", "default"}};
        a.enabled = i % 7 != 0;
        // The same modulus picks the platform, so the defaults are exactly the 100 "gh" accounts.
        a.isDefault = i % 5 == 0;
        a.configDir = "/home/user/.local/share/lirm/accounts/" + a.id;
        a.policy = Policy{
            ApproveMode::risky, AIAccess::readOnly, i % 11 == 0, {"rm -rf *", "push --force"}, std::nullopt};
        a.status = i % 4 == 0 ? AccountStatus::unverified : AccountStatus::verified;
        a.createdAt = created + seconds(i);
        // Only a verified account gets verifiedAt, one hour after its own createdAt; the others
        // leave it unset.
        if (a.status == AccountStatus::verified) {
            a.verifiedAt = created + hours(1) + seconds(i);
        }
        list.accounts.push_back(std::move(a));
    }
    return list;
}

// Built on the first call and shared by all benchmarks. They call it before their loops, so
// building the list is never timed.
const AccountList& accounts() {
    static const AccountList list = makeAccounts();
    return list;
}

// The compact text of accounts(), made once. It is the input of the decoding and parsing
// benchmarks and the byte count of the compact encoding ones.
const std::string& encoded() {
    static const std::string text = JSONCoding::encodeString(accounts());
    return text;
}

void BM_EncodeAccounts(benchmark::State& state) {
    const AccountList& list = accounts();
    for (auto _ : state) {
        std::string text = JSONCoding::encodeString(list);
        // Keeps the compiler from dropping the otherwise unused result. The text is also freed
        // inside the loop, so its release is part of the time.
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded().size()));
}
BENCHMARK(BM_EncodeAccounts)->Unit(benchmark::kMicrosecond);

void BM_EncodeAccountsPretty(benchmark::State& state) {
    const AccountList& list = accounts();
    for (auto _ : state) {
        std::string text = JSONCoding::encodeString(list, true);
        benchmark::DoNotOptimize(text);
    }
    // No byte rate here: encoded() holds the compact text, whose size does not match the indented
    // output.
    state.SetItemsProcessed(state.iterations() * accountCount);
}
BENCHMARK(BM_EncodeAccountsPretty)->Unit(benchmark::kMicrosecond);

void BM_DecodeAccounts(benchmark::State& state) {
    const std::string& text = encoded();
    for (auto _ : state) {
        AccountList list = JSONCoding::decode<AccountList>(text);
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeAccounts)->Unit(benchmark::kMicrosecond);

void BM_JSONValueFromAccounts(benchmark::State& state) {
    const AccountList& list = accounts();
    for (auto _ : state) {
        JSONValue value = JSONValue::from(list);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
}
BENCHMARK(BM_JSONValueFromAccounts)->Unit(benchmark::kMicrosecond);

void BM_JSONValueEncode(benchmark::State& state) {
    // Converted once before the loop, so only the writing of the text is timed.
    const JSONValue value = JSONValue::from(accounts());
    for (auto _ : state) {
        std::string text = value.compactString();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
    // Counts the bytes of the coder's text for the same list, not those compactString returned.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded().size()));
}
BENCHMARK(BM_JSONValueEncode)->Unit(benchmark::kMicrosecond);

void BM_JSONValueParse(benchmark::State& state) {
    const std::string& text = encoded();
    for (auto _ : state) {
        JSONValue value = JSONValue::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JSONValueParse)->Unit(benchmark::kMicrosecond);

void BM_JSONValueDecodeAccounts(benchmark::State& state) {
    // Starts from a ready value, so unlike BM_DecodeAccounts no text is parsed in the loop.
    const JSONValue value = JSONValue::from(accounts());
    for (auto _ : state) {
        AccountList list = value.decode<AccountList>();
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
}
BENCHMARK(BM_JSONValueDecodeAccounts)->Unit(benchmark::kMicrosecond);

void BM_JSONValueHashAndCompare(benchmark::State& state) {
    const JSONValue a = JSONValue::from(accounts());
    // An equal copy, so the comparison cannot end early at a difference. Hash and comparison share
    // one loop, and the reported time is their sum.
    const JSONValue b = a;
    for (auto _ : state) {
        std::size_t h = std::hash<JSONValue>{}(a);
        bool same = a == b;
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(same);
    }
    state.SetItemsProcessed(state.iterations() * accountCount);
}
BENCHMARK(BM_JSONValueHashAndCompare)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
