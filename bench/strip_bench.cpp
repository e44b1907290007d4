// strip_high_bits against memcpy of the same length, on buffers that stay in the cache: the
// transform should cost about what moving the bytes costs. Measured on the host's own block
// (BLOCK_SIZE, the size of every read of a conversion) and on 4096 bytes, the DOS block.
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

constexpr size_t DOS_BLOCK = 4096;

// WordStar-like text: about one byte in eight with bit 7 set, like the real documents.
void fill_wordstar_like(uint8_t* buffer, size_t count) {
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const uint8_t letter = static_cast<uint8_t>(' ' + (state >> 16) % 95);
        buffer[i] = ((state >> 8) % 8 == 0) ? static_cast<uint8_t>(letter | 0x80) : letter;
    }
}

// One run of strip_high_bits on `count` bytes at `offset` of a copy of `input`, compared with
// the plain definition: only those bytes change, each loses bit 7, and the result says whether
// any had it.
bool strip_case_matches(const uint8_t* input, size_t size, size_t offset, size_t count) {
    static uint8_t actual[BLOCK_SIZE + 64];
    static uint8_t expected[BLOCK_SIZE + 64];
    std::memcpy(actual, input, size);
    std::memcpy(expected, input, size);
    bool any_high = false;
    for (size_t i = offset; i < offset + count; ++i) {
        any_high = any_high || (expected[i] & 0x80) != 0;
        expected[i] = static_cast<uint8_t>(expected[i] & 0x7F);
    }
    const bool said_high = strip_high_bits(actual + offset, count) != 0;
    if (std::memcmp(actual, expected, size) != 0 || said_high != any_high) {
        size_t i = 0;
        while (i < size && actual[i] == expected[i]) {
            ++i;
        }
        std::fprintf(stderr,
                     "strip_high_bits wrong at offset %zu, count %zu: first bad byte %zu of %zu, "
                     "said %s bit 7, %s\n",
                     offset, count, i, size, said_high ? "some" : "no",
                     any_high ? "some had it" : "none had it");
        return false;
    }
    return true;
}

// A measurement of a wrong result means nothing: before timing, compare strip_high_bits with
// the plain definition at every start offset within a word and every length up to a few
// vector widths, then at lengths doubling up to the block and at the block itself; on text
// with bit 7 here and there, and on text without it, where the result must say so.
bool strip_matches_definition() {
    static uint8_t input[BLOCK_SIZE + 64];
    fill_wordstar_like(input, sizeof input);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t count = 0; count <= BLOCK_SIZE; count = (count < 300) ? count + 1 : count * 2) {
            if (!strip_case_matches(input, sizeof input, offset, count)) {
                return false;
            }
        }
        if (!strip_case_matches(input, sizeof input, offset, BLOCK_SIZE)) {
            return false;
        }
    }
    for (uint8_t& byte : input) {
        byte = static_cast<uint8_t>(byte & 0x7F);
    }
    for (const size_t count : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, DOS_BLOCK,
                               BLOCK_SIZE - 1, BLOCK_SIZE}) {
        if (!strip_case_matches(input, sizeof input, 1, count)) {
            return false;
        }
    }
    // One byte with bit 7 in text that has none otherwise, at each end and in the middle.
    for (const size_t at : {size_t{0}, BLOCK_SIZE / 2 + 3, BLOCK_SIZE - 1}) {
        input[at] = static_cast<uint8_t>(input[at] | 0x80);
        const bool matches = strip_case_matches(input, sizeof input, 0, BLOCK_SIZE);
        input[at] = static_cast<uint8_t>(input[at] & 0x7F);
        if (!matches) {
            return false;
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

// The transform on the program's own buffer, as a conversion runs it, over `count` bytes from
// `offset` past the buffer's alignment. With `fresh` the block starts with a byte that has bit 7,
// so every byte is cleared, as in a WordStar document (clearing bits already clear costs the
// same, so one byte set again is enough); without, the block is converted text, which is only
// looked through.
void BM_strip_high_bits(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const size_t offset = static_cast<size_t>(state.range(1));
    const bool fresh = state.range(2) != 0;
    fill_wordstar_like(conversion_buffer, BLOCK_SIZE);
    uint8_t* const block = conversion_buffer + offset;
    for (auto _ : state) {
        if (fresh) {
            block[0] = static_cast<uint8_t>(block[0] | 0x80);
        }
        benchmark::DoNotOptimize(strip_high_bits(block, count));
        benchmark::ClobberMemory();
    }
    set_counters(state, count);
}

// The reference: copying the same bytes from the buffer to another one in cache.
void BM_memcpy(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    alignas(BLOCK_ALIGNMENT) static uint8_t target[BLOCK_SIZE];
    fill_wordstar_like(conversion_buffer, BLOCK_SIZE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        std::memcpy(target, conversion_buffer, count);
        benchmark::ClobberMemory();
    }
    set_counters(state, count);
}

// Arguments: bytes, offset past the alignment, whether the block has bit 7 to clear.
BENCHMARK(BM_strip_high_bits)
    ->Args({BLOCK_SIZE, 0, 1})
    ->Args({BLOCK_SIZE - 1, 0, 1})
    ->Args({BLOCK_SIZE - 1, 1, 1})
    ->Args({DOS_BLOCK, 0, 1})
    ->Args({100, 0, 1})
    ->Args({BLOCK_SIZE, 0, 0});
BENCHMARK(BM_memcpy)->Arg(BLOCK_SIZE)->Arg(BLOCK_SIZE - 1)->Arg(DOS_BLOCK)->Arg(100);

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
