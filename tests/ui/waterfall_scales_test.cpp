// The main waterfall's scales and readouts drawn by process_events_and_render into a real window
// on a private Xvfb display, read back from screenshots: the frequency scale's ticks at three
// zooms, the passband band on it, the time scale over a history with and without data, the pointer
// readout, and the listening readout (LIVE, an age, PAUSED) beside the marker and in the panel.
//
// The IQ history here is only its bookkeeping: 12 s at 2,880,000 samples/s, its positions and
// times from the time line, with no bytes behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/option.h"
#include "radio/history_timeline.h"
#include "radio/radio.h"
#include "tests/ui/ui_window_test.h"
#include "ui/frequency_labels.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "ui/waterfall.h"

namespace {

constexpr int BINS = 512, RING_ROWS = 64, WIDTH = 768, HEIGHT = 464;
constexpr int32_t RATE = 2880000;
constexpr int64_t HISTORY_BYTES = int64_t{2} * RATE * 12;                          // 12 s
constexpr double NOW = 5000;                                                       // the frame time of the newest byte
constexpr int WATERFALL_HEIGHT = HEIGHT - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT; // no label strip

using pixel_test = std::function<bool(int r, int g, int b)>;

bool white(int r, int g, int b)
{
    return r >= 250 && g >= 250 && b >= 250;
}
bool black(int r, int g, int b)
{
    return r < 30 && g < 30 && b < 30;
}
// The colour of a component triple, within a few steps of rounding and blending.
pixel_test color(int red, int green, int blue)
{
    return [=](int r, int g, int b) {
        return std::abs(r - red) <= 4 && std::abs(g - green) <= 4 && std::abs(b - blue) <= 4;
    };
}

class waterfall_scales : public ui_window_test {
protected:
    void SetUp() override
    {
        option_main_fft_width = BINS;
        option_main_fft_height = RING_ROWS;
        option_sample_rate = RATE;
        option_waterfall_bandwidth = RATE;
        option_signal_fft = 0;
        option_audio_fft = 0;
        option_iq_file = "replay.iq"; // a replay counts as a connection that delivers
        ASSERT_NO_FATAL_FAILURE(open_window());
        ASSERT_EQ(window->width, WIDTH);
        ASSERT_EQ(window->height, HEIGHT);
        show_help = 0;
        // No label strip, whatever label files the working directory holds.
        free_frequency_info();
        info_gap_size = 0;
        input = {};
        output = {};
        output.actual_frequency = 132000000;
        zoom_factor = 1;
        zoom_center = 0;
        zoom_index = 0;
        // Every row a quiet -20 dB, so ticks and text stand out from the waterfall.
        std::vector<float> row(BINS, 0.1f);
        for (int i = 0; i < RING_ROWS; i++) user_main_waterfall_append(row.data(), {132e6, 0});
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        // The history's bookkeeping goes first: with it gone, every position of an empty history
        // (0) lies below the time line's oldest and has no time.
        iq_buffer = {};
        history_timeline_terminate();
        option_iq_file = nullptr;
        close_window();
    }

    // The history after `written` bytes, the newest received at NOW (wall-clock time 14:05:09
    // UTC), playback at "now". The time line starts afresh: it never goes back by itself.
    static void history(int64_t written)
    {
        history_timeline_terminate();
        history_timeline_initialize(HISTORY_BYTES, HISTORY_BYTES / RING_ROWS, RATE);
        history_timeline_wrote(written, NOW, 20000 * 86400.0 + 14 * 3600 + 5 * 60 + 9);
        iq_buffer.size = HISTORY_BYTES;
        iq_buffer.written = written;
        iq_buffer.write_offset = static_cast<uint64_t>(written % HISTORY_BYTES);
        iq_buffer.playback_offset = iq_buffer.write_offset;
    }

