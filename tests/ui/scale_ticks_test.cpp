// The main waterfall's scales without a window: the round steps chosen for a frequency view, the
// ticks and labels they give, the passband edges of every mode, the time scale's steps and ticks
// over rows with and without data (and as a frame computes them from the history's time line),
// and the readout texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/option.h"
#include "radio/history_timeline.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"
#include "ui/scale_ticks.h"
#include "ui/user.h"

namespace {

// [SECTION] Frequency scale

TEST(scale_ticks, frequency_step_follows_the_view_and_the_label_width)
{
    // Expected steps worked out by hand: the smallest of 1, 2, 5 x 10^n Hz whose spacing in
    // pixels holds a tick, 3 pixels, the longest label (8 pixels a character) and 16 pixels.
    const struct {
        const char* name;
        double left, right;
        int32_t width;
        double step, minor;
        int32_t decimals;
        const char* first_label; // the first labelled tick in view
    } cases[] = {
        {"whole 2.88 MHz band, smallest window", 130.56e6, 133.44e6, 512, 500e3, 100e3, 1, "131.0"},
        {"100 kHz view", 132.4e6, 132.5e6, 512, 20e3, 5e3, 2, "132.40"},
        {"30 kHz view", 132.445e6, 132.475e6, 512, 5e3, 1e3, 3, "132.445"},
        {"10 kHz over a wide window", 132.45e6, 132.46e6, 1920, 500, 100, 4, "132.4500"},
        {"whole band, wide window", 130.56e6, 133.44e6, 1664, 200e3, 50e3, 1, "130.6"},
        {"low frequencies", 0.2e6, 3.08e6, 512, 500e3, 100e3, 1, "0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const frequency_steps steps = user_frequency_steps(c.left, c.right, c.width);
        EXPECT_EQ(steps.step, c.step);
        EXPECT_EQ(steps.minor_step, c.minor);
        EXPECT_EQ(steps.decimals, c.decimals);

        scale_ticks ticks;
        user_frequency_scale_ticks(c.left, c.right, c.width, &ticks);
        ASSERT_GT(ticks.count, 0);
        int first_major = -1;
        double previous_end = -1e9;
        for (int i = 0; i < ticks.count; i++) {
            const scale_tick& tick = ticks.tick[i];
            EXPECT_GE(tick.position, 0);
            EXPECT_LE(tick.position, c.width);
            if (!tick.major) {
                EXPECT_STREQ(tick.label, "");
                continue;
            }
            if (first_major < 0) first_major = i;
            // The tick's frequency read back from its label sits at its position.
            const double hz = std::atof(tick.label) * 1e6;
            EXPECT_NEAR(tick.position, (hz - c.left) / (c.right - c.left) * c.width,
                        c.step * 1e-6 * c.width / (c.right - c.left) + 1e-3)
                << tick.label;
            // Labels never overlap: each starts 3 pixels right of its tick, 16 clear of the next.
            EXPECT_GE(tick.position, previous_end + SCALE_LABEL_GAP) << tick.label;
            previous_end = tick.position + 3 + 8 * std::string(tick.label).size();
        }
        ASSERT_GE(first_major, 0);
        EXPECT_STREQ(ticks.tick[first_major].label, c.first_label);
        // Between two labelled ticks lie step / minor - 1 minor ones.
        const int per_step = static_cast<int>(std::lround(c.step / c.minor));
        for (int i = first_major; i < ticks.count; i++)
            EXPECT_EQ(ticks.tick[i].major, (i - first_major) % per_step == 0 ? 1 : 0) << i;
    }
}

TEST(scale_ticks, frequency_labels_have_the_decimals_the_step_needs)
{
    const struct {
        double step;
        int32_t decimals;
        double hz;
        const char* label;
    } cases[] = {
        {1, 6, 132455001, "132.455001"}, {5, 6, 7000005, "7.000005"},
        {10, 5, 132455010, "132.45501"}, {500, 4, 132455500, "132.4555"},
        {5e3, 3, 132455e3, "132.455"},   {20e3, 2, 132.46e6, "132.46"},
        {100e3, 1, 132.1e6, "132.1"},    {200e3, 1, 99.8e6, "99.8"},
        {1e6, 0, 1090e6, "1090"},        {5e6, 0, 25e6, "25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_frequency_decimals(c.step), c.decimals) << c.step;
        char text[SCALE_LABEL_SIZE];
        user_frequency_label(text, sizeof text, c.hz, c.decimals);
        EXPECT_STREQ(text, c.label);
    }
}

TEST(scale_ticks, a_view_without_width_has_no_ticks)
{
    scale_ticks ticks;
    for (const auto& [left, right, width] : {std::tuple{1e6, 1e6, 512}, {2e6, 1e6, 512}, {1e6, 2e6, 0}}) {
        EXPECT_EQ(user_frequency_steps(left, right, width).step, 0);
        user_frequency_scale_ticks(left, right, width, &ticks);
        EXPECT_EQ(ticks.count, 0);
    }
}

// [SECTION] Passband

TEST(scale_ticks, passband_edges_are_the_filters_edges)
{
    constexpr double F = 132e6;
    const struct {
        const char* name;
        int32_t mode, filter;
        double low, high; // from F, Hz
    } cases[] = {
        {"USB 3 kHz", 0, 0, 300, 2700},
        {"USB 24 kHz", 0, 3, 300, 23700},
        {"LSB 3 kHz", 1, 0, -2700, -300},
        {"LSB 15 kHz", 1, 2, -14700, -300},
        {"AM 3 kHz", 2, 0, -2700, 2700},
        {"AM 5 kHz", 2, 1, -4700, 4700},
        {"AM unfiltered", 2, 3, -23000, 23000},
        {"FM 12 kHz", 3, 1, -6000, 6000},
        {"FM 25 kHz", 4, 0, -12000, 12000},
        {"broadcast FM", 5, 2, -120000, 120000},
        {"broadcast FM, filter 24", 5, 3, -120000, 120000},
    };
    for (const auto& c : cases) {
        double low = 0, high = 0;
        ASSERT_TRUE(user_passband(c.mode, c.filter, F, &low, &high)) << c.name;
        EXPECT_DOUBLE_EQ(low - F, c.low) << c.name;
        EXPECT_DOUBLE_EQ(high - F, c.high) << c.name;
    }
    double low = 1, high = 2;
    EXPECT_FALSE(user_passband(6, 0, F, &low, &high));
    EXPECT_FALSE(user_passband(0, 4, F, &low, &high));
    EXPECT_FALSE(user_passband(2, -1, F, &low, &high));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 2);
}

// [SECTION] Time scale

TEST(scale_ticks, time_step_keeps_labels_apart)
{
    const struct {
        double seconds_per_pixel;
        double step, major;
    } cases[] = {
        {12.0 / 384, 1, 5}, // 12 s of history in 384 rows: 32 pixels a second
        {0.1, 5, 30},       // 2 s would be 20 pixels
        {180.0 / 384, 15, 60},
        {3600.0 / 1000, 120, 600},
        {600.0 / 1000, 30, 120},
        {40.0, 1800, 7200},
        {10000.0, 86400, 604800}, // even the largest step crowds: the largest
        {0, 0, 0},
        {-1, 0, 0},
        {NAN, 0, 0},
        {INFINITY, 0, 0},
    };
    for (const auto& c : cases) {
        const time_steps steps = user_time_steps(c.seconds_per_pixel);
        EXPECT_EQ(steps.step, c.step) << c.seconds_per_pixel;
        EXPECT_EQ(steps.major, c.major) << c.seconds_per_pixel;
    }
}

TEST(scale_ticks, age_and_clock_texts)
{
    const struct {
        double age, step;
        const char* label;
    } labels[] = {
        {10, 10, "-10 s"}, {45, 15, "-45 s"}, {120, 60, "-2 min"}, {1800, 300, "-30 min"}, {7200, 3600, "-2 h"}};
    char text[SCALE_LABEL_SIZE];
    for (const auto& c : labels) {
        user_age_label(text, sizeof text, c.age, c.step);
        EXPECT_STREQ(text, c.label);
    }
    const struct {
        double age;
        const char* text;
    } ages[] = {{43.21, "-43.2 s"}, {0.01, "-0.0 s"},  {-0.3, "-0.0 s"}, {99.9, "-99.9 s"},
                {143.4, "-143 s"},  {1020, "-17 min"}, {9000, "-2.5 h"}};
    for (const auto& c : ages) {
        user_age_text(text, sizeof text, c.age);
        EXPECT_STREQ(text, c.text) << c.age;
    }
    setenv("TZ", "UTC", 1);
    tzset();
    user_clock_text(text, sizeof text, 20000 * 86400.0 + 14 * 3600 + 5 * 60 + 9.7);
    EXPECT_STREQ(text, "14:05:09");
}

class time_scale_rows : public testing::Test {
protected:
    // 384 rows holding 12 s of history, the top row's middle 1/64 s old; wall-clock time runs
    // T0 - now ahead of the monotonic clock, T0 being 14:05:09 UTC.
    static constexpr int ROWS = 384;
    static constexpr double NOW = 1000, T0 = 20000 * 86400.0 + 14 * 3600 + 5 * 60 + 9;
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        for (int r = 0; r < ROWS; r++) {
            ages[r] = (ROWS - (r + 0.5)) * (12.0 / ROWS);
            clock[r] = T0 - NOW;
        }
    }
    // The ticks' ages read back from their labels.
    std::vector<int> tick_ages() const
    {
        std::vector<int> result;
        for (int i = 0; i < ticks.count; i++) result.push_back(-std::atoi(ticks.tick[i].label));
        return result;
    }
    double ages[ROWS];
    double clock[ROWS];
    scale_ticks ticks;
};

TEST_F(time_scale_rows, ticks_fall_at_whole_seconds_with_the_time_of_day_every_five)
{
    user_time_scale_ticks(ages, clock, ROWS, NOW, &ticks);
    EXPECT_EQ(tick_ages(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (int i = 0; i < ticks.count; i++) {
        const int age = i + 1;
        // 32 rows a second, counted down from the top edge.
        EXPECT_NEAR(ticks.tick[i].position, ROWS - 32.0 * age, 1e-6) << age;
        EXPECT_EQ(ticks.tick[i].major, age % 5 == 0 ? 2 : 1) << age;
    }
    EXPECT_STREQ(ticks.tick[0].label, "-1 s");
    EXPECT_STREQ(ticks.tick[4].label, "-5 s 14:05:04");
    EXPECT_STREQ(ticks.tick[9].label, "-10 s 14:04:59");
}

TEST_F(time_scale_rows, rows_without_data_get_no_ticks)
{
    // Rows 100 .. 199 (ages 5.8 .. 8.9 s) have no data: nothing at 6, 7 and 8 s.
    for (int r = 100; r < 200; r++) ages[r] = NAN;
    user_time_scale_ticks(ages, clock, ROWS, NOW, &ticks);
    EXPECT_EQ(tick_ages(), (std::vector<int>{1, 2, 3, 4, 5, 9, 10, 11}));

    for (int r = 0; r < ROWS; r++) ages[r] = r == 200 ? 3.0 : NAN;
    user_time_scale_ticks(ages, clock, ROWS, NOW, &ticks);
    EXPECT_EQ(ticks.count, 0) << "a single row with data";
}

TEST_F(time_scale_rows, a_jump_in_time_gives_one_tick_not_a_pile)
{
    // Below row 200 everything is 100 s older: the rows jump from about 5.8 to 105.8 s. Steps of
    // a second at 32 pixels: one tick at the jump (the oldest whole second it spans), then 106,
    // 107, ... each 32 rows lower.
    for (int r = 0; r < 200; r++) ages[r] += 100;
    user_time_scale_ticks(ages, clock, ROWS, NOW, &ticks);
    std::vector<int> found = tick_ages();
    ASSERT_GE(found.size(), 6u);
    EXPECT_EQ(std::vector<int>(found.begin(), found.begin() + 5), (std::vector<int>{1, 2, 3, 4, 5}));
    for (int i = 1; i < ticks.count; i++)
        EXPECT_GE(ticks.tick[i - 1].position - ticks.tick[i].position, 16) << "ticks " << i - 1 << " and " << i;
}

// The ticks the frame computes from the history's time line, which looks up only every eighth
// row where the rows keep pace, are those of every row looked up on its own: over a history
// received in two parts with a 100 s stall between them, the stall at a row that is no anchor, and
// over one only partly written.
class time_scale_compute : public easy_test {};

TEST_F(time_scale_compute, ticks_match_a_lookup_of_every_row)
{
    constexpr int32_t RATE = 240000, HEIGHT = 368;
    constexpr int64_t SIZE = int64_t{2} * RATE * 12, ROW = SIZE / 512;
    option_sample_rate = RATE;
    const struct {
        const char* name;
        int64_t first, second; // bytes written in the two parts
        double stall;          // seconds between them
    } cases[] = {
        {"steady", SIZE, SIZE, 0},
        {"a stall", 2 * SIZE, SIZE * 37 / 100, 100}, // the stall 37 % down from the top
        {"partly written", SIZE / 4, SIZE / 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history_timeline_initialize(SIZE, ROW, RATE);
        const double first_end = 1000 + static_cast<double>(c.first) / (2 * RATE);
        history_timeline_wrote(c.first, first_end, first_end + 1e9);
        const double second_end = first_end + c.stall + static_cast<double>(c.second) / (2 * RATE);
        history_timeline_wrote(c.first + c.second, second_end, second_end + 1e9);
        iq_buffer.size = SIZE;
        iq_buffer.written = c.first + c.second;
        now = second_end;

        std::vector<double> ages(HEIGHT), clock(HEIGHT);
        for (int r = 0; r < HEIGHT; r++) {
            double mono, wall;
            const bool known = history_time_at(radio_history_position((r + 0.5) / HEIGHT), &mono, &wall);
            ages[r] = known ? now - mono : NAN;
            clock[r] = wall - mono;
        }
        scale_ticks expected, computed;
        user_time_scale_ticks(ages.data(), clock.data(), HEIGHT, now, &expected);
        user_time_scale_compute(HEIGHT, &computed);
        ASSERT_GT(expected.count, 2);
        ASSERT_EQ(computed.count, expected.count);
        for (int i = 0; i < expected.count; i++) {
            EXPECT_STREQ(computed.tick[i].label, expected.tick[i].label);
            EXPECT_NEAR(computed.tick[i].position, expected.tick[i].position, 0.05) << expected.tick[i].label;
        }
        iq_buffer = {};
        history_timeline_terminate();
    }
}

// [SECTION] Listening readout

TEST(scale_ticks, listening_readout_says_live_the_age_or_paused)
{
    constexpr double RATE = 2 * 240000.0; // bytes a second
    const struct {
        const char* name;
        bool paused;
        int64_t behind;
        bool has_time;
        double age;
        listening_state state;
        const char* text;
    } cases[] = {
        {"at now", false, 0, true, 0.0, LISTENING_LIVE, "LIVE"},
        {"half a second behind", false, 240000, true, 0.5, LISTENING_LIVE, "LIVE"},
        {"just more", false, 240002, true, 0.5, LISTENING_PAST, "-0.5 s"},
        {"in the past", false, 20000000, true, 43.21, LISTENING_PAST, "-43.2 s"},
        {"overwritten", false, 20000000, false, 0.0, LISTENING_NO_DATA, "no data"},
        {"paused at now", true, 0, true, 0.0, LISTENING_PAUSED, "PAUSED"},
        {"paused in the past", true, 20000000, true, 43.2, LISTENING_PAUSED, "PAUSED"},
    };
    for (const auto& c : cases) {
        char text[32];
        EXPECT_EQ(user_listening_readout(text, sizeof text, c.paused, c.behind, RATE, c.has_time, c.age), c.state)
            << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
    }
}

} // namespace
