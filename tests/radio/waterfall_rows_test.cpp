// The waterfall rows the radio thread computes, fed with synthetic samples; the rows are read back
// from the waterfall records they are appended to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "app/option.h"
#include "radio/iq_history.h"
#include "radio/radio.h"
#include "radio/waterfall_rows.h"
#include "tests/support/easy_test.h"
#include "ui/waterfall.h"

namespace {

using complex_float = std::complex<float>;
using sample_function = std::function<complex_float(int64_t)>;

constexpr int WIDTH = 8192;                 // the default main FFT width
constexpr int RING_ROWS = 8;                // a short ring: no test makes more rows
constexpr int SMALL = 256;                  // small waterfall size
constexpr double BLACKMAN_GAIN = 0.4265907; // the main window's mean: a bin-centred tone's magnitude per unit

// A complex tone that lands exactly on main column `column` (bin column - WIDTH/2).
sample_function main_tone(int column, float amplitude)
{
    return [=](int64_t n) {
        double phase = 2 * std::numbers::pi * (column - WIDTH / 2) * static_cast<double>(n % WIDTH) / WIDTH;
        return complex_float(static_cast<float>(amplitude * std::cos(phase)),
                             static_cast<float>(amplitude * std::sin(phase)));
    };
}

sample_function sum_of(sample_function a, sample_function b)
{
    return [=](int64_t n) { return a(n) + b(n); };
}

class waterfall_rows : public easy_test {
protected:
    void SetUp() override
    {
        easy_test::SetUp();
        option_main_fft_width = WIDTH;
        option_main_fft_height = RING_ROWS;
        option_sample_rate = 2880000;
        option_main_fft_undersample = 0;
        option_signal_fft = 1;
        option_audio_fft = 1;
        // The sizing of the defaults: 2,880,000 samples/s, 3 minutes, 8192 x 2048.
        iq_buffer.waterfall_fft_byte_interval = 10772;
        vertical_oversample_factor = 47;
        horizontal_oversample_factor = 1;
        set_up_record(&main_fft, WIDTH, RING_ROWS);
        set_up_record(&signal_fft, SMALL, SMALL);
        set_up_record(&audio_fft, SMALL, SMALL);
        radio_input = {};
        radio_output = {};
        fed = 0;
        radio_waterfall_initialize();
    }
    void TearDown() override
    {
        radio_waterfall_terminate();
        for (struct waterfall* record : {&main_fft, &signal_fft, &audio_fft}) {
            easy_memory_allocate(&record->db_buffer, 0);
            easy_memory_allocate(&record->power_codes, 0);
            easy_memory_allocate(&record->rgb_buffer, 0);
            easy_memory_allocate(&record->row_center, 0);
            easy_memory_allocate(&record->row_flags, 0);
            *record = {};
        }
        easy_buffer_free(&samples, samples.size);
        easy_buffer_free(&signal_fft_buffer, signal_fft_buffer.size);
        easy_buffer_free(&audio_fft_buffer, audio_fft_buffer.size);
        easy_test::TearDown();
    }

    // The record as the user interface sets it up, without a texture.
    static void set_up_record(struct waterfall* record, int width, int rows)
    {
        *record = {};
        if (record == &main_fft)
            easy_memory_allocate(&record->power_codes, int64_t{width} * rows * int64_t{sizeof(uint16_t)});
        else
            easy_memory_allocate(&record->db_buffer, int64_t{width} * rows * int64_t{sizeof(float)});
        easy_memory_allocate(&record->rgb_buffer, 3 * int64_t{width} * rows);
        easy_memory_allocate(&record->row_center, rows * int64_t{sizeof(double)});
        easy_memory_allocate(&record->row_flags, rows);
        record->texture_width = width;
        record->texture_height = rows;
        record->initialized = 1;
    }

