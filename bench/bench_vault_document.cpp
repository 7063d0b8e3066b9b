// Reading and writing a 10,000-entry vault document beside nlohmann parse and dump alone.
#include "core/vault.h"

#include <benchmark/benchmark.h>

namespace {

// Built on the first call and kept, so the benchmarks all work on the same bytes. The dash and the
// umlaut in each title put multi-byte UTF-8 in the text.
const std::string& document() {
    static const std::string text = [] {
        kestrim::Vault vault;
        for (int i = 0; i < 10'000; ++i)
            vault.append(kestrim::makeTokenEntry("Service " + std::to_string(i) + " – Zürich",
                                                 "user" + std::to_string(i) + "@example.com",
                                                 "service" + std::to_string(i) + ".example",
                                                 "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", "SHA1", "6",
                                                 "30"));
        return kestrim::writeVaultDocument(vault);
    }();
    return text;
}

void BM_readVaultDocument(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrim::readVaultDocument(document()));
    // Iterations times document size in bytes gives the report a throughput beside the time,
    // comparable across the four benchmarks.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

void BM_nlohmannParse(benchmark::State& state) {
    // ordered_json keeps the keys in document order, so this is the parse cost of that type, not
    // of nlohmann's sorted default.
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(document()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

void BM_writeVaultDocument(benchmark::State& state) {
    // Parsed before the loop, so only writing is timed. The dereference relies on the document
    // being readable, which holds as writeVaultDocument made it.
    const auto vault = *kestrim::readVaultDocument(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrim::writeVaultDocument(vault));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

void BM_nlohmannDump(benchmark::State& state) {
    const auto json = nlohmann::ordered_json::parse(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(json.dump(-1, ' ', false));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

} // namespace

BENCHMARK(BM_readVaultDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_writeVaultDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
