// The tuning timeline and the time line beside the history: lookups across retunes, the settling
// stretch, entries dropped as the ring overwrites them, the capacity bound, and the time of a
// byte between row stamps.

#include <gtest/gtest.h>

#include <cmath>

#include "radio/history_timeline.h"

namespace {

// 1000 samples a second (2000 bytes), a ring of 10 s, rows of 1 s: settling is 200 bytes.
constexpr int32_t RATE = 1000;
constexpr int64_t RING = 20000, ROW = 2000, SETTLE = 200;

history_tuning tuned(int32_t center, double ppm = 0, int32_t gain = 200)
{
    history_tuning tuning = {};
    tuning.center_sent = center;
    tuning.actual_frequency = center * (1 + ppm * 1e-6);
    tuning.ppm = ppm;
    tuning.gain_tenths_db = gain;
    return tuning;
}

class history_timeline : public testing::Test {
protected:
    void SetUp() override { history_timeline_initialize(RING, ROW, RATE); }
    void TearDown() override { history_timeline_terminate(); }
    // The state of one byte and the centre it was received at (0 when it has no tuning).
    static std::pair<history_state, int32_t> at(int64_t position)
    {
        history_tuning tuning = {};
        const history_state state = history_timeline_range(position, position + 2, &tuning);
        return {state, tuning.center_sent};
    }
};

TEST_F(history_timeline, every_byte_has_the_tuning_it_was_received_with_and_settling_after_a_retune)
{
    history_timeline_tune(0, tuned(100000000), false);
    history_timeline_tune(6000, tuned(101000000), true);
    history_timeline_tune(9000, tuned(101000000, 0, 300), false); // a gain change: no settling
    history_timeline_wrote(12000, 12, 1000012);
    struct lookup {
        int64_t position;
        history_state state;
        int32_t center;
    };
    const lookup cases[] = {
        {-2, HISTORY_NO_DATA, 0},                         // before the first byte
        {0, HISTORY_DATA, 100000000},                     //
        {5998, HISTORY_DATA, 100000000},                  // the last byte before the retune
        {6000, HISTORY_SETTLING, 101000000},              // the retune's first byte
        {6000 + SETTLE - 2, HISTORY_SETTLING, 101000000}, //
        {6000 + SETTLE, HISTORY_DATA, 101000000},         // settled
        {9000, HISTORY_DATA, 101000000},                  // the gain change
        {11998, HISTORY_DATA, 101000000},                 // the newest byte
        {12000, HISTORY_NO_DATA, 101000000},              // not yet received
    };
    for (const lookup& c : cases) {
        const auto [state, center] = at(c.position);
        EXPECT_EQ(state, c.state) << "position " << c.position;
        if (c.center) {
            EXPECT_EQ(center, c.center) << "position " << c.position;
        }
    }
    // A range is data only when all of it is: one that runs into the settling is not.
    history_tuning tuning = {};
    EXPECT_EQ(history_timeline_range(5000, 6002, &tuning), HISTORY_SETTLING);
    EXPECT_EQ(tuning.center_sent, 100000000) << "the tuning at the range's start";
    EXPECT_EQ(history_timeline_range(8000, 10000, &tuning), HISTORY_DATA) << "across a gain change";
    EXPECT_EQ(history_timeline_range(11000, 12002, &tuning), HISTORY_NO_DATA) << "past the newest byte";
}

TEST_F(history_timeline, overwritten_stretches_are_dropped_and_the_newest_tuning_always_stays)
{
    history_timeline_tune(0, tuned(100000000), false);
    history_timeline_tune(4000, tuned(102000000), true);
    history_timeline_tune(8000, tuned(103000000), true);
    history_timeline_wrote(RING, 10, 1000010);
    EXPECT_EQ(history_timeline_entries(), 3);
    // The ring now holds 4000 … 23999: the first stretch is gone entirely.
    history_timeline_wrote(RING + 4000, 12, 1000012);
    EXPECT_EQ(history_timeline_entries(), 2);
    EXPECT_EQ(at(2000).first, HISTORY_NO_DATA) << "overwritten";
    EXPECT_EQ(at(5000).second, 102000000);
    // Long after the last retune only the newest entry is left, and it still answers.
    history_timeline_wrote(10 * RING, 100, 1000100);
    EXPECT_EQ(history_timeline_entries(), 1);
    EXPECT_EQ(at(10 * RING - 2), std::make_pair(HISTORY_DATA, 103000000));
}

TEST_F(history_timeline, a_retune_before_the_newest_entry_replaces_what_follows_it)
{
    history_timeline_tune(0, tuned(100000000), false);
    history_timeline_tune(6000, tuned(101000000), true);
    // The second command's bytes were found to start earlier: the newest tuning wins from there.
    history_timeline_tune(5000, tuned(102000000), true);
    history_timeline_wrote(12000, 12, 1000012);
    EXPECT_EQ(history_timeline_entries(), 2);
    EXPECT_EQ(at(4998).second, 100000000);
    EXPECT_EQ(at(7000).second, 102000000);
}

TEST_F(history_timeline, the_list_never_grows_past_its_capacity)
{
    // A gain step at every byte, more than the list keeps within the ring: the oldest entries go.
    constexpr int32_t STEPS = 40000;
    for (int32_t k = 0; k < STEPS; k++) history_timeline_tune(k, tuned(100000000, 0, k), false);
    history_timeline_wrote(STEPS, 40, 1000040);
    const int32_t kept = history_timeline_entries();
    EXPECT_LE(kept, 16384);
    EXPECT_GT(kept, 1000);
    history_tuning tuning = {};
    EXPECT_EQ(history_timeline_range(STEPS - 1, STEPS, &tuning), HISTORY_DATA);
    EXPECT_EQ(tuning.gain_tenths_db, STEPS - 1) << "the newest entry is kept";
    // The oldest bytes in the ring are older than every entry kept: they take the oldest one's tuning.
    EXPECT_EQ(history_timeline_range(STEPS - RING, STEPS - RING + 2, &tuning), HISTORY_DATA);
    EXPECT_EQ(tuning.gain_tenths_db, STEPS - kept);
}

TEST_F(history_timeline, a_byte_is_timed_between_the_stamps_of_its_row_and_the_next)
{
    history_timeline_tune(0, tuned(100000000), false);
    // 1 s of bytes arrives at t = 1, then nothing for 4 s (a lost connection), then 1.5 s of bytes
    // at t = 6.5 in one go.
    history_timeline_wrote(2000, 1.0, 5001.0);
    history_timeline_wrote(5000, 6.5, 5006.5);
    struct moment {
        int64_t position;
        double mono;
    };
    const moment cases[] = {
        {0, 0.0},     // the first row's first byte: 1 s before the block that ended at t = 1
        {1000, 2.5},  // halfway between that stamp and the next (t = 5: 1.5 s before t = 6.5)
        {2000, 5.0},  // the second row's first byte
        {3000, 5.5},  // halfway to the third row's stamp (t = 6)
        {4000, 6.0},  // the third row's first byte
        {4500, 6.25}, // halfway from there to the newest byte
    };
    for (const moment& c : cases) {
        double mono = -1, wall = -1;
        ASSERT_TRUE(history_time_at(c.position, &mono, &wall)) << c.position;
        EXPECT_NEAR(mono, c.mono, 1e-9) << c.position;
        EXPECT_NEAR(wall - mono, 5000.0, 1e-9) << c.position;
    }
    double mono = 0, wall = 0;
    EXPECT_FALSE(history_time_at(5000, &mono, &wall)) << "not yet received";
    EXPECT_FALSE(history_time_at(-2, &mono, &wall)) << "before the first byte";
    history_timeline_wrote(5000 + RING, 20, 5020);
    EXPECT_FALSE(history_time_at(4000, &mono, &wall)) << "overwritten";
}

TEST(history_timeline_untracked, without_a_timeline_every_lookup_says_so)
{
    history_tuning tuning = {};
    tuning.center_sent = 7;
    EXPECT_EQ(history_timeline_range(0, 100, &tuning), HISTORY_UNTRACKED);
    EXPECT_EQ(tuning.center_sent, 7);
}

} // namespace