    // Appends count samples of f, numbered on from the samples fed before, and makes rows of them.
    void feed(int64_t count, const sample_function& f, const struct radio_input& snapshot = {})
    {
        complex_float* out =
            static_cast<complex_float*>(easy_buffer_allocate(&samples, static_cast<int32_t>(count * 8)));
        for (int64_t i = 0; i < count; i++) out[i] = f(fed + i);
        samples.size += static_cast<int32_t>(count * 8);
        fed += count;
        radio_main_waterfall_rows(&samples, snapshot);
    }

    // Ring row `row` as the magnitudes its power codes stand for.
    static std::vector<float> main_row(int row)
    {
        const uint16_t* codes = main_fft.power_codes + static_cast<size_t>(row) * WIDTH;
        std::vector<float> magnitudes(WIDTH);
        for (int i = 0; i < WIDTH; i++) magnitudes[static_cast<size_t>(i)] = std::sqrt(waterfall_code_power(codes[i]));
        return magnitudes;
    }
    // The magnitude the ring gives back for a row's magnitude m: what its power's code stands for.
    static double stored(double m)
    {
        return std::sqrt(waterfall_code_power(waterfall_power_code(static_cast<float>(m * m))));
    }

    easy_buffer samples = {};
    int64_t fed = 0;
};

// [SECTION] Main rows

// A row needs 47 transforms, the first at sample 0 and each 5,386 samples after the one before;
// a transform needs 8,192 samples. So the first row comes with sample 46 x 5,386 + 8,192 and the
// next 47 x 5,386 samples later, however the samples are split into blocks.
TEST_F(waterfall_rows, each_default_row_is_47_transforms_5386_samples_apart)
{
    const int64_t first_row = 46 * 5386 + 8192;
    const struct {
        int64_t samples;
        int rows;
    } cases[] = {{first_row - 1, 0}, {first_row, 1}, {first_row + 47 * 5386 - 1, 1}, {first_row + 47 * 5386, 2}};
    for (int64_t block : {int64_t{1} << 30, int64_t{65536 / 2}, int64_t{7777}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("block " + std::to_string(block) + ", samples " + std::to_string(c.samples));
            TearDown();
            SetUp();
            for (int64_t done = 0; done < c.samples;) {
                int64_t count = std::min(block, c.samples - done);
                feed(count, main_tone(WIDTH / 2, 0.5f));
                done += count;
            }
            EXPECT_EQ(main_fft.index, c.rows);
            int64_t transforms = (c.samples - 8192) / 5386 + 1;
            EXPECT_EQ(samples.size, (c.samples - transforms * 5386) * 8) << "samples left for the next transform";
        }
    }
}

// A tone at the exact centre frequency is bin 0, shown in column width/2; the lowest frequency,
// half the sample rate below the centre, is bin width/2, shown in column 0.
TEST_F(waterfall_rows, a_tone_lands_in_the_column_of_its_frequency)
{
    const struct {
        const char* name;
        int column;
    } cases[] = {
        {"centre", WIDTH / 2}, {"lowest edge", 0}, {"one bin below the highest", WIDTH - 1}, {"a quarter up", 6144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        feed(46 * 5386 + 8192, main_tone(c.column, 0.5f));
        ASSERT_EQ(main_fft.index, 1);
        const std::vector<float> row = main_row(0);
        int loudest = static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
        EXPECT_EQ(loudest, c.column);
        EXPECT_NEAR(row[static_cast<size_t>(c.column)], stored(0.5 * BLACKMAN_GAIN), 1e-4);
        // The window keeps the leakage low a few bins away.
        int away = (c.column + 5) % WIDTH;
        EXPECT_LT(row[static_cast<size_t>(away)], 1e-3 * row[static_cast<size_t>(c.column)]);
    }
}

// A row is the root mean square of its transforms, even when they arrive in different calls.
TEST_F(waterfall_rows, a_row_is_the_root_mean_square_of_its_transforms)
{
    iq_buffer.waterfall_fft_byte_interval = 2 * WIDTH; // transforms back to back
    vertical_oversample_factor = 2;
    feed(WIDTH, main_tone(100, 0.2f));
    EXPECT_EQ(main_fft.index, 0);
    feed(WIDTH, main_tone(100, 0.4f));
    ASSERT_EQ(main_fft.index, 1);
    EXPECT_NEAR(main_row(0)[100], stored(BLACKMAN_GAIN * std::sqrt((0.04 + 0.16) / 2)), 1e-5);
}

// Undersampled, one transform makes a row and the transforms start 4 x WIDTH + 1000 samples apart:
// only the WIDTH samples each transform reads are kept, the samples between are dropped as they
// come. Every transform's samples carry a tone in a column of their own, the samples between a
// tone in column 7, so a row made of the wrong samples shows.
TEST_F(waterfall_rows, undersampled_rows_keep_only_the_samples_their_transforms_read)
{
    const int64_t step = 4 * WIDTH + 1000;
    iq_buffer.waterfall_fft_byte_interval = 2 * step;
    vertical_oversample_factor = 1;
    const int columns[] = {100, 2000, 5000, 8000};
    auto samples_of = [&](int64_t n) {
        const int64_t k = n / step;
        return n % step < WIDTH && k < 4 ? main_tone(columns[k], 0.5f)(n) : main_tone(7, 0.5f)(n);
    };
    for (int64_t done = 0; done < 3 * step + WIDTH;) {
        const int64_t count = std::min(int64_t{7777}, 3 * step + WIDTH - done);
        feed(count, samples_of);
        done += count;
        EXPECT_LT(samples.size, 8 * WIDTH) << "after " << done << " samples";
    }
    ASSERT_EQ(main_fft.index, 4);
    for (int k = 0; k < 4; k++) {
        const std::vector<float> row = main_row(k);
        EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), columns[k]) << "row " << k;
    }
}