    // One frame as the frame loop draws it, with the pointer where given (hover 0: outside).
    rgb_image shot(int hover = 0, float pointer_x = 0, float pointer_y = 0)
    {
        waterfall_width = window->width - USER_PANEL_WIDTH;
        waterfall_height = window->height - info_gap_size - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT;
        now = NOW;
        return frame([&] {
            window->hover = hover;
            window->mouse_x = pointer_x;
            window->mouse_y = pointer_y;
            process_events_and_render(nullptr);
        });
    }

    // The pixels passing test in the rectangle x1 <= x < x2, y1 <= y < y2 of window coordinates
    // (origin bottom-left, as the program draws).
    static int count(const rgb_image& image, int x1, int x2, int y1, int y2, const pixel_test& test)
    {
        int n = 0;
        for (int y = std::max(y1, 0); y < std::min(y2, image.height); y++) {
            for (int x = std::max(x1, 0); x < std::min(x2, image.width); x++) {
                const int row = image.height - 1 - y;
                n += test(image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2));
            }
        }
        return n;
    }
    static bool is(const rgb_image& image, int x, int y, const pixel_test& test)
    {
        return count(image, x, x + 1, y, y + 1, test) == 1;
    }
};

// [SECTION] Frequency scale

// Ticks at the multiples of the step chosen for each view (worked out by hand: the smallest 1, 2,
// 5 x 10^n Hz whose labels fit), in the pixel column each frequency falls in: a labelled tick
// crosses the strip up to its top row; a point half a step further has no tick at the strip's
// bottom row.
TEST_F(waterfall_scales, frequency_ticks_follow_zoom_and_pan)
{
    history(2 * HISTORY_BYTES);
    const struct {
        double zoom_factor, zoom_center;
        double step;  // Hz between labelled ticks
        int labelled; // multiples of the step in view, at least
    } views[] = {
        {1, 0, 500e3, 5},     // 2.88 MHz over 512 pixels
        {8, 0.1, 50e3, 6},    // 360 kHz, panned 288 kHz up
        {64, -0.02, 10e3, 4}, // 45 kHz, panned 57.6 kHz down
    };
    const int bottom = WATERFALL_HEIGHT, top = WATERFALL_HEIGHT + USER_SCALE_HEIGHT - 1;
    for (const auto& v : views) {
        SCOPED_TRACE("zoom " + std::to_string(v.zoom_factor));
        zoom_factor = v.zoom_factor;
        zoom_center = v.zoom_center;
        rgb_image image = shot();
        int found = 0;
        for (double f = std::ceil(x_to_frequency(0) / v.step) * v.step; f < x_to_frequency(1); f += v.step) {
            const int column = USER_PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(f) * BINS));
            EXPECT_TRUE(is(image, column, top, white)) << "tick at " << f << " Hz, column " << column;
            EXPECT_TRUE(is(image, column, bottom, white)) << f;
            const int between = USER_PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(f + v.step / 2) * BINS));
            if (between < WIDTH) {
                EXPECT_FALSE(is(image, between, bottom, white)) << "no tick at " << f + v.step / 2 << " Hz";
            }
            found++;
        }
        EXPECT_GE(found, v.labelled);
        // Labels in white in the strip, nothing of the scale in the waterfall's top row (but where
        // the time scale may reach the left edge).
        EXPECT_GT(count(image, USER_PANEL_WIDTH, WIDTH, bottom, top + 1, white), 100);
        EXPECT_EQ(count(image, USER_PANEL_WIDTH + 40, WIDTH, bottom - 1, bottom, white), 0)
            << "the waterfall's top row";
    }
}

