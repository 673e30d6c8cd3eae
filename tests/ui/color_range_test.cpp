// The main waterfall's automatic colour range: what a row's floor and top are, how slowly and
// with what hysteresis the range follows them, and the ends the sliders make of it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ui/color_range.h"
#include "ui/waterfall.h"

namespace {

constexpr int32_t WIDTH = 4096;

float magnitude(float db)
{
    return std::pow(10.0f, db / 20);
}

// A row whose bins alternate between floor_db and floor_db + 10 (the sampled bins, every eighth,
// are all at the floor), with one carrier at top_db in an odd bin, which no sampled bin is.
std::vector<float> row(float floor_db, float top_db)
{
    std::vector<float> bins(WIDTH);
    for (int32_t x = 0; x < WIDTH; x++) bins[x] = magnitude(x % 2 ? floor_db + 10 : floor_db);
    bins[1001] = magnitude(top_db);
    return bins;
}

// Adds rows every `step` seconds from time `from` for `seconds`; returns the time reached.
double feed(color_range* range, float floor_db, float top_db, double from, double seconds, double step = 0.05)
{
    const std::vector<float> bins = row(floor_db, top_db);
    double time = from;
    for (; time < from + seconds - 1e-9; time += step) color_range_add_row(range, bins.data(), WIDTH, time + step);
    return time;
}

TEST(color_range, the_first_row_sets_floor_and_top_at_once)
{
    color_range range = {};
    float low, high;
    color_range_ends(&range, 0, 0, &low, &high);
    EXPECT_EQ(low, COLOR_RANGE_FIXED_LOW) << "before any row";
    EXPECT_EQ(high, COLOR_RANGE_FIXED_HIGH);

    std::vector<float> bins = row(-80, -20);
    bins[7] = std::numeric_limits<float>::quiet_NaN(); // left out, as zero and infinity are
    bins[9] = 0;
    bins[11] = std::numeric_limits<float>::infinity();
    color_range_add_row(&range, bins.data(), WIDTH, 1.0);
    EXPECT_EQ(range.primed, 1);
    EXPECT_NEAR(range.shown_floor_db, -80, 0.01);
    EXPECT_NEAR(range.shown_top_db, -20, 0.01) << "the strongest bin, wherever it lies";
    color_range_ends(&range, 0, 0, &low, &high);
    EXPECT_NEAR(low, -80 - COLOR_RANGE_FLOOR_MARGIN, 0.01);
    EXPECT_NEAR(high, -20, 0.01);

    const std::vector<float> empty(WIDTH, 0.0f); // nothing usable: no change
    color_range_add_row(&range, empty.data(), WIDTH, 2.0);
    EXPECT_NEAR(range.floor_db, -80, 0.01);
    EXPECT_EQ(range.time, 1.0);
}

// A lasting change of 20 dB moves the range only after a while and then all the way; changes
// within the dead band, lasting or swinging, never move it.
TEST(color_range, follows_a_lasting_change_slowly_and_holds_against_small_ones)
{
    color_range range = {};
    double time = feed(&range, -80, -20, 0, 0.05);

    time = feed(&range, -80 + 0.8f * COLOR_RANGE_DEAD_BAND, -20, time, 60); // a lasting small rise
    EXPECT_NEAR(range.floor_db, -80 + 0.8f * COLOR_RANGE_DEAD_BAND, 0.01) << "followed";
    EXPECT_NEAR(range.shown_floor_db, -80, 0.01) << "held";
    for (int i = 0; i < 200; i++) time = feed(&range, i % 2 ? -78 : -82, i % 2 ? -18 : -22, time, 0.05);
    EXPECT_NEAR(range.shown_floor_db, -80, 0.01) << "swings of 2 dB each way";
    EXPECT_NEAR(range.shown_top_db, -20, 0.01);

    range = {};
    time = feed(&range, -80, -20, 0, 0.05);
    time = feed(&range, -60, -20, time, 0.2); // the floor rises by 20 dB and stays there
    EXPECT_NEAR(range.shown_floor_db, -80, 0.01) << "not after a fifth of a second";
    EXPECT_LT(range.floor_db, -78);
    time = feed(&range, -60, -20, time, 1.8);
    EXPECT_GT(range.shown_floor_db, -78) << "moving after two seconds";
    EXPECT_LT(range.shown_floor_db, -64) << "but not yet there";
    feed(&range, -60, -20, time, 20);
    EXPECT_NEAR(range.shown_floor_db, -60, COLOR_RANGE_DEAD_BAND) << "there after 20 seconds";

    // A pause between rows counts as at most a second.
    range = {};
    feed(&range, -80, -20, 0, 0.05);
    const std::vector<float> bins = row(-60, -20);
    color_range_add_row(&range, bins.data(), WIDTH, 1000.0);
    EXPECT_NEAR(range.floor_db, -80 + 20 * (1 - std::exp(-1 / COLOR_RANGE_SECONDS)), 0.01);
}

TEST(color_range, the_sliders_move_and_stretch_the_range)
{
    constexpr float M = COLOR_RANGE_FLOOR_MARGIN;
    const struct {
        float floor_db, top_db, offset, span_adjust;
        float low, high;
    } cases[] = {
        {-80, -20, 0, 0, -80 - M, -20},       // a little below the floor to the top
        {-80, -70, 0, 0, -80 - M, -40 - M},   // at least 40 dB wide
        {-80, -20, 10, 0, -90 - M, -30},      // a level 10 dB up: the whole range 10 dB down
        {-80, -20, -5, 15, -75 - M, 0},       // 15 dB wider
        {-80, -20, 0, -30, -80 - M, -50},     // 30 dB narrower
        {-80, -70, 0, -30, -80 - M, -70 - M}, // never below 10 dB
    };
    for (const auto& c : cases) {
        color_range range = {};
        feed(&range, c.floor_db, c.top_db, 0, 0.05);
        float low, high;
        color_range_ends(&range, c.offset, c.span_adjust, &low, &high);
        EXPECT_NEAR(low, c.low, 0.01) << c.floor_db << " " << c.top_db << " " << c.offset << " " << c.span_adjust;
        EXPECT_NEAR(high, c.high, 0.01) << c.floor_db << " " << c.top_db << " " << c.offset << " " << c.span_adjust;
    }
}

// The ramp over a range: black at its low end, white at its high end, the first tenth taking more
// than a fifth of the ramp (the floor's texture), lighter all the way up.
TEST(range_to_rgb_bytes, spreads_the_ramp_over_the_range_steeply_at_its_low_end)
{
    uint8_t rgb[3], reference[3];
    range_to_rgb_bytes(rgb, -85, -85, -20);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << "black at the low end";
    range_to_rgb_bytes(rgb, -20, -85, -20);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 3 * 255) << "white at the high end";
    range_to_rgb_bytes(rgb, std::nanf(""), -85, -20);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << "black for a level that is not a number";
    EXPECT_NEAR(color_ramp_curve(0.1f), std::log1p(0.1f * COLOR_RAMP_BEND) / std::log1p(COLOR_RAMP_BEND), 1e-6);
    EXPECT_GT(color_ramp_curve(0.1f), 0.2f);
    // The same place along two ranges is the same colour; the fixed map's colour at that place.
    range_to_rgb_bytes(rgb, -40, -60, -20);
    range_to_rgb_bytes(reference, 0, -20, 20);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(reference, reference + 3));
    db_to_rgb_bytes(reference, -96 + 96 * color_ramp_curve(0.5f));
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(reference, reference + 3));
    float last = -1;
    for (float db = -85; db <= -20; db += 0.25f) {
        range_to_rgb_bytes(rgb, db, -85, -20);
        const float luma = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        EXPECT_GE(luma, last - 1.5f) << db;
        last = luma;
    }
}

} // namespace