// The walk through the queue in 64-bit arithmetic, fed in 64 KiB blocks of IQ bytes (256 KiB of
// queue) without any samples: every transform starts a whole number of intervals from the first
// sample, also where one step between two transforms passes 2^31 queue bytes, and the queue never
// keeps a transform's worth of samples.
TEST(radio_main_queue_move, starts_a_transform_every_interval_in_64_bits)
{
    const struct {
        const char* name;
        double minutes;
        int32_t width, height;
        int undersample;
        int transforms; // how many to follow
    } cases[] = {
        {"the defaults", 3, 8192, 2048, 0, 500},
        {"1024x16 undersampled over 20 minutes", 20, 1024, 16, 1, 4},
        {"1024x16 undersampled over 25 minutes", 25, 1024, 16, 1, 4},
        {"1024x16 undersampled over 60 minutes", 60, 1024, 16, 1, 3},
    };
    constexpr int64_t BLOCK = 4 * 65536;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const iq_history_sizing sizing = radio_size_iq_history(c.minutes, 2880000, c.width, c.height, c.undersample);
        const int64_t step_samples = static_cast<int64_t>(sizing.waterfall_fft_byte_interval / 2);
        // In a function of its own so that a failed assertion ends this case only.
        [&] {
            main_queue_walk walk = {};
            int64_t queued = 0, discarded = 0, most_queued = 0;
            std::vector<int64_t> starts; // each transform's first sample
            while (starts.size() < static_cast<size_t>(c.transforms)) {
                queued += BLOCK;
                for (;;) {
                    const main_queue_move move =
                        radio_main_queue_move(&walk, queued, c.width, sizing.waterfall_fft_byte_interval);
                    ASSERT_GE(move.discard, 0);
                    ASSERT_LE(move.discard, queued);
                    queued -= move.discard;
                    discarded += move.discard;
                    if (!move.transform) break;
                    starts.push_back(discarded / 8);
                }
                most_queued = std::max(most_queued, queued);
            }
            for (size_t k = 0; k < starts.size(); k++)
                EXPECT_EQ(starts[k], static_cast<int64_t>(k) * step_samples) << k;
            EXPECT_LT(most_queued, 8 * int64_t{c.width} + BLOCK);
        }();
    }
}

// [SECTION] Scan

