// What an end-to-end account's key derivation costs: one run is what a sign-in waits for on the
// device (off the user-interface thread) and what a thief of the service's database pays for each
// password guess. At the service's default cost and at the floor the app accepts.
#include "e2e/key_scheme.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

void BM_deriveKeys(benchmark::State& state) {
    const kestrim::e2e::KdfParams params{std::uint32_t(state.range(0)),
                                         std::uint32_t(state.range(1)), 1};
    const std::array<std::uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrim::e2e::deriveKeys("correct horse battery", salt, params));
}

} // namespace

// The service's default (64 MiB, 3 passes) and the floor of what the app accepts (19 MiB, 2).
BENCHMARK(BM_deriveKeys)->Args({64 * 1024, 3})->Args({19456, 2})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
