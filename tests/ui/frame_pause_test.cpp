// How long the frame loop pauses after a frame so that frames come at most once per refresh period.
#include <gtest/gtest.h>

#include <vector>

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

namespace {

// The frame loop's work-time summary: median, 99th percentile and worst by nearest rank, whatever
// the order the frames came in.
TEST(user_frame_work_summary, takes_the_nearest_rank_of_the_sorted_times)
{
    struct summary_case {
        std::vector<float> values;
        float median, p99, worst;
    };
    std::vector<float> hundred, two_hundred;
    for (int i = 100; i >= 1; i--) hundred.push_back(static_cast<float>(i)); // 100 .. 1, descending
    for (int i = 1; i <= 200; i++) two_hundred.push_back(static_cast<float>((i * 37) % 200 + 1)); // 1 .. 200, shuffled
    const summary_case cases[] = {
        {{}, 0, 0, 0},           {{4}, 4, 4, 4},         {{3, 1, 2}, 2, 3, 3},
        {{5, 1, 9, 7}, 5, 9, 9}, {hundred, 50, 99, 100}, {two_hundred, 100, 198, 200},
    };
    for (const summary_case& c : cases) {
        std::vector<float> values = c.values;
        float result[3] = {-1, -1, -1};
        user_frame_work_summary(values.data(), static_cast<int64_t>(values.size()), result);
        EXPECT_EQ(result[0], c.median) << c.values.size() << " values";
        EXPECT_EQ(result[1], c.p99) << c.values.size() << " values";
        EXPECT_EQ(result[2], c.worst) << c.values.size() << " values";
    }
}

} // namespace
