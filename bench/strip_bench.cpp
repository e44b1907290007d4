// strip_high_bits against memcpy of the same length, on buffers that stay in the L1 cache: the
// transform should cost about what moving the bytes costs.
//
// Besides bytes per second, each result has B/cycle: bytes per cycle of the CPU's nominal clock
// as Google Benchmark reads it, for machines (most VMs) that offer no cycle counter to perf. The
// library prints "/s" after it, as after every counter derived from the elapsed time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"

namespace {

// WordStar-like text: about one byte in eight with bit 7 set, like the real documents.
void fill_wordstar_like(uint8_t* buffer, size_t count) {
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const uint8_t letter = static_cast<uint8_t>(' ' + (state >> 16) % 95);
        buffer[i] = ((state >> 8) % 8 == 0) ? static_cast<uint8_t>(letter | 0x80) : letter;
    }
}

// A measurement of a wrong result means nothing: before timing, compare strip_high_bits with
// the plain definition at every start offset within a word and every length up to a few
// vector widths, and at the block size.
bool strip_matches_definition() {
    static uint8_t input[BLOCK_SIZE + 64];
    static uint8_t actual[BLOCK_SIZE + 64];
    fill_wordstar_like(input, sizeof input);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t count = 0; count <= BLOCK_SIZE; count = (count < 300) ? count + 1 : count * 2) {
            std::memcpy(actual, input, sizeof actual);
            strip_high_bits(actual + offset, static_cast<uint16_t>(count));
            for (size_t i = 0; i < sizeof actual; ++i) {
                const bool inside = i >= offset && i < offset + count;
                const uint8_t want = inside ? static_cast<uint8_t>(input[i] & 0x7F) : input[i];
                if (actual[i] != want) {
                    std::fprintf(stderr,
                                 "strip_high_bits wrong at offset %zu, count %zu, byte %zu\n",
                                 offset, count, i);
                    return false;
                }
            }
        }
    }
    return true;
}

void set_counters(benchmark::State& state, size_t count) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["B/cycle"] = benchmark::Counter(
        bytes / benchmark::CPUInfo::Get().cycles_per_second, benchmark::Counter::kIsRate);
}

// The transform on the program's own buffer, as a conversion runs it. Clearing bits that are
// already clear costs the same, so the buffer is filled once.
void BM_strip_high_bits(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    fill_wordstar_like(conversion_buffer, BLOCK_SIZE);
    for (auto _ : state) {
        strip_high_bits(conversion_buffer, static_cast<uint16_t>(count));
        benchmark::ClobberMemory();
    }
    set_counters(state, count);
}

// The same transform starting one byte past the buffer's alignment.
void BM_strip_high_bits_unaligned(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    fill_wordstar_like(conversion_buffer, BLOCK_SIZE);
    for (auto _ : state) {
        strip_high_bits(conversion_buffer + 1, static_cast<uint16_t>(count));
        benchmark::ClobberMemory();
    }
    set_counters(state, count);
}

// The reference: copying the same bytes from the buffer to another one in cache.
void BM_memcpy(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    static uint8_t target[BLOCK_SIZE];
    fill_wordstar_like(conversion_buffer, BLOCK_SIZE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        std::memcpy(target, conversion_buffer, count);
        benchmark::ClobberMemory();
    }
    set_counters(state, count);
}

BENCHMARK(BM_strip_high_bits)->Arg(BLOCK_SIZE)->Arg(BLOCK_SIZE - 1)->Arg(100);
BENCHMARK(BM_strip_high_bits_unaligned)->Arg(BLOCK_SIZE - 1);
BENCHMARK(BM_memcpy)->Arg(BLOCK_SIZE)->Arg(BLOCK_SIZE - 1)->Arg(100);

} // namespace

int main(int argc, char** argv) {
    if (!strip_matches_definition()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
