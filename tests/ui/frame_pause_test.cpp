// How long the frame loop pauses after a frame so that frames come at most once per refresh period.
#include <gtest/gtest.h>

#include "ui/user.h"

namespace {

TEST(user_frame_pause, sleeps_for_the_rest_of_the_period_in_whole_milliseconds_rounded_up)
{
    const double period = 1.0 / 60;
    const struct {
        double start, end, expected;
    } cases[] = {
        {100, 100, 0.017},                 // a frame that took no time: 16.67 ms rounded up
        {100, 100.0004, 0.017},            // 16.27 ms left: rounding to the nearest would let it come early
        {100, 100.0066, 0.011},            // 10.07 ms left
        {100, 100 + period, 0},            // a frame that took exactly one period
        {100, 100.02, 0},                  // a slow frame: no pause, the display waits anyway
        {100, 100 + period - 1e-7, 0.001}, // a hair left still pauses: the frame must not come early
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(user_frame_pause(c.start, c.end, period), c.expected, 1e-9) << c.end - c.start;
        double pause = user_frame_pause(c.start, c.end, period);
        EXPECT_GE(c.end + pause - c.start, period - 1e-9) << "a frame with its pause is at least one period";
    }
}

} // namespace