// The demodulator's passband shaded on the strip, on the side of the carrier its sideband lies:
// USB 300 .. 2700 Hz above, LSB as far below; nothing while the demodulator is off.
TEST_F(waterfall_scales, passband_is_shaded_where_the_demodulator_listens)
{
    history(2 * HISTORY_BYTES);
    const pixel_test shade = color(41, 77, 140);
    constexpr double F = 132.3e6;
    zoom_factor = 128; // 22.5 kHz over 512 pixels: 2.4 kHz are 55 pixels
    zoom_center = (F - 132e6) / RATE;
    input.demodulator_frequency = static_cast<int32_t>(F);
    input.filter_index = 0;
    auto column = [](double f) { return USER_PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(f) * BINS)); };
    const int y1 = WATERFALL_HEIGHT, y2 = WATERFALL_HEIGHT + USER_SCALE_HEIGHT;
    const struct {
        const char* name;
        int enable, mode;
        double low, high; // the band's edges from F
    } cases[] = {{"USB", 1, 0, 300, 2700}, {"LSB", 1, 1, -2700, -300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input.demodulator_enable = c.enable;
        input.demodulator_mode = c.mode;
        rgb_image image = shot();
        const int inside = count(image, column(F + c.low) + 1, column(F + c.high), y1, y2, shade);
        EXPECT_GT(inside, (column(F + c.high) - column(F + c.low) - 1) * USER_SCALE_HEIGHT / 2) << "band mostly shaded";
        EXPECT_EQ(count(image, USER_PANEL_WIDTH, column(F + c.low) - 1, y1, y2, shade), 0) << "left of the band";
        EXPECT_EQ(count(image, column(F + c.high) + 2, WIDTH, y1, y2, shade), 0) << "right of the band";
    }
    input.demodulator_enable = 0;
    EXPECT_EQ(count(shot(), USER_PANEL_WIDTH, WIDTH, y1, y2, shade), 0) << "demodulator off";
}

// [SECTION] Time scale

// 12 s over 368 rows: 2 s between labelled ticks (1 s would be 31 pixels), the time of day on
// the 10 s one. A tick is a white line 6 (12 with the time of day) pixels into the waterfall with
// black rows above and below it, its label to the right; rows without data (the half of a history
// not yet written) have none.
TEST_F(waterfall_scales, time_ticks_at_round_ages_outlined_only_where_rows_have_data)
{
    const struct {
        const char* name;
        int64_t written;
        std::vector<int> ages; // seconds
    } cases[] = {{"full history", 2 * HISTORY_BYTES, {2, 4, 6, 8, 10}}, {"half written", HISTORY_BYTES / 2, {2, 4}}};
    const int x0 = USER_PANEL_WIDTH;
    // The rows at which a tick line is drawn: white at x0 + 3 between black above and below.
    auto tick_rows = [&](const rgb_image& image) {
        std::vector<int> rows;
        for (int y = 1; y + 1 < WATERFALL_HEIGHT; y++) {
            if (is(image, x0 + 3, y, white) && is(image, x0 + 3, y + 1, black) && is(image, x0 + 3, y - 1, black))
                rows.push_back(y);
        }
        return rows;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history(c.written);
        rgb_image image = shot();
        const std::vector<int> rows = tick_rows(image);
        ASSERT_EQ(rows.size(), c.ages.size());
        for (size_t i = 0; i < rows.size(); i++) {
            // Rows from the bottom up, ages from the oldest: age a lies (1 - a / 12) of the height up.
            const int age = c.ages[rows.size() - 1 - i], y = rows[i];
            EXPECT_NEAR(y, std::floor(WATERFALL_HEIGHT * (1 - age / 12.0)), 1) << "age " << age;
            const bool clock = age % 10 == 0;
            EXPECT_EQ(is(image, x0 + 10, y, white), clock) << "long tick only with the time of day, age " << age;
            // The age label ("-2 s", 4 or 5 characters) from x0 + 16, centred on the tick.
            EXPECT_GT(count(image, x0 + 16, x0 + 48, y - 7, y + 8, white), 10) << "age label";
            // The time of day after "-10 s ": 8 characters from x0 + 64.
            const int clock_pixels = count(image, x0 + 64, x0 + 128, y - 7, y + 8, white);
            if (clock)
                EXPECT_GT(clock_pixels, 40) << "time of day";
            else
                EXPECT_EQ(clock_pixels, 0) << "no time of day";
        }
    }
}

// [SECTION] Readouts

