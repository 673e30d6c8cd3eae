// The main waterfall's scales for a 1920 x 1080 waterfall, computed as every frame computes them
// before drawing: the frequency scale's ticks and MHz labels over 1920 columns, and the time
// scale's ticks and labels over 1080 rows, each row's time looked up in the history's time line
// (3 minutes at 2,880,000 samples/s, full). Part of waterfall_texture_bench, so the figure stands
// beside main_texture_new_row (one new row of the main texture) of the same run; the scales should
// take less than a tenth of that.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "app/option.h"
#include "radio/history_timeline.h"
#include "radio/radio.h"
#include "ui/scale_ticks.h"
#include "ui/user.h"

namespace {

constexpr int32_t SCALE_WIDTH = 1920;
constexpr int32_t SCALE_HEIGHT = 1080;
constexpr int32_t RATE = 2880000;
constexpr int64_t HISTORY_BYTES = int64_t{2} * RATE * 180;
constexpr int64_t RING_ROWS = 2048;

scale_ticks frequency_ticks;
scale_ticks time_ticks;

void scales_per_frame(benchmark::State& state)
{
    option_sample_rate = RATE;
    history_timeline_initialize(HISTORY_BYTES, HISTORY_BYTES / RING_ROWS, RATE);
    history_timeline_wrote(2 * HISTORY_BYTES, 1000.0, 1.8e9);
    iq_buffer.size = HISTORY_BYTES;
    iq_buffer.written = 2 * HISTORY_BYTES;
    now = 1000.0;
    for (auto _ : state) {
        user_frequency_scale_ticks(130.56e6, 133.44e6, SCALE_WIDTH, &frequency_ticks);
        user_time_scale_compute(SCALE_HEIGHT, &time_ticks);
        benchmark::DoNotOptimize(frequency_ticks.count + time_ticks.count);
    }
    state.counters["frequency_ticks"] = frequency_ticks.count;
    state.counters["time_ticks"] = time_ticks.count;
    iq_buffer = {};
    history_timeline_terminate();
}

} // namespace

BENCHMARK(scales_per_frame)->Unit(benchmark::kMicrosecond);
