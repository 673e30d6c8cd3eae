// The main waterfall's rows at the highest sample rate, 3,072,000 samples/s, with the default
// 8192 x 2048 waterfall over 3 minutes: windowing, transform, magnitudes and row averaging for one
// 64 KiB read of samples per iteration, as the radio thread does them. The real-time factor is
// seconds of signal turned into rows per second of CPU; it must stay well above 1, since the radio
// thread does this beside its other work on one core.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include "app/option.h"
#include "bench/bench_support.h"
#include "foundation/easy.h"
#include "radio/iq_history.h"
#include "radio/radio.h"
#include "radio/waterfall_rows.h"
#include "ui/waterfall.h"

namespace {

constexpr int32_t RATE = 3072000;
constexpr int BLOCK_SAMPLES = 32768; // one 64 KiB read of IQ bytes

void main_waterfall_rows(benchmark::State& state)
{
    option_sample_rate = RATE;
    option_main_fft_width = static_cast<int32_t>(state.range(0));
    option_main_fft_height = static_cast<int32_t>(state.range(1));
    iq_history_sizing sizing = radio_size_iq_history(3.0, RATE, option_main_fft_width, option_main_fft_height, 0);
    iq_buffer.waterfall_fft_byte_interval = sizing.waterfall_fft_byte_interval;
    vertical_oversample_factor = sizing.vertical_oversample_factor;
    horizontal_oversample_factor = 1;
    // The rows land in a ring as the user interface sets it up.
    easy_memory_allocate(&main_fft.power_codes,
                         int64_t{option_main_fft_width} * option_main_fft_height * int64_t{sizeof(uint16_t)});
    easy_memory_allocate(&main_fft.row_center, option_main_fft_height * int64_t{sizeof(double)});
    easy_memory_allocate(&main_fft.row_flags, option_main_fft_height);
    main_fft.index = 0; // the previous size's write position would lie beyond a smaller ring
    main_fft.initialized = 1;
    radio_waterfall_initialize();

    std::vector<std::complex<float>> block(BLOCK_SAMPLES);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.1f);
    for (auto& sample : block) sample = {noise(random), noise(random)};
    easy_buffer samples = {};
    struct radio_input snapshot = {};
    for (auto _ : state) {
        easy_buffer_append(&samples, block.data(), BLOCK_SAMPLES * 8);
        radio_main_waterfall_rows(&samples, snapshot);
    }
    const double seconds_of_signal = static_cast<double>(state.iterations()) * BLOCK_SAMPLES / RATE;
    state.SetItemsProcessed(state.iterations() * BLOCK_SAMPLES);
    state.counters["real_time_factor"] = benchmark::Counter(seconds_of_signal, benchmark::Counter::kIsRate);
    state.counters["oversample_factor"] = sizing.vertical_oversample_factor;

    easy_buffer_free(&samples, samples.size);
    radio_waterfall_terminate();
    main_fft.initialized = 0;
    easy_memory_allocate(&main_fft.power_codes, 0);
    easy_memory_allocate(&main_fft.row_center, 0);
    easy_memory_allocate(&main_fft.row_flags, 0);
}

} // namespace

BENCHMARK(main_waterfall_rows)->Args({8192, 2048})->Args({1024, 768})->Unit(benchmark::kMillisecond);
