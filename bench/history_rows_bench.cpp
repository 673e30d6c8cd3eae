// Main-waterfall rows computed again from the IQ history, as the waterfall zoomed in time asks for
// them: rows of a tenth of a second at 2,400,000 samples/s, at most 16 transforms each, from a
// ring of noise. Items are rows; the counter screen_seconds is how long a worker takes to fill a
// 700-row waterfall, the figure a user waits for after a zoom or a pan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "app/option.h"
#include "bench/bench_support.h"
#include "foundation/easy.h"
#include "radio/history_rows.h"
#include "radio/iq_history.h"
#include "radio/radio.h"

namespace {

constexpr int32_t RATE = 2400000;
constexpr int64_t ROW_BYTES = RATE / 5;   // a tenth of a second of IQ bytes
constexpr int64_t RING = 100 * ROW_BYTES; // ten seconds
constexpr int32_t SCREEN_ROWS = 700;

void history_rows_at_the_finest_zoom(benchmark::State& state)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    option_sample_rate = RATE;
    easy_memory_allocate(&iq_buffer.pointer, RING);
    iq_buffer.size = RING;
    std::mt19937 random(1);
    std::normal_distribution<float> noise(127.5f, 12);
    for (int64_t i = 0; i < RING; i++)
        iq_buffer.pointer[i] = static_cast<uint8_t>(std::clamp(noise(random), 0.0f, 255.0f));
    iq_buffer.written = RING;
    // The stored rows' transform interval of a 3-minute history of this width.
    const uint64_t interval = radio_size_iq_history(3.0, RATE, width, 2048, 0).waterfall_fft_byte_interval;
    struct history_rows_work work;
    history_rows_create(&work, width);
    int64_t row = 0;
    for (auto _ : state) {
        const int64_t from = (row % 99) * ROW_BYTES;
        benchmark::DoNotOptimize(history_row(&work, from, from + ROW_BYTES, interval, 16));
        row += 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["screen_seconds"] = benchmark::Counter(static_cast<double>(state.iterations()) / SCREEN_ROWS,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    history_rows_free(&work);
    easy_memory_allocate(&iq_buffer.pointer, 0);
    iq_buffer = {};
}

} // namespace

BENCHMARK(history_rows_at_the_finest_zoom)->Arg(8192)->Arg(1024)->Unit(benchmark::kMillisecond);
