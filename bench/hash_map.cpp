// _voHashMap insert and lookup against std::unordered_map on the same keys.
#include "lib/core/HashMap.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

using namespace vorlane;

namespace {

// i times 7919 spreads the numbers, and each key is distinct: i = 2 gives
// "cert-cache/CN=host15838.example.org". All keys share the same prefix and suffix, so they differ
// only in the digits.
std::vector<std::string> makeKeys(size_t n)
{
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i)
        keys.push_back("cert-cache/CN=host" + std::to_string(i * 7919) + ".example.org");
    return keys;
}

// Bucket count as the process-wide caches choose it, and one sized to the key count.
uint32_t bucketsFor(const benchmark::State &state) { return static_cast<uint32_t>(state.range(1)); }

// Each iteration builds a new map with the fixed bucket count from range(1), so construction and
// every insert are timed.
void BM_VoHashMapInsert(benchmark::State &state)
{
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        _voHashMap map(bucketsFor(state));
        for (const std::string &k : keys)
            map.hashAddKey(k.c_str());
        benchmark::DoNotOptimize(map.getCount());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_StdUnorderedMapInsert(benchmark::State &state)
{
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The standard map starts empty with no reserve, so its rehashing as it grows is timed,
        // whatever bucket count range(1) gives the other map.
        std::unordered_map<std::string, void *> map;
        for (const std::string &k : keys)
            map.emplace(k, nullptr);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// The map is filled once before the loop; only the lookups are timed.
void BM_VoHashMapLookup(benchmark::State &state)
{
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    _voHashMap map(bucketsFor(state));
    for (const std::string &k : keys)
        map.hashAddKey(k.c_str());
    for (auto _ : state) {
        size_t found = 0;
        // Every key was inserted, so found ends equal to the key count; summing it keeps the
        // lookups from being optimized away.
        for (const std::string &k : keys)
            found += map.hashContains(k.c_str()) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_StdUnorderedMapLookup(benchmark::State &state)
{
    const auto keys = makeKeys(static_cast<size_t>(state.range(0)));
    std::unordered_map<std::string, void *> map;
    for (const std::string &k : keys)
        map.emplace(k, nullptr);
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string &k : keys)
            found += map.count(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// Keys, buckets: the fixed bucket count makes lookups degrade into list walks once the map
// holds many more keys than buckets.
void mapSizes(benchmark::internal::Benchmark *b)
{
    // Pairs of keys and buckets: 100000 keys in 400 buckets average 250 keys per chain, while
    // 100003 buckets average about one; 10000 keys in 521 buckets average about 19.
    b->Args({100, 521})->Args({1000, 521})->Args({10000, 521})->Args({10000, 10007})->Args({100000, 400})->Args(
        {100000, 100003});
}

} // namespace

// Apply registers all six key/bucket pairs for each of the four benchmarks, so both maps run on
// the same sizes.
BENCHMARK(BM_VoHashMapInsert)->Apply(mapSizes);
BENCHMARK(BM_StdUnorderedMapInsert)->Apply(mapSizes);
BENCHMARK(BM_VoHashMapLookup)->Apply(mapSizes);
BENCHMARK(BM_StdUnorderedMapLookup)->Apply(mapSizes);

BENCHMARK_MAIN();
