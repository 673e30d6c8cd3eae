// Rows of the main waterfall computed again from the IQ history, against the rows the radio
// thread's walk made of the same bytes: a real ring and timeline written as the radio thread
// writes them (no thread), the same bytes turned into samples for the walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/history_rows.h"
#include "radio/history_timeline.h"
#include "radio/iq_history.h"
#include "radio/radio.h"
#include "ui/waterfall.h"

namespace {

constexpr int32_t WIDTH = 256;    // transform points and row columns
constexpr int64_t INTERVAL = 256; // IQ bytes between two transform starts: half-overlapping
constexpr int32_t PER_ROW = 4;    // transforms in a stored row
constexpr int64_t ROW = INTERVAL * PER_ROW;
constexpr int32_t RING_ROWS = 16;
constexpr int64_t RING = ROW * RING_ROWS;
constexpr int32_t RATE = 240000;
constexpr int32_t CARRIER = 40; // a steady tone's column, its level changing every transform step
constexpr int32_t BURST = 200;  // a burst's column: one step of 128 samples in every 7
constexpr double CENTER = 100e6;

// The sample at n: the burst is on during sample steps 3, 10, 17, ... (128 samples each).
std::complex<double> signal_at(int64_t n)
{
    const int64_t step = n / (INTERVAL / 2);
    auto tone = [&](int32_t column, double amplitude) {
        const double phase = 2 * std::numbers::pi * (column - WIDTH / 2) * static_cast<double>(n) / WIDTH;
        return std::polar(amplitude, phase);
    };
    std::complex<double> x = tone(CARRIER, 0.2 + 0.1 * static_cast<double>(step % 5));
    if (step % 7 == 3) x += tone(BURST, 0.5);
    return x;
}

uint8_t to_byte(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(127.5 + 127 * v), 0L, 255L));
}

class history_rows : public testing::Test {
protected:
    void SetUp() override
    {
        option_main_fft_width = WIDTH;
        option_main_fft_height = RING_ROWS;
        option_sample_rate = RATE;
        iq_buffer = {};
        easy_memory_allocate(&iq_buffer.pointer, RING);
        iq_buffer.size = RING;
        iq_buffer.waterfall_fft_byte_interval = INTERVAL;
        iq_buffer.waterfall_pixel_byte_interval = ROW;
        vertical_oversample_factor = PER_ROW;
        horizontal_oversample_factor = 1;
        main_fft = {};
        easy_memory_allocate(&main_fft.power_codes, int64_t{WIDTH} * RING_ROWS * int64_t{sizeof(uint16_t)});
        easy_memory_allocate(&main_fft.row_center, RING_ROWS * int64_t{sizeof(double)});
        easy_memory_allocate(&main_fft.row_flags, RING_ROWS);
        main_fft.initialized = 1;
        history_timeline_initialize(RING, ROW, RATE);
        history_timeline_tune(0, {static_cast<int32_t>(CENTER), CENTER, 0, 0, 0, -1}, false);
        radio_waterfall_initialize();
        history_rows_create(&work, WIDTH);
    }
    void TearDown() override
    {
        history_rows_free(&work);
        radio_waterfall_terminate();
        history_timeline_terminate();
        easy_memory_allocate(&main_fft.row_flags, 0);
        easy_memory_allocate(&main_fft.row_center, 0);
        easy_memory_allocate(&main_fft.power_codes, 0);
        main_fft = {};
        easy_memory_allocate(&iq_buffer.pointer, 0);
        iq_buffer = {};
        easy_buffer_free(&samples, samples.size);
    }

    // Writes count IQ bytes of the signal into the ring and the timeline, and the same bytes as
    // samples through the walk that makes the stored rows, in blocks of 1000 bytes.
    void feed(int64_t total)
    {
        for (int64_t done = 0; done < total; done += 1000) feed_block(std::min<int64_t>(1000, total - done));
    }
    void feed_block(int64_t count)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        for (int64_t k = 0; k < count / 2; k++) {
            const std::complex<double> x = signal_at(iq_buffer.written / 2 + k);
            bytes[static_cast<size_t>(2 * k)] = to_byte(x.real());
            bytes[static_cast<size_t>(2 * k + 1)] = to_byte(x.imag());
        }
        {
            easy_mutex_scope(&iq_buffer_mutex);
            radio_write_iq_history(bytes.data(), static_cast<uint64_t>(count));
        }
        history_timeline_wrote(iq_buffer.written, 0, 0);
        auto* out = static_cast<std::complex<float>*>(easy_buffer_allocate(&samples, static_cast<int32_t>(count * 4)));
        for (int64_t k = 0; k < count / 2; k++) {
            out[k] = {(bytes[static_cast<size_t>(2 * k)] - 127.5f) / 127.5f,
                      (bytes[static_cast<size_t>(2 * k + 1)] - 127.5f) / 127.5f};
        }
        samples.size += static_cast<int32_t>(count * 4);
        radio_main_waterfall_rows(&samples, {});
    }

    // The stored row that covers positions from row * ROW on, as the magnitudes its codes stand for.
    static std::vector<float> stored(int64_t row)
    {
        const uint16_t* r = main_fft.power_codes + static_cast<size_t>(row % RING_ROWS) * WIDTH;
        std::vector<float> magnitudes(WIDTH);
        for (int32_t c = 0; c < WIDTH; c++) magnitudes[static_cast<size_t>(c)] = std::sqrt(waterfall_code_power(r[c]));
        return magnitudes;
    }
    // A magnitude as the ring keeps it: the magnitude its power's code stands for.
    static double as_stored(double magnitude)
    {
        return std::sqrt(waterfall_code_power(waterfall_power_code(static_cast<float>(magnitude * magnitude))));
    }

    std::vector<float> computed(int64_t from, int64_t to, int32_t most, struct waterfall_row_tuning* tuning = nullptr)
    {
        const struct waterfall_row_tuning t = history_row(&work, from, to, INTERVAL, most);
        if (tuning) *tuning = t;
        return {work.row.merged, work.row.merged + WIDTH};
    }

    struct history_rows_work work;
    easy_buffer samples = {};
};