// Over the waterfall the pointer shows the frequency, age and time of day under it to its upper
// right ("132.xxxx MHz  -5.5 s  14:05:03", 30 characters), or "132.xxxx MHz  no data" (21) over
// a row without data; near the waterfall's top-right corner the text goes to the lower left of
// the pointer, still inside; over the panel nothing.
TEST_F(waterfall_scales, pointer_readout_beside_the_pointer_inside_the_waterfall)
{
    history(2 * HISTORY_BYTES);
    const int text_x = 500 + 16, text_y = 200 + 8;
    rgb_image none = shot(0, 500.5f, 200.5f);
    rgb_image data = shot(1, 500.5f, 200.5f);
    EXPECT_EQ(count(none, text_x, text_x + 232, text_y, text_y + 16, white), 0) << "pointer outside the window";
    EXPECT_GT(count(data, text_x, text_x + 168, text_y, text_y + 16, white), 150) << "frequency";
    EXPECT_GT(count(data, text_x + 168, text_x + 232, text_y, text_y + 16, white), 40) << "age and time";

    history(HISTORY_BYTES / 2); // the lower half has no data
    rgb_image no_data = shot(1, 500.5f, 100.5f);
    EXPECT_GT(count(no_data, text_x, text_x + 168, 108, 124, white), 150) << "no data";
    EXPECT_EQ(count(no_data, text_x + 176, text_x + 232, 108, 124, white), 0) << "a shorter text";

    // Near the top-right corner: left of and below the pointer.
    rgb_image corner = shot(1, 760.5f, 360.5f);
    const int left = 760 - 16 - 240, below = 360 - 16 - 16;
    EXPECT_GT(count(corner, left, left + 240, below, below + 16, white), 200) << "moved inside";

    rgb_image panel = shot(1, 100.5f, 100.5f);
    EXPECT_EQ(count(panel, 116, USER_PANEL_WIDTH, 108, 124, white), 0) << "over the panel";
}

// Where the demodulator listens, beside the marker (right of its triangle) and at the end of the
// panel's scan row: LIVE in green at "now", the age in yellow 6 s back (the marker half way
// down), PAUSED in red while paused; after End the marker points down from above the waterfall's
// bottom edge, inside it.
TEST_F(waterfall_scales, listening_readout_says_live_the_age_or_paused)
{
    history(2 * HISTORY_BYTES);
    input.demodulator_enable = 1;
    input.demodulator_frequency = 132300000;
    const int tip_x = USER_PANEL_WIDTH + static_cast<int>(frequency_to_x(132300000) * BINS);
    const int panel_y = HEIGHT - 274;
    const struct {
        const char* name;
        double time_offset;
        int paused;
        pixel_test ink;
    } cases[] = {
        {"LIVE", 1.0, 0, color(89, 255, 89)},
        {"6 s back", 0.5, 0, color(255, 216, 63)},
        {"PAUSED", 0.5, 1, color(255, 102, 102)},
    };
    std::vector<rgb_image> shots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio_set_time_offset(c.time_offset);
        input.pause_flag = c.paused;
        rgb_image image = shot();
        const int tip_y = static_cast<int>(c.time_offset * WATERFALL_HEIGHT);
        EXPECT_GT(count(image, tip_x + 14, tip_x + 14 + 56, tip_y - 24, tip_y, c.ink), 15) << "beside the marker";
        EXPECT_GT(count(image, 200, 256, panel_y, panel_y + 16, c.ink), 15) << "in the panel";
        for (const auto& other : cases) {
            if (&other != &c) {
                EXPECT_LT(count(image, 200, 256, panel_y, panel_y + 16, other.ink), 3) << other.name;
            }
        }
        shots.push_back(image);
    }

    // End: the oldest moment. The triangle's tip at the bottom edge, its body above it.
    input.pause_flag = 0;
    radio_set_time_offset(0.001);
    rgb_image end = shot();
    EXPECT_TRUE(is(end, tip_x, 12, white)) << "triangle inside, above its tip";
    EXPECT_GT(count(end, tip_x + 14, tip_x + 14 + 56, 0, 24, color(255, 216, 63)), 15) << "the age beside it";
}

} // namespace
