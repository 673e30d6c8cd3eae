// The connection operations in replay mode, where there is no network at all, and the retry
// schedule for a server name that does not resolve.

#include <gtest/gtest.h>

#include "app/option.h"
#include "radio/network.h"

namespace {

class replay_mode : public testing::Test {
protected:
    void SetUp() override { option_iq_file = "recording.iq"; }
    void TearDown() override { option_iq_file = nullptr; }
};

TEST_F(replay_mode, answers_as_if_permanently_connected)
{
    EXPECT_EQ(network_is_connection_active(), 1);
    EXPECT_EQ(network_is_data_available(), 1);
    EXPECT_EQ(network_is_new_connection(), 0);
    network_send_packet(1, 100000000); // no socket to touch: returns without effect
    EXPECT_EQ(network_is_connection_active(), 1);
}

TEST_F(replay_mode, receiving_from_the_network_is_a_programming_error)
{
    uint8_t buffer[16];
    EXPECT_EXIT(network_receive_data(buffer, sizeof buffer), testing::ExitedWithCode(1),
                "radio/network.cpp:[0-9]+ -- assert\\(!option_iq_file\\) failed");
}

// A name that does not resolve is asked for again after 0.5 s, then after twice the last wait, up
// to 4 s: seconds for the first failures, not a resolver asked twice a second for ever.
TEST(network_resolve_retry, doubles_from_half_a_second_up_to_four_seconds)
{
    const double expected[] = {0.5, 1, 2, 4, 4, 4};
    double wait = 0; // before the first failure
    for (double next : expected) {
        wait = network_resolve_retry_seconds(wait);
        EXPECT_DOUBLE_EQ(wait, next);
    }
}

} // namespace