TEST(radio_scan_choice, takes_the_strongest_column_with_a_factor_2_hysteresis)
{
    std::vector<float> magnitudes(400, 0.0f);
    magnitudes[150] = 1.0f;
    magnitudes[120] = 0.5f;
    magnitudes[180] = 1.9f;
    magnitudes[300] = 9.0f; // out of every range below
    const struct {
        int a, b, previous, expected;
    } cases[] = {
        {100, 200, 0, 180},                     // nothing chosen yet (column 0 is outside): the strongest
        {100, 200, 150, -1},                    // 1.9 is not more than twice 1.0: keep 150
        {100, 200, 120, 180},                   // 1.9 is more than twice 0.5
        {100, 180, 150, -1},                    // 180 is out of range; 150 itself is the strongest
        {151, 200, 150, 180},                   // 150 left the range: it counts as 0
        {200, 100, 0, -1},                      // an empty range chooses nothing
        {100, 100, 0, -1},    {0, 100, 50, -1}, // all zero: nothing beats 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(radio_scan_choice(magnitudes.data(), c.a, c.b, c.previous), c.expected)
            << c.a << ".." << c.b << " after " << c.previous;
    }
    magnitudes[180] = 2.1f;
    EXPECT_EQ(radio_scan_choice(magnitudes.data(), 100, 200, 150), 180);
    magnitudes[160] = 2.1f; // equal maxima: the first wins
    EXPECT_EQ(radio_scan_choice(magnitudes.data(), 100, 200, 0), 160);
}

// Each transform moves the shared demodulator frequency to the chosen column's centre frequency:
// (column + 0.5 - width/2) x rate / width from the tuner's actual frequency, less the converter.
TEST_F(waterfall_rows, the_scan_moves_the_demodulator_to_the_strongest_column)
{
    iq_buffer.waterfall_fft_byte_interval = 2 * WIDTH; // one transform per block of WIDTH samples
    vertical_oversample_factor = 1;
    radio_output.actual_frequency = 100000000;
    radio_output.upconverter_frequency = 0;
    radio_input.scan_enable = 1;
    radio_input.demodulator_frequency = 1;
    struct radio_input snapshot = {};
    snapshot.scan_enable = 1;
    snapshot.scan_range_a = 100;
    snapshot.scan_range_b = 200;
    auto frequency_of = [](int column, double upconverter = 0) {
        return static_cast<int32_t>((column + 0.5 - WIDTH / 2) * 2880000.0 / WIDTH + 100000000 - upconverter);
    };

    feed(WIDTH, sum_of(main_tone(150, 0.1f), main_tone(180, 0.05f)), snapshot);
    EXPECT_EQ(radio_input.demodulator_frequency, frequency_of(150));
    EXPECT_EQ(radio_input.demodulator_frequency, 98612910); // 100 MHz + (150.5 - 4096) x 351.5625 Hz
    feed(WIDTH, sum_of(main_tone(150, 0.1f), main_tone(180, 0.19f)), snapshot);
    EXPECT_EQ(radio_input.demodulator_frequency, frequency_of(150)) << "less than twice as strong";
    feed(WIDTH, sum_of(main_tone(150, 0.1f), main_tone(180, 0.21f)), snapshot);
    EXPECT_EQ(radio_input.demodulator_frequency, frequency_of(180)) << "more than twice as strong";

    // The converter's offset is taken out. Column 180 left the range, so it no longer holds on to
    // the choice; column 150, still loud, is out of range too (and far enough that its leakage
    // into the range stays below the weak station's bin).
    radio_output.upconverter_frequency = 125000000;
    snapshot.scan_range_a = 185;
    feed(WIDTH, sum_of(main_tone(180, 0.5f), main_tone(190, 0.01f)), snapshot);
    EXPECT_EQ(radio_input.demodulator_frequency, frequency_of(190, 125000000));

    // Switched off in the shared record after the snapshot was taken: the frequency stays.
    radio_input.scan_enable = 0;
    feed(WIDTH, main_tone(120, 0.5f), snapshot);
    EXPECT_EQ(radio_input.demodulator_frequency, frequency_of(190, 125000000));
}

// [SECTION] Small waterfalls

