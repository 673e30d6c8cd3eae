// The main waterfall's image at the defaults (a ring of 2048 rows of 8192 power codes) for a
// 1920 x 1080 texture: the resampling to the texture width and height and the colouring that
// draw_main_waterfall does before its upload (the upload itself is left out: it is the graphics
// driver's work, not ours). The ring holds a retune: its older half was received 600 kHz below
// today's centre, then a few rows of settling without data, then rows at today's centre, so the
// image has shifted rows, "no data" beside them and "no data" rows. The cases:
//   rebuild   - a wheel notch between the two widest zoom steps: every texture row recomputed from
//               the ring and coloured (the same work as after a pan, a retune or a resize);
//   recolour  - a colour offset change: every texture row coloured again;
//   new_row   - one row appended by the radio thread, as on most frames;
//   image_copy - a plain copy of a 1920 x 1080 image of 4-byte pixels, the yardstick the rebuild
//               is measured against (bench/bench_table.py shows the ratio).
// The figure is the time per update; a frame at 60 Hz lasts 16.7 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "ui/user.h"
#include "ui/waterfall.h"
#include "ui/waterfall_texture.h"

namespace {

constexpr int32_t TEXTURE_WIDTH = 1920;
constexpr int32_t TEXTURE_HEIGHT = 1080;

// Rows of linear magnitudes as the radio thread makes them: a noise floor with a few stations.
std::vector<float> spectrum_rows(int32_t width, int32_t rows)
{
    std::vector<float> values(static_cast<size_t>(width) * rows);
    std::mt19937 random(3);
    std::exponential_distribution<float> noise(1.0f);
    const int32_t stations[] = {width / 7, width / 3, width / 2 + 40, 5 * width / 6};
    for (int32_t r = 0; r < rows; r++) {
        float* row = values.data() + static_cast<size_t>(r) * width;
        for (int32_t i = 0; i < width; i++) row[i] = 0.02f * std::sqrt(noise(random));
        for (int32_t s : stations)
            for (int32_t i = s - 3; i <= s + 3; i++) row[i] += 20.0f / (1 + std::abs(i - s));
    }
    return values;
}

constexpr double NEW_CENTER = 100e6;  // today's centre, Hz
constexpr double OLD_CENTER = 99.4e6; // the centre before the retune
constexpr int32_t SETTLING_ROWS = 4;  // rows without data after the retune

// The main record as the user interface sets it up, its ring full of rows: the older half at
// OLD_CENTER, then SETTLING_ROWS without data, then rows at NEW_CENTER, the first one flagged.
void set_up_main_record()
{
    const int32_t width = option_main_fft_width, rows = option_main_fft_height;
    main_fft = {};
    const std::vector<float> values = spectrum_rows(width, rows);
    easy_memory_allocate(&main_fft.power_codes, int64_t{width} * rows * int64_t{sizeof(uint16_t)});
    for (size_t i = 0; i < values.size(); i++) main_fft.power_codes[i] = waterfall_power_code(values[i] * values[i]);
    easy_memory_allocate(&main_fft.row_center, rows * int64_t{sizeof(double)});
    easy_memory_allocate(&main_fft.row_flags, rows);
    for (int32_t r = 0; r < rows; r++) {
        const int32_t after = r - rows / 2; // rows since the retune
        main_fft.row_center[r] = after < 0 ? OLD_CENTER : NEW_CENTER;
        main_fft.row_flags[r] = after < 0                ? 0
                                : after < SETTLING_ROWS  ? WATERFALL_ROW_NO_DATA
                                : after == SETTLING_ROWS ? WATERFALL_ROW_RETUNE
                                                         : 0;
    }
    main_fft.initialized = 1;
    zoom_factor = 1;
    zoom_center = 0;
    color_offset = 0;
    output = {};
    output.actual_frequency = NEW_CENTER;
}

void free_main_record()
{
    easy_memory_allocate(&main_fft.rgb_buffer, 0);
    easy_memory_allocate(&main_fft.power_codes, 0);
    easy_memory_allocate(&main_fft.db_rs2, 0);
    easy_memory_allocate(&main_fft.dirty_rs2, 0);
    easy_memory_allocate(&main_fft.row_center, 0);
    easy_memory_allocate(&main_fft.row_flags, 0);
    easy_memory_allocate(&main_fft.flags_rs1, 0);
    main_fft = {};
}

void main_texture_rebuild(benchmark::State& state)
{
    set_up_main_record();
    int32_t last_index = 0;
    waterfall_main_image_update(&main_fft, &last_index, TEXTURE_WIDTH, TEXTURE_HEIGHT, 1, 0, nullptr);
    int32_t notch = 0;
    for (auto _ : state) {
        notch = 1 - notch;
        zoom_factor = std::pow(2.0, notch / 4.0);
        waterfall_main_image_update(&main_fft, &last_index, TEXTURE_WIDTH, TEXTURE_HEIGHT, 0, 1, nullptr);
        benchmark::DoNotOptimize(main_fft.rgb_buffer[0]);
    }
    // What the ring of the defaults costs in memory: one 16-bit code per bin.
    state.counters["ring_mib"] =
        static_cast<double>(option_main_fft_width) * option_main_fft_height * sizeof(*main_fft.power_codes) / 1048576.0;
    free_main_record();
}

void main_texture_recolor(benchmark::State& state)
{
    set_up_main_record();
    int32_t last_index = 0;
    waterfall_main_image_update(&main_fft, &last_index, TEXTURE_WIDTH, TEXTURE_HEIGHT, 1, 0, nullptr);
    for (auto _ : state) {
        color_offset = color_offset == 0 ? 10.0f : 0.0f;
        waterfall_main_image_update(&main_fft, &last_index, TEXTURE_WIDTH, TEXTURE_HEIGHT, 0, 0, nullptr);
        benchmark::DoNotOptimize(main_fft.rgb_buffer[0]);
    }
    free_main_record();
}

void image_copy(benchmark::State& state)
{
    const size_t bytes = size_t{TEXTURE_WIDTH} * TEXTURE_HEIGHT * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        from[0] += 1;
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void main_texture_new_row(benchmark::State& state)
{
    set_up_main_record();
    int32_t last_index = 0;
    waterfall_main_image_update(&main_fft, &last_index, TEXTURE_WIDTH, TEXTURE_HEIGHT, 1, 0, nullptr);
    const std::vector<float> row = spectrum_rows(option_main_fft_width, 1);
    for (auto _ : state) {
        user_main_waterfall_append(row.data(), {NEW_CENTER, 0});
        waterfall_main_image_update(&main_fft, &last_index, TEXTURE_WIDTH, TEXTURE_HEIGHT, 0, 0,
                                    [](int32_t, int32_t, const uint8_t* rgb) { benchmark::DoNotOptimize(rgb[0]); });
    }
    free_main_record();
}

} // namespace

// What the automatic colour range costs the radio thread per row of the default 8192 bins: the
// strongest bin of the whole row and a percentile of 512 of them.
void color_range_row(benchmark::State& state)
{
    std::vector<float> row(8192);
    std::mt19937 random(7);
    std::exponential_distribution<float> noise(100.0f);
    for (float& bin : row) bin = noise(random);
    struct color_range range = {};
    double time = 0;
    for (auto _ : state) {
        time += 0.02;
        color_range_add_row(&range, row.data(), static_cast<int32_t>(row.size()), time);
        benchmark::DoNotOptimize(range.floor_db);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}

BENCHMARK(main_texture_rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(main_texture_recolor)->Unit(benchmark::kMillisecond);
BENCHMARK(image_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(main_texture_new_row)->Unit(benchmark::kMicrosecond);
BENCHMARK(color_range_row)->Unit(benchmark::kMicrosecond);