// Three ring lengths and a bit: the last rows made, whose bytes the ring still holds.
constexpr int64_t FED = 3 * RING + 3000;
constexpr int64_t ROWS_MADE = (FED - (ROW - INTERVAL) - 2 * WIDTH) / ROW + 1;

// A row over a stored row's bytes is that stored row, column by column, whatever limit of
// transforms at or above the row's own count.
TEST_F(history_rows, a_row_over_a_stored_rows_bytes_is_the_stored_row)
{
    feed(FED);
    ASSERT_EQ(main_fft.index, ROWS_MADE % RING_ROWS);
    int compared = 0;
    for (int64_t row = ROWS_MADE - RING_ROWS; row < ROWS_MADE; row++) {
        if (row * ROW < iq_buffer.written - RING) continue; // overwritten in the ring since
        for (int32_t most : {PER_ROW, 16}) {
            struct waterfall_row_tuning tuning;
            const std::vector<float> again = computed(row * ROW, (row + 1) * ROW, most, &tuning);
            const std::vector<float> kept = stored(row);
            EXPECT_EQ(tuning.flags, 0) << "row " << row;
            EXPECT_EQ(tuning.center, CENTER);
            for (int32_t c = 0; c < WIDTH; c++)
                ASSERT_NEAR(as_stored(again[c]), kept[c], 1e-5f * kept[CARRIER]) << "row " << row << " column " << c;
        }
        compared += 1;
    }
    EXPECT_GE(compared, RING_ROWS - 2);
}

// Quarter rows show each transform alone: their mean power is the stored row's, and the burst,
// averaged down in the stored row, stands out at its full level in the quarters that hold it and
// is absent from the others. A limit of transforms takes every k-th one.
TEST_F(history_rows, rows_finer_than_the_stored_ones_resolve_a_burst)
{
    feed(FED);
    int bursts = 0;
    for (int64_t row = ROWS_MADE - RING_ROWS / 2; row < ROWS_MADE; row++) {
        const std::vector<float> kept = stored(row);
        std::vector<std::vector<float>> quarter;
        for (int64_t q = 0; q < PER_ROW; q++)
            quarter.push_back(computed(row * ROW + q * INTERVAL, row * ROW + (q + 1) * INTERVAL, 16));
        for (int32_t c : {CARRIER, BURST}) {
            double power = 0;
            for (const std::vector<float>& r : quarter) power += r[c] * r[c] / PER_ROW;
            EXPECT_NEAR(as_stored(std::sqrt(power)), kept[c], 1e-5 * kept[CARRIER]) << "row " << row << " column " << c;
        }
        for (int64_t q = 0; q < PER_ROW; q++) {
            // The transform from sample step s reads steps s and s + 1.
            const int64_t step = (row * ROW + q * INTERVAL) / INTERVAL;
            const bool holds = step % 7 == 3 || (step + 1) % 7 == 3;
            const float level = quarter[static_cast<size_t>(q)][BURST];
            if (holds) {
                EXPECT_GT(level, 1.3f * kept[BURST]) << "row " << row << " quarter " << q;
                bursts += 1;
            } else {
                EXPECT_LT(level, 1e-2f * quarter[static_cast<size_t>(q)][CARRIER]) << "row " << row << " quarter " << q;
            }
        }
        const std::vector<float> halved = computed(row * ROW, (row + 1) * ROW, 2);
        for (int32_t c : {CARRIER, BURST}) {
            const double power = (quarter[0][c] * quarter[0][c] + quarter[2][c] * quarter[2][c]) / 2;
            EXPECT_NEAR(halved[c], std::sqrt(power), 1e-5 * kept[CARRIER]) << "every other transform, row " << row;
        }
    }
    EXPECT_GT(bursts, 0) << "the rows compared hold the burst";
}

// Rows whose bytes the ring no longer holds, or does not hold yet, are "no data"; a row shorter
// than the transform interval takes the transform at its start.
TEST_F(history_rows, rows_without_bytes_in_the_ring_are_no_data)
{
    feed(RING + 2 * ROW);
    const int64_t written = iq_buffer.written, oldest = written - RING;
    const struct {
        const char* name;
        int64_t from, to;
        int32_t flags;
    } cases[] = {
        {"overwritten", oldest - ROW, oldest - 2, 1},
        {"not written yet", written, written + ROW, 1},
        {"reaching past the write position", written - WIDTH, written, 1},
        {"held", oldest + ROW, oldest + 2 * ROW, 0},
        {"shorter than the interval, between two starts", oldest + ROW + 2, oldest + ROW + 100, 0},
    };
    for (const auto& c : cases) {
        struct waterfall_row_tuning tuning;
        const std::vector<float> row = computed(c.from, c.to, 16, &tuning);
        EXPECT_EQ(tuning.flags & WATERFALL_ROW_NO_DATA, c.flags ? WATERFALL_ROW_NO_DATA : 0) << c.name;
        EXPECT_EQ(*std::max_element(row.begin(), row.end()) > 0, !c.flags) << c.name;
    }
}

} // namespace
