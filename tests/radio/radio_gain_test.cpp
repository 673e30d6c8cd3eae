// The program's automatic gain rule.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "radio/radio_thread.h"

namespace {

TEST(radio_auto_gain_change, brings_the_peak_into_the_band_from_minus_13_to_minus_11_db)
{
    const float cases[][2] = {
        {-5, -6}, {-20, 7}, {-10, -1}, {-11, 0}, {-12, 0}, {-13, 0}, {-13.5f, 0.5f}, {0, -11}, {6, -17},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(radio_auto_gain_change(c[0]), c[1]) << "peak " << c[0];
    // No input at all yet (a peak of 0, -inf dB) asks for all the gain there is.
    float silent = radio_auto_gain_change(-std::numeric_limits<float>::infinity());
    EXPECT_EQ(radio_apply_gain_change(20, silent), 50);
}

TEST(radio_apply_gain_change, stays_within_0_to_50_db)
{
    const float cases[][3] = {
        {50, -6, 44}, {44, 7, 50}, {48, 7, 50}, {3, -6, 0}, {20, 0.5f, 20.5f}, {0, -1, 0},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(radio_apply_gain_change(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
}

} // namespace
