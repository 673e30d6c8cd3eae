// The tuner frequency arithmetic and the start-up centre for --tune.

#include <gtest/gtest.h>

#include <limits>

#include "app/option.h"
#include "radio/radio.h"
#include "radio/radio_tuning.h"

namespace {

struct actual_frequency_case {
    int32_t method;
    int32_t magic;
    int64_t requested;
    double expected;
};

TEST(calculate_actual_frequency, reproduces_the_tuner_choice)
{
    const actual_frequency_case cases[] = {
        {1, 3570000, 100000000, 100000037},                                       // d = 16, the older rule
        {2, 3570000, 100000000, 100000010},                                       // the newer rule, rounded to nearest
        {1, 1700000, 1090000000, 1089999121},                                     // d = 1
        {2, 1700000, 1090000000, 1090000000}, {0, 3570000, 100000000, 100000000}, // no correction
        {2, 3570000, 10000000, 10000000},     // below about 13.8 MHz nothing is corrected
        {2, 1700000, 1800000000, 1800000000}, // above 1.77 GHz no divider fits
    };
    int32_t saved_method = option_correction_method;
    for (const actual_frequency_case& c : cases) {
        option_correction_method = c.method;
        magic_number = c.magic;
        EXPECT_EQ(calculate_actual_frequency(c.requested), c.expected)
            << "method " << c.method << ", magic " << c.magic << ", requested " << c.requested;
    }
    option_correction_method = saved_method;
}

TEST(radio_find_magic_number, knows_every_rate_the_command_line_accepts)
{
    const int32_t accepted[] = {240000, 288000, 960000, 1152000, 1536000, 1728000, 1920000, 2304000, 2880000, 3072000};
    for (int32_t rate : accepted) {
        int32_t magic = 0;
        EXPECT_TRUE(radio_find_magic_number(rate, &magic)) << rate;
        EXPECT_GT(magic, 0) << rate;
    }
    int32_t magic = 0;
    ASSERT_TRUE(radio_find_magic_number(2880000, &magic));
    EXPECT_EQ(magic, 3570000);
    ASSERT_TRUE(radio_find_magic_number(960000, &magic));
    EXPECT_EQ(magic, 1700000);
    EXPECT_FALSE(radio_find_magic_number(48000, &magic));
}

struct center_case {
    int32_t tuned;
    int32_t center;
    int32_t rate;
    int32_t expected;
};

TEST(radio_center_for_tuned_frequency, moves_the_center_only_when_the_tuned_frequency_lies_outside)
{
    const center_case cases[] = {
        {100000000, 132000000, 2880000, 100000000}, // outside: whole megahertz
        {100300000, 132000000, 240000, 100300000},  // step 100,000 below 1 MS/s
        {133000000, 132000000, 2880000, 132000000}, // inside: left alone
        {133440000, 132000000, 2880000, 132000000}, // the band edge counts as inside
        {133440001, 132000000, 2880000, 133000000}, // just outside, rounded down
        {100500000, 132000000, 2880000, 101000000}, // halves round upward
        {100350000, 132000000, 288000, 100400000},  // step 100,000, half upward
    };
    for (const center_case& c : cases) {
        EXPECT_EQ(radio_center_for_tuned_frequency(c.tuned, c.center, c.rate), c.expected)
            << "tuned " << c.tuned << ", center " << c.center << ", rate " << c.rate;
    }
}

// The tuner is sent the centre plus the converter offset as a signed 32-bit number of Hz: only
// sums from 0 to 2147483647 Hz can go, and a refused sum leaves the caller's value alone.
TEST(radio_tuner_frequency, takes_only_sums_the_tuner_command_carries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double center, converter;
        bool fits;
    } cases[] = {
        {132000000, 0, true},
        {132000000, 125000000, true},
        {132000000, -125000000, true},  // a down-converter
        {0, 0, true},                   // the lowest
        {147483647, 2000000000, true},  // the highest
        {147483648, 2000000000, false}, // one Hz beyond
        {200000000, 2000000000, false}, // 2200 MHz
        {100000000, -200000000, false}, // below 0 Hz
        {0, -1, false},                 //
        {132000000, nan, false},
    };
    for (const auto& c : cases) {
        int32_t tuner = 12345;
        EXPECT_EQ(radio_tuner_frequency(c.center, c.converter, &tuner), c.fits) << c.center << " + " << c.converter;
        EXPECT_EQ(tuner, c.fits ? static_cast<int32_t>(c.center + c.converter) : 12345)
            << c.center << " + " << c.converter;
    }
}

} // namespace