// Both feeds are read 2048 bytes at a time. Normally a transform moves on by 1024 bytes and four
// make a row; undersampled it moves on by 4096 bytes and makes a row alone.
TEST_F(waterfall_rows, small_rows_step_through_their_feeds)
{
    const struct {
        int undersample;
        int32_t bytes;
        int rows;
        int32_t left;
    } cases[] = {{0, 2047, 0, 2047}, {0, 5119, 0, 2047}, {0, 5120, 1, 1024}, {0, 9216, 2, 1024},
                 {1, 4095, 0, 4095}, {1, 6144, 1, 2048}, {1, 8192, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("undersample " + std::to_string(c.undersample) + ", bytes " + std::to_string(c.bytes));
        TearDown();
        SetUp();
        option_main_fft_undersample = c.undersample;
        std::vector<uint8_t> zeros(static_cast<size_t>(c.bytes), 0);
        easy_buffer_append(&signal_fft_buffer, zeros.data(), c.bytes);
        easy_buffer_append(&audio_fft_buffer, zeros.data(), c.bytes);
        radio_signal_waterfall_rows();
        radio_audio_waterfall_rows();
        EXPECT_EQ(signal_fft.index, c.rows);
        EXPECT_EQ(audio_fft.index, c.rows);
        EXPECT_EQ(signal_fft_buffer.size, c.left);
        EXPECT_EQ(audio_fft_buffer.size, c.left);
    }
    option_main_fft_undersample = 0;
}

// The signal row is centred on the demodulation frequency; the audio row runs from 0 Hz upward.
// Levels are in dB of the windowed magnitude (Hann: a bin-centred tone keeps half its amplitude).
TEST_F(waterfall_rows, small_rows_show_a_tone_at_its_frequency_in_db)
{
    std::vector<complex_float> baseband(640);
    for (size_t n = 0; n < baseband.size(); n++)
        baseband[n] = 0.4f * std::polar(1.0f, static_cast<float>(2 * std::numbers::pi * 6000 / 48000 * n));
    easy_buffer_append(&signal_fft_buffer, baseband.data(), static_cast<int32_t>(baseband.size() * 8));
    radio_signal_waterfall_rows();
    ASSERT_EQ(signal_fft.index, 1);
    const float* levels = signal_fft.db_buffer;
    EXPECT_EQ(std::max_element(levels, levels + SMALL) - levels, 128 + 32); // +6 kHz, 187.5 Hz per column
    EXPECT_NEAR(levels[160], 20 * std::log10(0.4 * 0.5), 0.01);

    std::vector<float> audio(1280);
    for (size_t n = 0; n < audio.size(); n++)
        audio[n] = 0.8f * std::cos(static_cast<float>(2 * std::numbers::pi * 3000 / 48000 * n));
    easy_buffer_append(&audio_fft_buffer, audio.data(), static_cast<int32_t>(audio.size() * 4));
    radio_audio_waterfall_rows();
    ASSERT_EQ(audio_fft.index, 1);
    levels = audio_fft.db_buffer;
    EXPECT_EQ(std::max_element(levels, levels + SMALL) - levels, 32); // 3 kHz, 93.75 Hz per column
    EXPECT_NEAR(levels[32], 20 * std::log10(0.8 / 2 * 0.5), 0.01);
    // Coloured at once with the record's own offset.
    uint8_t expected[3];
    db_to_rgb_bytes(expected, levels[32]);
    EXPECT_EQ(audio_fft.rgb_buffer[3 * 32 + 1], expected[1]);
}

TEST_F(waterfall_rows, appending_to_a_switched_off_small_waterfall_is_fatal)
{
    float row[SMALL] = {};
    option_signal_fft = 0;
    EXPECT_EXIT(user_signal_waterfall_append(row), testing::ExitedWithCode(1), "assert\\(option_signal_fft\\) failed");
    option_signal_fft = 1;
    option_audio_fft = 0;
    EXPECT_EXIT(user_audio_waterfall_append(row), testing::ExitedWithCode(1), "assert\\(option_audio_fft\\) failed");
    option_audio_fft = 1;
}

} // namespace
